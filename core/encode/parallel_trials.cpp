#include "core/encode/parallel_trials.h"

#include <algorithm>
#include <cstring>

namespace rux {

TrialSpace& TrialSpaces::acquire() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!free_.empty()) {
      TrialSpace* s = free_.back();
      free_.pop_back();
      return *s;
    }
  }
  auto space = std::make_unique<TrialSpace>();
  space->pass = make_coding_pass();
  TrialSpace& s = *space;
  const std::lock_guard<std::mutex> hold(lock_);
  all_.push_back(std::move(space));
  return s;
}

void TrialSpaces::release(TrialSpace& space) {
  const std::lock_guard<std::mutex> hold(lock_);
  free_.push_back(&space);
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

void begin_block_trial(TrialSpace& space, const CodecState& state, const CodingPass& pass, int n,
                       ModelGroup group) {
  space.state = state;
  space.state.plane_y = space.recon;
  space.state.luma_width = n;
  space.state.luma_height = n;
  copy_coder(space.pass->enc, pass.enc);
  copy_model_group(space.pass->models, pass.models, group);
}

}  // namespace rux
