#include "core/filter/deblock.h"

#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/syntax/macroblock_info.h"

namespace rux {

namespace {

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

// The 8 lines of one edge segment, each the samples p2, p1, p0 | q0, q1, q2
// across the edge, taken out of the plane into 16-bit lanes; the lines of a
// segment never share a sample, so filtering them side by side is filtering
// them one after another. The line kernels below are written for the
// compiler to vectorise (8 lanes of 16 bits, which baseline x86-64 has).
struct SegmentLines {
  int16_t p2[8], p1[8], p0[8], q0[8], q1[8], q2[8];
};

#if defined(__SSE2__)
// The 8 lines of a segment with 16-byte vectors (baseline x86-64). Across a
// horizontal edge (between = 1) each of p2 .. q2 is 8 neighbouring samples
// of one row. Across a vertical edge (along = 1) line i is row i: the rows'
// 8 samples from p3 to q3 (columns -4 .. 3 of the edge, inside the plane,
// since vertical edges lie at least 4 columns from either side) are
// transposed into columns, and the four written back transposed again.
void load_rows(const uint8_t* q0, int stride, SegmentLines& l) {
  const __m128i zero = _mm_setzero_si128();
  const auto row = [&](int k) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + k * stride)), zero);
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.p2), row(-3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.p1), row(-2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.p0), row(-1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.q0), row(0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.q1), row(1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.q2), row(2));
}

void store_rows(uint8_t* q0, int stride, const SegmentLines& l) {
  const auto put = [&](int k, const int16_t* lanes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 + k * stride), _mm_packus_epi16(v, v));
  };
  put(-2, l.p1);
  put(-1, l.p0);
  put(0, l.q0);
  put(1, l.q1);
}

void load_columns(const uint8_t* q0, int stride, SegmentLines& l) {
  const auto row = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + i * stride - 4)); };
  const __m128i t0 = _mm_unpacklo_epi8(row(0), row(1)), t1 = _mm_unpacklo_epi8(row(2), row(3));
  const __m128i t2 = _mm_unpacklo_epi8(row(4), row(5)), t3 = _mm_unpacklo_epi8(row(6), row(7));
  // Columns 0-3 and 4-7 of rows 0-3, then of rows 4-7.
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  // Two whole columns (8 rows) in each.
  const __m128i c01 = _mm_unpacklo_epi32(u0, u2), c23 = _mm_unpackhi_epi32(u0, u2);
  const __m128i c45 = _mm_unpacklo_epi32(u1, u3), c67 = _mm_unpackhi_epi32(u1, u3);
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.p2), _mm_unpackhi_epi8(c01, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.p1), _mm_unpacklo_epi8(c23, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.p0), _mm_unpackhi_epi8(c23, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.q0), _mm_unpacklo_epi8(c45, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.q1), _mm_unpackhi_epi8(c45, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.q2), _mm_unpacklo_epi8(c67, zero));
}

void store_columns(uint8_t* q0, int stride, const SegmentLines& l) {
  const auto bytes = [](const int16_t* lanes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    return _mm_packus_epi16(v, v);
  };
  const __m128i p = _mm_unpacklo_epi8(bytes(l.p1), bytes(l.p0));  // p1 p0 of rows 0..7
  const __m128i q = _mm_unpacklo_epi8(bytes(l.q0), bytes(l.q1));
  __m128i rows = _mm_unpacklo_epi16(p, q);  // p1 p0 q0 q1 of rows 0..3
  for (int i = 0; i < 8; ++i) {
    if (i == 4) rows = _mm_unpackhi_epi16(p, q);
    const int32_t four = _mm_cvtsi128_si32(rows);
    std::memcpy(q0 + i * stride - 2, &four, 4);
    rows = _mm_srli_si128(rows, 4);
  }
}
#endif

void load_lines(const uint8_t* q0, int along, int between, SegmentLines& l) {
#if defined(__SSE2__)
  if (between == 1) return load_rows(q0, along, l);
  if (along == 1) return load_columns(q0, between, l);
#endif
  for (int i = 0; i < 8; ++i) {
    const uint8_t* line = q0 + i * between;
    l.p2[i] = line[-3 * along];
    l.p1[i] = line[-2 * along];
    l.p0[i] = line[-along];
    l.q0[i] = line[0];
    l.q1[i] = line[along];
    l.q2[i] = line[2 * along];
  }
}

// The written samples are 0 .. 255 (the line rules clamp p0 / q0 and wrap
// p1 / q1 to 8 bits), so packing them with unsigned saturation keeps them.
void store_lines(uint8_t* q0, int along, int between, const SegmentLines& l) {
#if defined(__SSE2__)
  if (between == 1) return store_rows(q0, along, l);
  if (along == 1) return store_columns(q0, between, l);
#endif
  for (int i = 0; i < 8; ++i) {
    uint8_t* line = q0 + i * between;
    line[-2 * along] = uint8_t(l.p1[i]);
    line[-along] = uint8_t(l.p0[i]);
    line[0] = uint8_t(l.q0[i]);
    line[along] = uint8_t(l.q1[i]);
  }
}

inline int16_t abs16(int32_t v) { return int16_t(v < 0 ? -v : v); }
inline int32_t clip_to(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }

// The rule of the plain line filter (tests/support/reference/deblock_reference.h)
// for all 8 lines at once, every branch a selection: a line that the step
// threshold keeps takes its own samples back, and p1 / q1 keep theirs where
// their side condition fails. The sums stay within 16 bits (|8 (q0 - p0) +
// 3 (p1 - q1)| <= 2805), and p1 / q1 wrap to 8 bits as the plain form's
// conversion does.
void filter_luma_lines(SegmentLines& l, int32_t step_threshold, int32_t side_threshold, int32_t edge_clip,
                       int32_t side_clip) {
  for (int i = 0; i < 8; ++i) {
    const int32_t p2 = l.p2[i], p1 = l.p1[i], p0 = l.p0[i], q0 = l.q0[i], q1 = l.q1[i], q2 = l.q2[i];
    const int32_t kept = int32_t(abs16(p1 - p0) >= step_threshold) | int32_t(abs16(q1 - q0) >= step_threshold);
    const int32_t mid = (p0 + q0 + 1) >> 1;
    const int32_t side_p = int32_t(abs16(p2 - p0) < side_threshold) & ~kept;
    const int32_t side_q = int32_t(abs16(q2 - q0) < side_threshold) & ~kept;
    const int32_t new_p1 = (p1 + clip_to(-side_clip, side_clip, (p2 + mid - 2 * p1) >> 1)) & 0xff;
    const int32_t new_q1 = (q1 + clip_to(-side_clip, side_clip, (q2 + mid - 2 * q1) >> 1)) & 0xff;
    const int32_t tc = edge_clip + side_p + side_q;
    const int32_t delta = clip_to(-tc, tc, (8 * (q0 - p0) + 3 * (p1 - q1) + 8) >> 4) & (kept - 1);
    l.p1[i] = int16_t(side_p ? new_p1 : p1);
    l.q1[i] = int16_t(side_q ? new_q1 : q1);
    l.p0[i] = int16_t(clip_to(0, 255, p0 + delta));
    l.q0[i] = int16_t(clip_to(0, 255, q0 - delta));
  }
}

// The chroma line rule for 8 lines at once, as above: a flat line becomes a
// straight ramp from p2 to q2, any other line gets the clipped step
// correction (|16 (q0 - p0) + 5 (p1 - q1)| <= 5355).
void filter_chroma_lines(SegmentLines& l, int32_t flat_threshold, int32_t limit, int32_t edge_clip) {
  for (int i = 0; i < 8; ++i) {
    const int32_t p2 = l.p2[i], p1 = l.p1[i], p0 = l.p0[i], q0 = l.q0[i], q1 = l.q1[i], q2 = l.q2[i];
    const int32_t flat = int32_t(abs16(p0 - q0) < flat_threshold) & int32_t(abs16(p0 - p2) < limit) &
                         int32_t(abs16(p1 - p2) < limit) & int32_t(abs16(q0 - q2) < limit) &
                         int32_t(abs16(q1 - q2) < limit);
    const int32_t d = q2 - p2;
    const int32_t a = (d + 2) >> 2;
    const int32_t b = (2 * d + 2) >> 2;
    const int32_t delta = clip_to(-edge_clip, edge_clip, (16 * (q0 - p0) + 5 * (p1 - q1) + 16) >> 5);
    const int32_t ramp = -flat;  // all ones on a flat line
    const int32_t step_p0 = clip_to(0, 255, p0 + delta), step_q0 = clip_to(0, 255, q0 - delta);
    l.p1[i] = int16_t((((p2 + a) & 0xff) & ramp) | (p1 & ~ramp));
    l.p0[i] = int16_t((((p2 + b) & 0xff) & ramp) | (step_p0 & ~ramp));
    l.q0[i] = int16_t((((q2 - b) & 0xff) & ramp) | (step_q0 & ~ramp));
    l.q1[i] = int16_t((((q2 - a) & 0xff) & ramp) | (q1 & ~ramp));
  }
}

}  // namespace

const int8_t chroma_flat_threshold[chroma_strength_max - chroma_strength_min + 1] = {
    0, 0, 0, 0, 0, 8, 8, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 15, 15, 19, 19, 22,
};

void filter_luma_edge(CodecState& state, int32_t filter_qindex, int row, int column, int horizontal, int edge_index) {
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
  SegmentLines lines;
  load_lines(q0, along, between, lines);
  filter_luma_lines(lines, t.step_threshold, t.side_threshold, t.edge_clip, t.side_clip);
  store_lines(q0, along, between, lines);
}

void filter_chroma_edge(CodecState& state, int row, int column, int stride, int horizontal) {
  const int c = state.chroma_qindex >> 1;
  if (c < chroma_strength_min) return;
  const int32_t flat_threshold = chroma_flat_threshold[c - chroma_strength_min];
  const int32_t limit = chroma_flat_limit(c);
  const int32_t edge_clip = chroma_edge_clip[c - chroma_strength_min];
  const int along = horizontal ? stride : 1;
  const int between = horizontal ? 1 : stride;
  for (uint8_t* plane : {state.plane_cr, state.plane_cb}) {
    uint8_t* q0 = plane + row * stride + column;
    SegmentLines lines;
    load_lines(q0, along, between, lines);
    filter_chroma_lines(lines, flat_threshold, limit, edge_clip);
    store_lines(q0, along, between, lines);
  }
}

void deblock_luma(CodecState& state, int32_t filter_qindex) {
  deblock_luma_rows(state, filter_qindex, 0, state.luma_height / 16);
}

void deblock_luma_rows(CodecState& state, int32_t filter_qindex, int first_row, int end_row) {
  if ((filter_qindex >> 1) >= luma_strength_min) {
    for (int y = 16 * first_row; y < 16 * end_row; y += 16) {
      for (int x = 0; x < state.luma_width; x += 16) {
        // Quadrants coded as four 4x4 blocks have inner 4-sample edges.
        const MacroblockInfo& mb = state.mb_info[macroblock_index(state, x, y)];
        bool four_4x4[4];
        for (int q = 0; q < 4; ++q) four_4x4[q] = mb.split != 0 && mb.block_type[q] == 2;

        // Vertical edges: upper then lower segment of each edge column.
        if (x > 0) {
          filter_luma_edge(state, filter_qindex, y, x, 0, 0);
          filter_luma_edge(state, filter_qindex, y + 8, x, 0, 0);
        }
        if (four_4x4[0]) filter_luma_edge(state, filter_qindex, y, x, 0, 1);
        if (four_4x4[2]) filter_luma_edge(state, filter_qindex, y + 8, x, 0, 1);
        filter_luma_edge(state, filter_qindex, y, x, 0, 2);
        filter_luma_edge(state, filter_qindex, y + 8, x, 0, 2);
        if (four_4x4[1]) filter_luma_edge(state, filter_qindex, y, x, 0, 3);
        if (four_4x4[3]) filter_luma_edge(state, filter_qindex, y + 8, x, 0, 3);

        // Horizontal edges: left then right segment of each edge row.
        if (y > 0) {
          filter_luma_edge(state, filter_qindex, y, x, 1, 0);
          filter_luma_edge(state, filter_qindex, y, x + 8, 1, 0);
        }
        if (four_4x4[0]) filter_luma_edge(state, filter_qindex, y, x, 1, 1);
        if (four_4x4[1]) filter_luma_edge(state, filter_qindex, y, x + 8, 1, 1);
        filter_luma_edge(state, filter_qindex, y, x, 1, 2);
        filter_luma_edge(state, filter_qindex, y, x + 8, 1, 2);
        if (four_4x4[2]) filter_luma_edge(state, filter_qindex, y, x, 1, 3);
        if (four_4x4[3]) filter_luma_edge(state, filter_qindex, y, x + 8, 1, 3);
      }
    }
  }
}

void deblock_chroma(CodecState& state) {
  if ((state.chroma_qindex >> 1) >= chroma_strength_min) {
    for (int r = 0; r < state.chroma_height; r += 8) {
      for (int x = 0; x < state.chroma_width; x += 8) {
        if (x > 0) filter_chroma_edge(state, r, x, state.chroma_width, 0);
        if (r > 0) filter_chroma_edge(state, r, x, state.chroma_width, 1);
      }
    }
  }
}

void deblock_planes(CodecState& state, int32_t filter_qindex) {
  deblock_luma(state, filter_qindex);
  deblock_chroma(state);
}

}  // namespace rux
