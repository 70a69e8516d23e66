/*
 * Checks tool combinations and turns a chosen one into codec state fields; use_encoder_tools does
 * no checking itself.
 */
#include "core/encode/encoder_tools.h"

#include "core/state/codec_state.h"
#include "core/state/stream_header.h"

namespace rux {

bool tools_are_valid(const EncoderTools& t, bool basic) {
  if ((t.special_8x8 || t.special_4x4) && !t.measured_bits) return false;
  if (basic && (!t.low_contrast || t.float_8x8 || t.mse_mapping || t.special_8x8 || t.special_4x4)) return false;
  return true;
}

void use_encoder_tools(CodecState& state, const EncoderTools& tools) {
  state.tools = tools;
  // In the basic syntax detail_mode keeps its earlier value.
  if (state.variant == SyntaxVariant::full) state.detail_mode = tools.low_contrast ? 4 : 0;
  state.optimised = tools.float_8x8 ? 1 : 0;
  state.mse_optimised = tools.mse_mapping ? 1 : 0;
  // The state's quality_offset must be set beforehand; without mse_mapping it is an index into
  // luma_qindex_table.
  state.luma_qindex = tools.mse_mapping ? state.quality_offset : luma_qindex_table[state.quality_offset];
}

}  // namespace rux
