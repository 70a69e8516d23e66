// Trials that run side by side. The candidates of a search (and the
// alternatives of a macroblock or quadrant) all start from the same coder
// registers and models and are rolled back afterwards, so each can be coded
// on a private copy of what it reads and writes: a TrialSpace holds a copy
// of the image record whose luma plane is the trial's own block buffer, and
// a coding pass of its own (coder registers, models, prediction slots,
// level stores, least-squares work). The caller then compares the results
// in the order of the sequential search, with its tie rule, and takes the
// winner's levels and reconstruction, so the outcome is exactly the
// sequential one whatever the number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/entropy/models.h"
#include "core/state/codec_state.h"
#include "core/state/worker_pool.h"
#include "core/syntax/coding_pass.h"

namespace rux {

struct TrialSpace {
  CodecState state;
  std::unique_ptr<CodingPass> pass;
  uint8_t recon[256];          // a block trial's block, stride state.luma_width
  std::vector<uint8_t> plane;  // a plane trial's luma plane
  bool plane_space = false;
};

// The spaces of one encoding run, made as they are first needed and reused;
// those of plane trials (begin_plane_trial) are kept apart, since only they
// carry a whole plane.
class TrialSpaces {
 public:
  TrialSpace& acquire(bool plane_space);
  void release(TrialSpace& space);

  // A copy of the luma done map that lags behind it (luma_encoder.cpp keeps
  // it): the macroblocks before `done_copy_from` are copied for good.
  std::vector<uint8_t> done_copy;
  int32_t done_copy_from = 0;

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<TrialSpace>> all_;
  std::vector<TrialSpace*> free_block_;
  std::vector<TrialSpace*> free_plane_;
};

// A space held for the lifetime of the lease.
class TrialLease {
 public:
  explicit TrialLease(TrialSpaces& spaces, bool plane_space = false)
      : spaces_(spaces), space_(spaces.acquire(plane_space)) {}
  ~TrialLease() { spaces_.release(space_); }
  TrialLease(const TrialLease&) = delete;
  TrialLease& operator=(const TrialLease&) = delete;
  TrialSpace& operator*() const { return space_; }
  TrialSpace* operator->() const { return &space_; }

 private:
  TrialSpaces& spaces_;
  TrialSpace& space_;
};

// Whether the searches of this state run their trials side by side: a pool
// of more than one thread and the spaces are set, and the trials measure
// bits (the estimated searches are too short to share out).
inline bool trials_in_parallel(const CodecState& state) {
  return state.pool != nullptr && state.trial_spaces != nullptr && state.pool->size() > 1 &&
         state.tools.measured_bits;
}

// Readies `space` for a trial of an n x n block (n = 4, 8 or 16) coded at
// (0, 0) of its own plane: the image record of `state` with the block buffer
// as its luma plane, the coder registers of `pass` and the model group
// `group` as `pass` holds them.
void begin_block_trial(TrialSpace& space, const CodecState& state, const CodingPass& pass, int n, ModelGroup group);

// Readies a plane space for a trial that codes at the image's own
// coordinates, with the image record of `state` but a luma plane of its own,
// and the coder registers and every model of `pass`. What the plane held
// before is left: the trial may read back only what it writes itself (its
// predictions are made on the real plane beforehand).
void begin_plane_trial(TrialSpace& space, const CodecState& state, const CodingPass& pass);

// Copies the model group `group` from `from` to `to`.
void copy_model_group(ModelSets& to, const ModelSets& from, ModelGroup group);

// Copies the encoder's registers (and the bytes it holds, so a trial may
// write) from `from` to `to`.
void copy_coder(ArithEncoder& to, const ArithEncoder& from);

// The bits that `write` (coefficient writers on a BitCounter) adds when
// coded from the registers of the trial's coder: the same count as writing
// on the coder itself, without producing its bytes; the coder is left as it
// was (the trial's models are updated as the coder would update them).
template <class Write>
int32_t counted_trial_bits(const ArithEncoder& enc, Write write) {
  CoderSnapshot at;
  save_coder(enc, at);
  BitCounter counter;
  start_counter(counter, at);
  write(counter);
  return bits_written(counter) - bits_written(enc);
}

}  // namespace rux
