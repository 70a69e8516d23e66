/*
 * Softens decoded planes in place. Chroma first has small steps between flat runs at 8x8 block
 * edges turned into ramps; then chroma and luma each pass through a transform denoiser if their
 * index is high enough. The denoiser reads a padded copy, adds sixteen shifted reconstructions
 * into a sum buffer and writes the plane only at the end, so no estimate depends on another's
 * output. Smoothing has to precede denoising in chroma, since averaging could disturb the exact
 * flatness that the smoother tests for.
 */
#include "core/filter/alternate_filter.h"

#include <new>
#include <stdexcept>
#include <vector>

#include "core/filter/deblock.h"
#include "core/state/error.h"
#include "core/transform/integer_transform.h"
#include "core/transform/quantiser.h"

namespace rux {

namespace {

// Denoising strength by filter_qindex - 30 (30..100) and chroma_qindex - 38 (38..80).
constexpr double alt_luma_strength[71] = {
    13.0,  13.0,  13.0,  13.0,  13.0,  13.0,  13.0,  13.0,  13.0,  13.0,                // 30
    13.0,  13.9,  14.8,  15.8,  16.9,  18.0,  19.2,  20.5,  21.9,  23.4,                // 40
    25.0,  25.9,  26.7,  27.6,  28.6,  29.5,  30.6,  31.6,  32.7,  33.8,                // 50
    35.0,  36.8,  38.7,  40.7,  42.9,  45.1,  47.4,  49.9,  52.5,  55.2,                // 60
    58.0,  60.0,  62.0,  64.1,  66.3,  68.6,  70.9,  73.3,  75.8,  78.4,                // 70
    81.0,  84.0,  87.0,  90.2,  93.5,  96.9,  100.4, 104.1, 107.9, 111.8,               // 80
    116.0, 118.8, 121.8, 124.7, 127.8, 130.9, 134.1, 137.4, 140.8, 144.2,               // 90
    148.0,                                                                              // 100
};
constexpr double alt_chroma_strength[43] = {
    22.0,  23.1,  24.3,  25.5,  26.7,  28.1,  29.5,  31.0,  32.4,  33.9,   // 38
    35.4,  37.0,  38.6,  40.4,  42.2,  44.1,  46.1,  48.0,  50.4,  53.0,   // 48
    55.7,  58.6,  61.6,  64.7,  68.0,  71.4,  75.0,  78.7,  82.7,  86.8,   // 58
    91.1,  95.7,  100.0, 103.4, 106.9, 110.6, 114.3, 118.2, 122.0, 128.9,  // 68
    136.2, 143.9, 152.0,                                                   // 78
};

// Gain applied to the surviving coefficients, by 4x4 position class.
constexpr int32_t denoise_class_scale[3] = {16, 10, 13};

constexpr int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

// Puts the four samples nearest the edge on a straight line from p2 to q2, in fifths of the step.
// For 100 100 100 | 110 110 110, d = 10, f = 12 / 5 = 2 and g = 22 / 5 = 4, which gives 100 102
// 104 | 106 108 110.
void smooth_step_line(uint8_t* line, int along, int32_t threshold) {
  const int32_t p2 = line[-3 * along], p1 = line[-2 * along], p0 = line[-along];
  const int32_t q0 = line[0], q1 = line[along], q2 = line[2 * along];
  if (abs32(p0 - q0) >= threshold || p0 != p1 || p1 != p2 || q0 != q1 || q1 != q2) return;
  const int32_t d = q2 - p2;
  // Integer division truncates towards zero, so the rounding term takes the sign of d; rising and
  // falling steps then round alike.
  const int32_t e = d >= 0 ? 2 : -2;
  const int32_t f = (d + e) / 5;
  const int32_t g = (2 * d + e) / 5;
  line[-2 * along] = static_cast<uint8_t>(p2 + f);
  line[-along] = static_cast<uint8_t>(p2 + g);
  line[0] = static_cast<uint8_t>(q2 - g);
  line[along] = static_cast<uint8_t>(q2 - f);
}

}  // namespace

void smooth_chroma_step_edge(uint8_t* plane_cb, uint8_t* plane_cr, int stride, int c, int row, int column,
                             int horizontal) {
  if (c <= 22) return;
  const int32_t threshold = chroma_flat_threshold[c - chroma_strength_min];
  // A line runs across the edge: down a column for a horizontal edge, so its samples lie one
  // stride apart.
  const int along = horizontal ? stride : 1;
  const int between = horizontal ? 1 : stride;
  for (uint8_t* plane : {plane_cb, plane_cr}) {
    uint8_t* q0 = plane + row * stride + column;
    for (int i = 0; i < 8; ++i) smooth_step_line(q0 + i * between, along, threshold);
  }
}

// Width and height must be at least 1, or the clamped row and from[width - 1] would fall outside
// the plane; denoise_shifted_4x4 checks this before calling.
std::vector<uint8_t> margin_work_copy(const uint8_t* plane, int width, int height) {
  constexpr int margin = denoise_margin;
  const int work_stride = width + 2 * margin;
  std::vector<uint8_t> work;
  try {
    work.resize(size_t(work_stride) * size_t(height + 2 * margin));
  } catch (const std::bad_alloc&) {
    throw Error(Status::out_of_memory);
  } catch (const std::length_error&) {
    throw Error(Status::out_of_memory);
  }
  for (int r = 0; r < height + 2 * margin; ++r) {
    int src = r - margin;
    src = src < 0 ? 0 : (src >= height ? height - 1 : src);
    uint8_t* dst = work.data() + size_t(r) * work_stride;
    const uint8_t* from = plane + size_t(src) * width;
    for (int x = 0; x < width; ++x) dst[margin + x] = from[x];
    for (int x = 0; x < margin; ++x) {
      dst[x] = from[0];
      dst[margin + width + x] = from[width - 1];
    }
  }
  return work;
}

void denoise_shifted_4x4(uint8_t* plane, int width, int height, double strength) {
  if (width <= 0 || height <= 0) return;
  // Each class threshold is rounded to the nearest integer: strength 25 gives 10, 25 and 16.
  const int32_t threshold[3] = {static_cast<int32_t>(strength / 2.5 + 0.5), static_cast<int32_t>(strength + 0.5),
                                static_cast<int32_t>(strength / 1.6 + 0.5)};
  constexpr int margin = denoise_margin;
  const int work_stride = width + 2 * margin;
  const std::vector<uint8_t> work = margin_work_copy(plane, width, height);
  // Both buffers are allocated before the plane is written, so running out of memory leaves the
  // plane as it was.
  std::vector<uint16_t> sum;
  try {
    sum.assign(work.size(), 0);
  } catch (const std::bad_alloc&) {
    throw Error(Status::out_of_memory);
  }

  int32_t block[16];
  // Starting each grid at -3 to 0 and running to the far side covers every sample once per shift,
  // sixteen times in all. Blocks overhang the plane by at most 3 samples, well within the margin.
  for (int dy = -3; dy <= 0; ++dy) {
    for (int dx = -3; dx <= 0; ++dx) {
      for (int y = dy; y < height; y += 4) {
        for (int x = dx; x < width; x += 4) {
          const size_t origin = size_t(y + margin) * work_stride + size_t(x + margin);
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) block[4 * r + c] = work[origin + size_t(r) * work_stride + c];
          forward_transform_4x4(block);
          for (int i = 0; i < 16; ++i) {
            const int cls = position_class_4x4[i];
            block[i] = abs32(block[i]) < threshold[cls] ? 0 : block[i] * denoise_class_scale[cls];
          }
          inverse_transform_4x4(block);
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
              int32_t v = (block[4 * r + c] + 128) >> 8;
              // Clamping keeps each total at or below 16 * 255 = 4080, which fits 16 bits.
              v = v < 0 ? 0 : (v > 255 ? 255 : v);
              uint16_t& total = sum[origin + size_t(r) * work_stride + c];
              total = static_cast<uint16_t>(total + v);
            }
        }
      }
    }
  }

  // Rounded mean of the sixteen estimates of every sample.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      plane[size_t(y) * width + x] =
          static_cast<uint8_t>((sum[size_t(y + margin) * work_stride + size_t(x + margin)] + 8) >> 4);
}

void alternate_filter_luma(CodecState& state, int32_t filter_qindex) {
  // The table ends at index 100, so a larger filter_qindex must not reach this call.
  if (filter_qindex > 29)
    denoise_shifted_4x4(state.plane_y, state.luma_width, state.luma_height, alt_luma_strength[filter_qindex - 30]);
}

void alternate_filter_chroma(CodecState& state) {
  const int c = state.chroma_qindex >> 1;
  // Edges are smoothed in place, left before top in each block, so later edges see earlier results
  // and the order affects the output. Each call covers eight lines, which stay inside the plane
  // when its sides are multiples of 8.
  for (int r = 0; r < state.chroma_height; r += 8) {
    for (int x = 0; x < state.chroma_width; x += 8) {
      if (x > 0) smooth_chroma_step_edge(state.plane_cb, state.plane_cr, state.chroma_width, c, r, x, 0);
      if (r > 0) smooth_chroma_step_edge(state.plane_cb, state.plane_cr, state.chroma_width, c, r, x, 1);
    }
  }
  if (state.chroma_qindex > 37) {
    const double strength = alt_chroma_strength[state.chroma_qindex - 38];
    denoise_shifted_4x4(state.plane_cr, state.chroma_width, state.chroma_height, strength);
    denoise_shifted_4x4(state.plane_cb, state.chroma_width, state.chroma_height, strength);
  }
}

void alternate_filter_planes(CodecState& state, int32_t filter_qindex) {
  alternate_filter_chroma(state);
  alternate_filter_luma(state, filter_qindex);
}

}  // namespace rux
