// CodecState: the one per-image record shared by every stage, and the
// driver-owned buffers hanging from it.
#pragma once

#include <cstdint>

#include "core/encode/encoder_tools.h"

namespace rux {

struct MacroblockInfo;
struct ChromaBlockInfo;
struct ProgressSink;
class WorkerPool;
class TrialSpaces;

// Which program's stream syntax a pass speaks.
enum class SyntaxVariant : int32_t { full, basic };

struct CodecState {
  int32_t detail_mode = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t luma_width = 0;
  int32_t luma_height = 0;
  int32_t chroma_width = 0;
  int32_t chroma_height = 0;
  uint8_t* plane_y = nullptr;
  uint8_t* plane_cr = nullptr;
  uint8_t* plane_cb = nullptr;
  int32_t grayscale = 0;
  int32_t full_chroma = 0;
  int32_t luma_qindex = 0;
  int32_t quality_offset = 0;
  int32_t chroma_qindex = 0;
  int32_t plc_strength = 0;
  int32_t edge_priority = 0;
  int32_t orientation_code = 0;
  int32_t optimised = 0;
  int32_t mse_optimised = 0;
  MacroblockInfo* mb_info = nullptr;
  ChromaBlockInfo* chroma_info = nullptr;
  uint8_t* luma_done_map = nullptr;
  // Progress: the sink (none: nothing is reported) and the percentages of
  // the display that the luma pass and the restoration of each plane cover.
  const ProgressSink* progress = nullptr;
  int32_t progress_luma_share = 0;
  int32_t restore_share_y = 0;
  int32_t restore_share_cr = 0;
  int32_t restore_share_cb = 0;
  // The encoder's tools (encoding passes only; the decoder reads the header
  // fields above). use_encoder_tools sets it with the fields it implies.
  EncoderTools tools;
  // Worker threads the stages that split into independent units may use.
  int32_t threads = 1;
  // Bytes a decode may take beyond its memory plan (lib/memory_plan.h),
  // which counts one worker of each such stage: further workers, each with
  // buffers of its own, start only as far as these bytes go.
  uint64_t spare_memory = UINT64_MAX;
  // The run's pool and trial spaces (core/encode/parallel_trials.h): with
  // both set, the encoder's searches code their candidates side by side.
  // They belong to the driver and are cleared when it returns.
  WorkerPool* pool = nullptr;
  TrialSpaces* trial_spaces = nullptr;

  // Syntax of the stream being coded (full or basic program).
  SyntaxVariant variant = SyntaxVariant::full;

  // The frequency-weighted 8x8 quantiser of this image, filled by
  // set_weighted_quantiser (transform/quantiser.h).
  int32_t weighted_step_8x8[64] = {};
  int32_t weighted_dequant_8x8[64] = {};
};

}  // namespace rux
