// Everything that changes during one coding pass besides the image record:
// coder registers and buffers, model sets and their backups, prediction
// slots, least-squares work arrays and level buffers. A pass owns one
// CodingPass; two passes can run side by side.
#pragma once

#include <cstdint>
#include <memory>

#include "core/entropy/arith_coder.h"
#include "core/entropy/models.h"
#include "core/predict/prediction_slots.h"
#include "core/predict/special_predict.h"
#include "core/syntax/block_records.h"

namespace rux {

// Encoder level stores.
struct EncoderLevels {
  int32_t levels16[256];
  int32_t levels8[4][64];   // slot k: quadrant k (slot 3 doubles as search scratch)
  int32_t levels4[16][16];  // slot j: block4_index j (slot 15 doubles as scratch)
  int32_t levels_cr[64];
  int32_t levels_cb[64];
};

struct CodingPass {
  ArithEncoder enc;
  ArithDecoder dec;
  ModelSets models;
  ModelBackups backups;
  PredictionSlots pred{};
  LeastSquaresWork lsq;
  MacroblockRecord macroblock{};  // the decoder's record, its levels zero between blocks (read_macroblock)
  ChromaRecord chroma_block{};    // the same for chroma (read_chroma_block)
  EncoderLevels levels{};
};

// A fresh pass on the heap, every slot and buffer zeroed.
std::unique_ptr<CodingPass> make_coding_pass();

}  // namespace rux
