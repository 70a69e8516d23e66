// Special luma predictors: the DC choices of type-6 quadrants and the
// least-squares predictors of special 8x8 and 4x4 blocks (slot 9). For every
// sample of a special block, weights that predict a sample from a fixed
// template of its left and top neighbours are fitted by least squares on
// reconstructed samples near the block, then applied to the block's own
// neighbours. Encoder and decoder must agree bit for bit, so the order and
// precision of every floating-point operation is fixed.
#pragma once

#include <cstdint>
#include <vector>

#include "core/numeric/math_tables.h"
#include "core/predict/prediction_slots.h"
#include "core/state/codec_state.h"
#include "core/state/worker_pool.h"

namespace rux {

inline constexpr int max_training_8x8 = 901;
// How many lines above a block's top row any luma prediction of the block
// reads at most: the special 8x8 training window (17 lines up, and the
// template's top row above it). The directional and DC predictions read one.
inline constexpr int luma_prediction_reach_above = 18;
inline constexpr int max_training_4x4 = 456;
inline constexpr int max_template = 19;
inline constexpr int column_stride = 904;  // max_training_8x8 rounded up to a multiple of 8

// What one range of an 8x8 fit owns: the targets of the eight samples of a
// row of the block (column_stride apart; 0 where a sample takes no row),
// which rows a sample takes, which the sample before took, and the rows
// whose use changed between the two.
struct LeastSquaresScratch {
  std::vector<int16_t> targets;
  std::vector<uint8_t> taken_now;
  std::vector<uint8_t> taken_before;
  std::vector<int32_t> changes;
  LeastSquaresScratch();
};

// Work arrays of the least-squares fits, sized on the first special block
// (a pass that meets none, as in any plain stream, allocates nothing).
struct LeastSquaresWork {
  std::vector<int32_t> positions;   // training positions (t, h) pairs
  std::vector<int32_t> offsets;     // the same as plane offsets (8x8)
  std::vector<double> matrix;       // count x n training rows
  std::vector<double> weighted;     // weighted copy of the rows
  std::vector<double> target;       // count targets
  std::vector<double> weights;      // count training weights (4x4)
  double fitted[max_template] = {};
  // The 8x8 fit's integer training rows (count rows, padded to 24 entries)
  // and the same by template entry (n x column_stride).
  std::vector<int16_t> rows;
  std::vector<int16_t> columns;
  // The pool the per-sample fits of one block may share out among (null or
  // of one thread: the caller alone); it belongs to the driver.
  WorkerPool* pool = nullptr;
  // One per range of the 8x8 fit run side by side (one when alone).
  std::vector<LeastSquaresScratch> scratch;
  // The training rows of the first sample of a 4x4 block with its top-right
  // neighbour (its own template), formed beside the other samples'.
  std::vector<int32_t> first_positions;
  std::vector<double> first_matrix;
  std::vector<double> first_weighted;
  std::vector<double> first_weights;
  // Sizes the arrays once; the predictors call it.
  void prepare();
};

// Only for x >= 8 and y >= 8; fills slots 0..2 and flags 0..2 of the 8x8 set.
void predict_luma_dc_choices(const CodecState& state, PredictionSlots& slots, int x, int y);
// The special predictions read only samples that the done map marks as
// coded, so they may run while not-yet-coded parts of the plane are written.
void predict_special_8x8(const CodecState& state, PredictionSlots& slots, LeastSquaresWork& work, int x, int y);
void predict_special_4x4(const CodecState& state, PredictionSlots& slots, LeastSquaresWork& work, int x, int y);

// Solves the (optionally weighted) least-squares system of `count` rows of
// `n` entries in A against b; returns false on a pivot of magnitude 1e-10 or
// less. `weighted_rows` is scratch of count x n; b may be overwritten.
bool solve_least_squares(const double* a, double* b, const double* w, int count, int n, bool weighted,
                         double* weighted_rows, double* result);

}  // namespace rux
