// The syntax an encoding pass speaks: full-program passes code with
// detail_mode 4 when the tools have low-contrast syntax and detail_mode 0
// when not (the orientation search's trial passes, -or), whatever the
// caller's state says; the caller's value is restored afterwards.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"

namespace rux {

class PassSyntaxScope {
 public:
  explicit PassSyntaxScope(CodecState& state) : state_(state), saved_(state.detail_mode) {
    if (state.variant == SyntaxVariant::full) state.detail_mode = state.tools.low_contrast ? 4 : 0;
  }
  ~PassSyntaxScope() { state_.detail_mode = saved_; }
  PassSyntaxScope(const PassSyntaxScope&) = delete;
  PassSyntaxScope& operator=(const PassSyntaxScope&) = delete;

 private:
  CodecState& state_;
  int32_t saved_;
};

}  // namespace rux
