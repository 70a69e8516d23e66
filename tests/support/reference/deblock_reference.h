// The deblocking filter in its plain form: each line of each edge filtered
// by the rule one sample at a time, with its branches, the edges in the
// filter's order. The fast filter (core/filter/deblock.cpp, 8 lines at a
// time) must leave the planes exactly as this does; its test and the filter
// benchmark use it.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/filter/deblock.h"
#include "core/syntax/macroblock_info.h"

namespace rux::reference {



// Luma strengths s = filter_qindex >> 1 that are filtered at all.
constexpr int luma_strength_min = 22;
constexpr int luma_strength_max = 50;

struct LumaEdgeStrength {
  int16_t step_threshold;  // lines with |p1 - p0| or |q1 - q0| this large are kept
  int8_t side_threshold;   // |p2 - p0| below this also smooths p1 (q side alike)
  int8_t edge_clip;        // base limit of the p0/q0 correction
  int8_t side_clip;        // limit of the p1/q1 correction
};

// By s - luma_strength_min. Not monotonic in s; used exactly as tuned.
constexpr LumaEdgeStrength luma_edge_strength[luma_strength_max - luma_strength_min + 1] = {
    {13, 0, 1, 0},   {17, 0, 1, 0},   {21, 0, 1, 0},   {25, 0, 1, 0},   {29, 0, 1, 0},   {35, 0, 1, 0},
    {41, 0, 1, 0},   {44, 1, 1, 0},   {44, 1, 1, 0},   {47, 4, 1, 0},   {37, 1, 2, 0},   {47, 1, 2, 0},
    {49, 1, 2, 0},   {61, 3, 2, 1},   {53, 6, 2, 1},   {50, 3, 3, 1},   {56, 6, 3, 1},   {62, 7, 3, 1},
    {65, 9, 3, 1},   {256, 9, 4, 1},  {256, 9, 4, 1},  {256, 9, 5, 1},  {256, 12, 5, 1}, {256, 12, 6, 1},
    {256, 12, 7, 1}, {256, 13, 8, 2}, {256, 15, 9, 2}, {256, 17, 10, 2}, {256, 20, 13, 2},
};

// By c - chroma_strength_min.
constexpr int8_t chroma_edge_clip[chroma_strength_max - chroma_strength_min + 1] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6, 7, 8, 8, 9,
};

// How far the three samples on each side of a flat chroma line may stray.
constexpr int32_t chroma_flat_limit(int c) {
  if (c <= 27) return 1;
  if (c <= 33) return 2;
  if (c <= 37) return 3;
  return 4;
}

constexpr int32_t abs32(int32_t v) { return v < 0 ? -v : v; }
constexpr int32_t clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }
constexpr uint8_t clamp_pixel(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One line across an edge: q0 at line[0], p0 at line[-along], and so on.
inline void filter_luma_line(uint8_t* line, int along, const LumaEdgeStrength& t) {
  const int32_t p2 = line[-3 * along], p1 = line[-2 * along], p0 = line[-along];
  const int32_t q0 = line[0], q1 = line[along], q2 = line[2 * along];
  if (abs32(p1 - p0) >= t.step_threshold || abs32(q1 - q0) >= t.step_threshold) return;
  int32_t tc = t.edge_clip;
  const int32_t mid = (p0 + q0 + 1) >> 1;
  if (abs32(p2 - p0) < t.side_threshold) {
    line[-2 * along] = static_cast<uint8_t>(p1 + clip3(-t.side_clip, t.side_clip, (p2 + mid - 2 * p1) >> 1));
    tc = tc + 1;
  }
  if (abs32(q2 - q0) < t.side_threshold) {
    line[along] = static_cast<uint8_t>(q1 + clip3(-t.side_clip, t.side_clip, (q2 + mid - 2 * q1) >> 1));
    tc = tc + 1;
  }
  const int32_t delta = clip3(-tc, tc, (8 * (q0 - p0) + 3 * (p1 - q1) + 8) >> 4);
  line[-along] = clamp_pixel(p0 + delta);
  line[0] = clamp_pixel(q0 - delta);
}

inline void filter_chroma_line(uint8_t* line, int along, int32_t flat_threshold, int32_t limit, int32_t edge_clip) {
  const int32_t p2 = line[-3 * along], p1 = line[-2 * along], p0 = line[-along];
  const int32_t q0 = line[0], q1 = line[along], q2 = line[2 * along];
  const bool flat = abs32(p0 - q0) < flat_threshold && abs32(p0 - p2) < limit && abs32(p1 - p2) < limit &&
                    abs32(q0 - q2) < limit && abs32(q1 - q2) < limit;
  if (flat) {
    // A straight ramp from p2 to q2.
    const int32_t d = q2 - p2;
    const int32_t a = (d + 2) >> 2;
    const int32_t b = (2 * d + 2) >> 2;
    line[-2 * along] = static_cast<uint8_t>(p2 + a);
    line[-along] = static_cast<uint8_t>(p2 + b);
    line[0] = static_cast<uint8_t>(q2 - b);
    line[along] = static_cast<uint8_t>(q2 - a);
    return;
  }
  const int32_t delta = clip3(-edge_clip, edge_clip, (16 * (q0 - p0) + 5 * (p1 - q1) + 16) >> 5);
  line[-along] = clamp_pixel(p0 + delta);
  line[0] = clamp_pixel(q0 - delta);
}

inline void filter_luma_edge(CodecState& state, int32_t filter_qindex, int row, int column, int horizontal, int edge_index) {
  const int s = filter_qindex >> 1;
  if (s < luma_strength_min) return;
  const LumaEdgeStrength& t = luma_edge_strength[s - luma_strength_min];
  const int stride = state.luma_width;
  uint8_t* q0;
  int along;    // from one sample of a line to the next, across the edge
  int between;  // from one line to the next, along the edge
  if (horizontal) {
    q0 = state.plane_y + (row + 4 * edge_index) * stride + column;
    along = stride;
    between = 1;
  } else {
    q0 = state.plane_y + row * stride + column + 4 * edge_index;
    along = 1;
    between = stride;
  }
  for (int i = 0; i < 8; ++i) filter_luma_line(q0 + i * between, along, t);
}

inline void filter_chroma_edge(CodecState& state, int row, int column, int stride, int horizontal) {
  const int c = state.chroma_qindex >> 1;
  if (c < chroma_strength_min) return;
  const int32_t flat_threshold = rux::chroma_flat_threshold[c - chroma_strength_min];
  const int32_t limit = chroma_flat_limit(c);
  const int32_t edge_clip = chroma_edge_clip[c - chroma_strength_min];
  const int along = horizontal ? stride : 1;
  const int between = horizontal ? 1 : stride;
  for (uint8_t* plane : {state.plane_cr, state.plane_cb}) {
    uint8_t* q0 = plane + row * stride + column;
    for (int i = 0; i < 8; ++i) filter_chroma_line(q0 + i * between, along, flat_threshold, limit, edge_clip);
  }
}

inline void deblock_planes(CodecState& state, int32_t filter_qindex) {
  if ((filter_qindex >> 1) >= luma_strength_min) {
    for (int y = 0; y < state.luma_height; y += 16) {
      for (int x = 0; x < state.luma_width; x += 16) {
        // Quadrants coded as four 4x4 blocks have inner 4-sample edges.
        const MacroblockInfo& mb = state.mb_info[macroblock_index(state, x, y)];
        bool four_4x4[4];
        for (int q = 0; q < 4; ++q) four_4x4[q] = mb.split != 0 && mb.block_type[q] == 2;

        // Vertical edges: upper then lower segment of each edge column.
        if (x > 0) {
          reference::filter_luma_edge(state, filter_qindex, y, x, 0, 0);
          reference::filter_luma_edge(state, filter_qindex, y + 8, x, 0, 0);
        }
        if (four_4x4[0]) reference::filter_luma_edge(state, filter_qindex, y, x, 0, 1);
        if (four_4x4[2]) reference::filter_luma_edge(state, filter_qindex, y + 8, x, 0, 1);
        reference::filter_luma_edge(state, filter_qindex, y, x, 0, 2);
        reference::filter_luma_edge(state, filter_qindex, y + 8, x, 0, 2);
        if (four_4x4[1]) reference::filter_luma_edge(state, filter_qindex, y, x, 0, 3);
        if (four_4x4[3]) reference::filter_luma_edge(state, filter_qindex, y + 8, x, 0, 3);

        // Horizontal edges: left then right segment of each edge row.
        if (y > 0) {
          reference::filter_luma_edge(state, filter_qindex, y, x, 1, 0);
          reference::filter_luma_edge(state, filter_qindex, y, x + 8, 1, 0);
        }
        if (four_4x4[0]) reference::filter_luma_edge(state, filter_qindex, y, x, 1, 1);
        if (four_4x4[1]) reference::filter_luma_edge(state, filter_qindex, y, x + 8, 1, 1);
        reference::filter_luma_edge(state, filter_qindex, y, x, 1, 2);
        reference::filter_luma_edge(state, filter_qindex, y, x + 8, 1, 2);
        if (four_4x4[2]) reference::filter_luma_edge(state, filter_qindex, y, x, 1, 3);
        if (four_4x4[3]) reference::filter_luma_edge(state, filter_qindex, y, x + 8, 1, 3);
      }
    }
  }

  if ((state.chroma_qindex >> 1) >= chroma_strength_min) {
    for (int r = 0; r < state.chroma_height; r += 8) {
      for (int x = 0; x < state.chroma_width; x += 8) {
        if (x > 0) reference::filter_chroma_edge(state, r, x, state.chroma_width, 0);
        if (r > 0) reference::filter_chroma_edge(state, r, x, state.chroma_width, 1);
      }
    }
  }
}

}  // namespace rux::reference
