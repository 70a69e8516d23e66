/*
 * Lends out reusable trial spaces and loads them with the coder registers, models and image record
 * a trial starts from. A space goes from acquire to one of the begin functions, is coded on, and
 * returns through release with its old contents, so each begin function must overwrite whatever
 * its kind of trial reads.
 */
#include "core/encode/parallel_trials.h"

#include <algorithm>
#include <cstring>

namespace rux {

TrialSpace& TrialSpaces::acquire(bool plane_space) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<TrialSpace*>& free = plane_space ? free_plane_ : free_block_;
    if (!free.empty()) {
      TrialSpace* s = free.back();
      free.pop_back();
      return *s;
    }
  }
  // Built outside the lock, so other threads can take or return spaces meanwhile.
  auto space = std::make_unique<TrialSpace>();
  space->pass = make_coding_pass();
  space->plane_space = plane_space;
  // Taken before the move empties the pointer; it stays valid as all_ grows, because the vector
  // moves only the owning pointers.
  TrialSpace& s = *space;
  const std::lock_guard<std::mutex> hold(lock_);
  all_.push_back(std::move(space));
  return s;
}

void TrialSpaces::release(TrialSpace& space) {
  const std::lock_guard<std::mutex> hold(lock_);
  (space.plane_space ? free_plane_ : free_block_).push_back(&space);
}

void copy_model_group(ModelSets& to, const ModelSets& from, ModelGroup group) {
  switch (group) {
    case ModelGroup::coef16: to.coef16 = from.coef16; break;
    case ModelGroup::coef8: to.coef8 = from.coef8; break;
    case ModelGroup::coef4: to.coef4 = from.coef4; break;
    case ModelGroup::coef4z: to.coef4z = from.coef4z; break;
    case ModelGroup::chroma: to.chroma = from.chroma; break;
  }
}

void copy_coder(ArithEncoder& to, const ArithEncoder& from) {
  to.low = from.low;
  to.high = from.high;
  to.pending = from.pending;
  to.bit_acc = from.bit_acc;
  to.bit_count = from.bit_count;
  to.out_pos = from.out_pos;
  to.flushed_bytes = from.flushed_bytes;
  // Trials only append past out_pos; the bytes before it are never read
  // back, but the buffer must be as long.
  if (to.out_buffer.size() < from.out_buffer.size()) to.out_buffer.resize(from.out_buffer.size());
}

void begin_plane_trial(TrialSpace& space, const CodecState& state, const CodingPass& pass) {
  space.state = state;
  const size_t size = size_t(state.luma_width) * size_t(state.luma_height);
  // Resize before taking data(), since growing may move the buffer.
  if (space.plane.size() < size) space.plane.resize(size);
  space.state.plane_y = space.plane.data();
  copy_coder(space.pass->enc, pass.enc);
  space.pass->models = pass.models;
}

void begin_block_trial(TrialSpace& space, const CodecState& state, const CodingPass& pass, int n,
                       ModelGroup group) {
  space.state = state;
  space.state.plane_y = space.recon;
  // The width doubles as the stride: with n = 8, row 2 starts at recon[16], and n = 16 fills all
  // 256 bytes.
  space.state.luma_width = n;
  space.state.luma_height = n;
  copy_coder(space.pass->enc, pass.enc);
  // The other groups keep stale values from earlier use, so the trial may code only with this one.
  copy_model_group(space.pass->models, pass.models, group);
}

}  // namespace rux
