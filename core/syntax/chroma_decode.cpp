/*
 * Decodes chroma one 8x8 position at a time. Reading leaves modes, parameters and coded flags in
 * state.chroma_info and the levels in a record; rebuilding finds them again through the record's
 * index, so a position must be read before it is rebuilt.
 */
#include "core/syntax/chroma_decode.h"

#include <algorithm>

#include "core/entropy/coef_coding.h"
#include "core/predict/chroma_predict.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/reconstruct.h"

namespace rux {

void read_chroma_block(CodecState& state, CodingPass& pass, int x, int y, int j, ChromaRecord& r) {
  ChromaBlockInfo& c = state.chroma_info[j];
  r.x = x;
  r.y = y;
  r.index = j;
  r.special = is_special_chroma(state, x, y) ? 1 : 0;
  if (r.special) {
    c.chroma_type = 6;
    read_chroma_params(state, pass, x, y, j);
  } else {
    c.chroma_type = 3;
    read_chroma_mode(state, pass, x, y);
  }
  c.cbf_cr = uint8_t(read_cbf_cr(state, pass, x, y));
  // The Cb flag is read given the Cr flag, so Cr must come first.
  c.cbf_cb = uint8_t(read_cbf_cb(pass, c.cbf_cr));
  // A plane whose flag is 0 reads nothing and relies on its levels already being zero.
  if (c.cbf_cr) read_coef_chroma(pass.dec, pass.models.chroma.coef_chroma, r.coef_cr);
  if (c.cbf_cb) read_coef_chroma(pass.dec, pass.models.chroma.coef_chroma, r.coef_cb);
}

void rebuild_chroma_block(CodecState& state, PredictionSlots& pred, ChromaRecord& r) {
  const ChromaBlockInfo& c = state.chroma_info[r.index];
  if (r.special) {
    predict_chroma_dc_choices(state, pred, r.x, r.y);
    reconstruct_chroma_8x8(state, pred, r.coef_cr, r.coef_cb, r.x, r.y, c.param_cr, c.param_cb);
  } else {
    predict_chroma_8x8(state, pred, r.x, r.y, c.chroma_mode);
    reconstruct_chroma_8x8(state, pred, r.coef_cr, r.coef_cb, r.x, r.y, c.chroma_mode, c.chroma_mode);
  }
  // Without this, a later position reusing the record with a zero flag would be rebuilt with these
  // levels.
  std::fill_n(r.coef_cr, 64, 0);
  std::fill_n(r.coef_cb, 64, 0);
}

void decode_chroma(CodecState& state, CodingPass& pass) {
  ChromaRecord& record = pass.chroma_block;
  // Raster index: with chroma_width 64, x = 16, y = 8 gives j = 10.
  int j = 0;
  for (int y = 0; y < state.chroma_height; y += 8) {
    for (int x = 0; x < state.chroma_width; x += 8, ++j) {
      read_chroma_block(state, pass, x, y, j, record);
      rebuild_chroma_block(state, pass.pred, record);
    }
  }
}

}  // namespace rux
