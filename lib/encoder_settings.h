// The encoder's options as the library takes them, and their resolution into
// the settings the codec uses: the quality offset, the chroma quantiser
// index from its table (visual, least-squared-error, least-squared-error
// with full chroma, basic), the chroma layout, the low-contrast strength and
// the edge priority.
#pragma once

#include <cstdint>

#include "lib/encode_image.h"

namespace rux {

extern const int8_t chroma_qindex_visual_table[101];
extern const int8_t chroma_qindex_mse_table[101];
extern const int8_t chroma_qindex_mse_full_table[101];
extern const int8_t chroma_qindex_basic_table[101];

enum class SearchMode : int32_t { off = 0, visual = 1, mse = 2 };

// The option values as set (their ranges are checked by the setters).
struct EncoderOptions {
  SyntaxVariant variant = SyntaxVariant::full;
  int32_t quality = 40;          // 0..100
  int32_t chroma_quality = -1;   // 0..80, -1: from the table
  int32_t full_chroma = -1;      // 0, 1, -1: the format's rule
  int32_t low_contrast = 500;    // strength N (any N >= 0), -1: off
  int32_t edge_priority = 57;    // 0..100
  SearchMode search = SearchMode::off;
  int32_t threads = 1;           // resolved: at least 1
};

// Low-contrast strength N as N x 64 in 32-bit wrapping arithmetic, at least 1.
int32_t plc_strength_of(int32_t n);
// Edge priority N as 100 - N, or 256 for N = 0.
int32_t edge_priority_of(int32_t n);

// The settings for an image (greyscale or colour). Throws
// Error(Status::unsupported) for a combination the format cannot code: the
// search or low-contrast preservation off in the basic format, full chroma
// for a greyscale image in the full format.
EncodeSettings resolve_encoder_options(const EncoderOptions& options, bool grayscale);

}  // namespace rux
