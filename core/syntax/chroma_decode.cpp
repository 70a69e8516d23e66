#include "core/syntax/chroma_decode.h"

#include <algorithm>

#include "core/entropy/coef_coding.h"
#include "core/predict/chroma_predict.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/reconstruct.h"

namespace rux {

void decode_chroma(CodecState& state, CodingPass& pass) {
  int32_t* coef_cr = pass.coef.coef_cr;
  int32_t* coef_cb = pass.coef.coef_cb;
  int j = 0;
  for (int y = 0; y < state.chroma_height; y += 8) {
    for (int x = 0; x < state.chroma_width; x += 8, ++j) {
      ChromaBlockInfo& c = state.chroma_info[j];
      const bool special = is_special_chroma(state, x, y);
      if (special) {
        c.chroma_type = 6;
        read_chroma_params(state, pass, x, y, j);
      } else {
        c.chroma_type = 3;
        read_chroma_mode(state, pass, x, y);
      }
      c.cbf_cr = uint8_t(read_cbf_cr(state, pass, x, y));
      c.cbf_cb = uint8_t(read_cbf_cb(pass, c.cbf_cr));
      std::fill_n(coef_cr, 64, 0);
      if (c.cbf_cr) read_coef_chroma(pass.dec, pass.models.chroma.coef_chroma, coef_cr);
      std::fill_n(coef_cb, 64, 0);
      if (c.cbf_cb) read_coef_chroma(pass.dec, pass.models.chroma.coef_chroma, coef_cb);
      if (special) {
        predict_chroma_dc_choices(state, pass.pred, x, y);
        reconstruct_chroma_8x8(state, pass.pred, coef_cr, coef_cb, x, y, c.param_cr, c.param_cb);
      } else {
        predict_chroma_8x8(state, pass.pred, x, y, c.chroma_mode);
        reconstruct_chroma_8x8(state, pass.pred, coef_cr, coef_cb, x, y, c.chroma_mode, c.chroma_mode);
      }
    }
  }
}

}  // namespace rux
