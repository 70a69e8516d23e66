#include "lib/decode_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/entropy/arith_coder.h"
#include "core/entropy/models.h"
#include "core/filter/alternate_filter.h"
#include "core/filter/deblock.h"
#include "core/filter/restore.h"
#include "core/state/error.h"
#include "core/state/stream_header.h"
#include "core/state/worker_pool.h"
#include "core/state/worker_threads.h"
#include "core/syntax/chroma_decode.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/decode_pipeline.h"
#include "core/syntax/luma_decode.h"
#include "core/transform/quantiser.h"
#include "lib/colour.h"
#include "lib/orientation_search.h"
#include "lib/processors.h"
#include "lib/source_planes.h"

namespace rux {

size_t read_any_header(const uint8_t* data, size_t size, CodecState& state) {
  BasicHeader basic;
  if (size >= 3 && data[0] == 'R' && data[1] == 'U' && data[2] == 'X') {
    if (!parse_header(data, size, basic)) throw Error(Status::bad_stream);
    apply_header(basic, state);
    return basic.size;
  }
  FullHeader full;
  if (!parse_header(data, size, full)) throw Error(Status::bad_stream);
  apply_header(full, state);
  return full_header_size;
}

PostFilter choose_post_filter(const CodecState& state, const DecodeSettings& settings) {
  if (state.optimised == 1 && !settings.fast_preview) return PostFilter::restore;
  if (state.optimised == 0 && settings.alternate_filter && state.variant == SyntaxVariant::full)
    return PostFilter::alternate;
  return PostFilter::deblock;
}

namespace {

// The buffers allocated, and a pass with its models reset and its decoder
// started on the payload.
std::unique_ptr<CodingPass> start_payload(CodecState& state, ImageBuffers& buffers, const uint8_t* payload,
                                          size_t size) {
  allocate_image_buffers(state, buffers, PlaneFill::overwritten);
  auto pass = make_coding_pass();
  if (state.variant == SyntaxVariant::basic) {
    reset_models_basic(pass->models);
  } else {
    reset_models(pass->models);
  }
  start_decoder(pass->dec, payload, size);
  return pass;
}

}  // namespace

void decode_payload(CodecState& state, ImageBuffers& buffers, const uint8_t* payload, size_t size) {
  const auto pass = start_payload(state, buffers, payload, size);
  decode_luma(state, *pass);
  if (state.grayscale == 0) decode_chroma(state, *pass);
}

namespace {

// The decode's one pool of workers (with more than one thread: the
// least-squares fits of special blocks share out among it), put into the
// state for the decode and cleared when it returns.
class DecodePoolScope {
 public:
  DecodePoolScope(CodecState& state, int32_t threads) : state_(state) {
    // A special 4x4 block's fits are some eighteen tasks, an 8x8 block's
    // eight: beyond eight workers a decode measured no faster and only
    // watched for work longer (bench/decode_threads.py and ruxdec -j on 15
    // processors: -or decodes of the 512x512 photographs -j 8 0.18 / 0.15 s,
    // -j 15 0.30 / 0.15 s with twice the CPU time).
    constexpr int32_t max_pool_threads = 8;
    if (threads > 1) {
      pool_ = std::make_unique<WorkerPool>(std::min(threads, max_pool_threads), decode_spin_rounds,
                                           usable_processors());
      state.pool = pool_.get();
    }
  }
  ~DecodePoolScope() { state_.pool = nullptr; }
  DecodePoolScope(const DecodePoolScope&) = delete;
  DecodePoolScope& operator=(const DecodePoolScope&) = delete;

 private:
  // The fits of one macroblock's special blocks follow each other within
  // microseconds, but macroblocks with special blocks come further apart,
  // with the plain decoding of the others between them on the caller alone:
  // idle workers watch for the next fits about 100 us (3000 pauses of some
  // 30 ns), then sleep. A worker that sleeps takes longer than a block's
  // fits to wake up, so with shorter watches the caller did most of the fits
  // alone (300 pauses: 15% more wall time on four processors); longer
  // watches only cost CPU (measured with bench/decode_threads.py).
  static constexpr int32_t decode_spin_rounds = 3000;
  CodecState& state_;
  std::unique_ptr<WorkerPool> pool_;
};

// The halves of the deblocking or of the alternate filter as the stages of
// the threaded decode.
struct FilterStages {
  PostFilter filter;
};

void filter_luma_stage(CodecState& state, void* context) {
  const FilterStages& f = *static_cast<const FilterStages*>(context);
  if (f.filter == PostFilter::alternate) {
    alternate_filter_luma(state, state.quality_offset);
  } else {
    deblock_luma(state, state.quality_offset);
  }
}

void deblock_luma_stage(CodecState& state, void*, int first_row, int end_row) {
  deblock_luma_rows(state, state.quality_offset, first_row, end_row);
}

void filter_chroma_stage(CodecState& state, void* context) {
  const FilterStages& f = *static_cast<const FilterStages*>(context);
  if (f.filter == PostFilter::alternate) {
    alternate_filter_chroma(state);
  } else {
    deblock_chroma(state);
  }
}

// The payload decoded and post-filtered with the luma rebuilding and its
// post-filter on a thread of their own (core/syntax/decode_pipeline.h).
void decode_and_filter(CodecState& state, ImageBuffers& buffers, const uint8_t* payload, size_t size,
                       PostFilter filter, int32_t threads) {
  const auto pass = start_payload(state, buffers, payload, size);
  FilterStages stages{filter};
  // The reading keeps a thread of its own busy beside the rebuilding,
  // which is the pool's caller.
  const DecodePoolScope pool(state, threads - 1);
  // The deblocking trails the luma rebuilding row by row.
  PlaneStage luma{filter_luma_stage, &stages};
  if (filter == PostFilter::deblock) luma.run_rows = deblock_luma_stage;
  decode_and_filter_planes(state, *pass, luma, PlaneStage{filter_chroma_stage, &stages});
}

}  // namespace

void decode_image(const uint8_t* data, size_t size, const DecodeSettings& settings, DecodedImage& out) {
  CodecState& state = out.state;
  const size_t header_size = read_any_header(data, size, state);
  state.threads = settings.threads;
  if (settings.max_pixels != 0 && uint64_t(state.width) * uint64_t(state.height) > settings.max_pixels)
    throw Error(Status::limit_exceeded);
  set_weighted_quantiser(state, state.quality_offset);
  set_padded_dimensions(state, state.width, state.height);
  // An image without samples has nothing to decode or filter.
  if (state.width == 0 || state.height == 0) return;

  const PostFilter filter = choose_post_filter(state, settings);
  // The plan counts one restoration worker; the others take what is left.
  state.spare_memory = check_decompress_memory(state, filter, settings.output_bytes, settings.max_memory);
  if (filter == PostFilter::restore && settings.progress != nullptr) {
    state.progress = settings.progress;
    set_decoder_progress_shares(state);
  }
  // Optimised streams spend their time in the least-squares fits of the
  // luma rebuilding, on the pool, and in the restoration, on every thread:
  // running the chroma restoration beside the luma rebuilding measured no
  // faster, so they keep the one-thread order.
  if (settings.threads > 1 && state.progress == nullptr && filter != PostFilter::restore) {
    decode_and_filter(state, out.buffers, data + header_size, size - header_size, filter, settings.threads);
  } else {
    {
      const DecodePoolScope pool(state, settings.threads);
      decode_payload(state, out.buffers, data + header_size, size - header_size);
    }
    // The post-filters take their luma strength from the quality offset.
    if (filter == PostFilter::restore) {
      restore_planes(state, state.quality_offset);
    } else if (filter == PostFilter::alternate) {
      alternate_filter_planes(state, state.quality_offset);
    } else {
      deblock_planes(state, state.quality_offset);
    }
  }
  undo_luma_orientation(state);
  undo_chroma_orientation(state);
}

void write_gray(const CodecState& state, uint8_t* out, size_t stride) {
  for (int32_t i = 0; i < state.height; ++i)
    std::memcpy(out + size_t(i) * stride, state.plane_y + size_t(i) * size_t(state.luma_width), size_t(state.width));
}

namespace {

// Runs convert(first_row, end_row) over bands of the image's rows, side by
// side on up to state.threads threads (bands of at least 64 rows), and
// returns once all are done; rethrows the first failure. The bands are
// taken from a shared counter, so a thread that cannot be started leaves
// its share to the others.
template <class Convert>
void convert_rows(const CodecState& state, Convert&& convert) {
  constexpr int32_t min_band_rows = 64;
  const int32_t bands = std::max(1, std::min(state.threads, state.height / min_band_rows));
  if (bands == 1) {
    convert(0, state.height);
    return;
  }
  const auto row_of = [&](int32_t band) { return int32_t(int64_t(state.height) * band / bands); };
  std::atomic<int32_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  const CallerProcessors processors;
  const auto work = [&] {
    try {
      for (int32_t band = next++; band < bands; band = next++) convert(row_of(band), row_of(band + 1));
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(size_t(bands - 1));
    for (int32_t i = 1; i < bands; ++i) {
      helpers.emplace_back(work);
      processors.keep_off_caller(helpers.back());
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  work();
  for (std::thread& t : helpers) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Rows first_row .. end_row - 1 as RGB (a greyscale image's as R = G = B =
// Y), row first_row at out, on the calling thread.
void convert_band(const CodecState& state, int32_t first_row, int32_t end_row, uint8_t* out, size_t stride) {
  if (state.grayscale == 1) {
    for (int32_t i = first_row; i < end_row; ++i) {
      const uint8_t* y = state.plane_y + size_t(i) * size_t(state.luma_width);
      uint8_t* o = out + size_t(i - first_row) * stride;
      for (int32_t x = 0; x < state.width; ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = y[x];
    }
  } else if (state.full_chroma == 1) {
    ycbcr_to_rgb_full(state.plane_y, out, state.luma_width, state.luma_height, state.width, state.height, stride,
                      first_row, end_row);
  } else {
    ycbcr_to_rgb_subsampled(state.plane_y, out, state.luma_width, state.luma_height, state.width, state.height, stride,
                            first_row, end_row);
  }
}

}  // namespace

void write_rgb(const CodecState& state, uint8_t* out, size_t stride) {
  // A grey copy is too cheap to share out.
  if (state.grayscale == 1) {
    convert_band(state, 0, state.height, out, stride);
    return;
  }
  // Straight into the caller's rows.
  convert_rows(state, [&](int32_t first_row, int32_t end_row) {
    convert_band(state, first_row, end_row, out + size_t(first_row) * stride, stride);
  });
}

bool write_rows(const CodecState& state, bool rgb, const RowSink& sink) {
  if (state.width == 0 || state.height == 0) return true;
  if (!rgb) {
    // The Y plane's rows as they lie.
    return sink.take(sink.user, state.plane_y, 0, uint32_t(state.height), size_t(state.luma_width)) != 0;
  }
  // Bands of about 64 KB, converted one after another into one buffer that
  // is handed over and used again, so the image is never held whole as RGB.
  const size_t row_bytes = 3 * size_t(state.width);
  const int32_t band_rows = int32_t(std::max<size_t>(1, size_t(65536) / row_bytes));
  const int32_t rows = std::min(band_rows, state.height);
  std::vector<uint8_t> band;
  try {
    band.resize(row_bytes * size_t(rows));
  } catch (const std::bad_alloc&) {
    throw Error(Status::out_of_memory);
  }
  for (int32_t first = 0; first < state.height; first += rows) {
    const int32_t end = std::min(state.height, first + rows);
    convert_band(state, first, end, band.data(), row_bytes);
    if (sink.take(sink.user, band.data(), uint32_t(first), uint32_t(end - first), row_bytes) == 0) return false;
  }
  return true;
}

void write_yuv420(const CodecState& state, uint8_t* y, size_t y_stride, uint8_t* cb, size_t cb_stride, uint8_t* cr,
                  size_t cr_stride) {
  write_gray(state, y, y_stride);
  const int32_t cw = (state.width + 1) / 2, ch = (state.height + 1) / 2;
  const size_t plane_stride = size_t(state.luma_width / 2);
  for (int32_t i = 0; i < ch; ++i) {
    if (state.grayscale == 1) {
      std::memset(cb + size_t(i) * cb_stride, 128, size_t(cw));
      std::memset(cr + size_t(i) * cr_stride, 128, size_t(cw));
    } else {
      std::memcpy(cb + size_t(i) * cb_stride, state.plane_cb + size_t(i) * plane_stride, size_t(cw));
      std::memcpy(cr + size_t(i) * cr_stride, state.plane_cr + size_t(i) * plane_stride, size_t(cw));
    }
  }
}

}  // namespace rux
