/*
 * Validates a tool configuration, decides per quadrant whether the special 8x8 search runs, and
 * derives the codec state's dependent fields.
 */
#include "core/encode/encoder_tools.h"

#include "core/state/codec_state.h"
#include "core/state/stream_header.h"

namespace rux {

bool tools_are_valid(const EncoderTools& t, bool basic) {
  if ((t.special_8x8 || t.special_4x4) && !t.measured_bits) return false;
  if (t.special_8x8_min_variance < 0) return false;
  if (basic && (!t.low_contrast || t.float_8x8 || t.mse_mapping || t.special_8x8 || t.special_4x4)) return false;
  return true;
}

bool special_8x8_tried(const EncoderTools& tools, const int32_t* src) {
  if (!tools.special_8x8) return false;
  if (tools.special_8x8_min_variance <= 0) return true;
  int64_t sum = 0, squares = 0;
  for (int i = 0; i < 64; ++i) {
    sum += src[i];
    squares += int64_t(src[i]) * src[i];
  }
  // Variance times 4096, avoiding division: 32 samples of 0 and 32 of 2 give 8192 - 4096 = 4096,
  // just reaching a minimum of 1.
  return 64 * squares - sum * sum >= 4096 * int64_t(tools.special_8x8_min_variance);
}

void use_encoder_tools(CodecState& state, const EncoderTools& tools) {
  state.tools = tools;
  // Other variants keep the detail_mode already in the state.
  if (state.variant == SyntaxVariant::full) state.detail_mode = tools.low_contrast ? 4 : 0;
  state.optimised = tools.float_8x8 ? 1 : 0;
  state.mse_optimised = tools.mse_mapping ? 1 : 0;
  // Reads quality_offset now, so set it before this call.
  state.luma_qindex = tools.mse_mapping ? state.quality_offset : luma_qindex_table[state.quality_offset];
}

}  // namespace rux
