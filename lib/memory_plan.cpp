#include "lib/memory_plan.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/filter/alternate_filter.h"
#include "core/state/error.h"
#include "core/syntax/image_buffers.h"

namespace rux {

namespace {

// The number in the first line of a control-group file ("max", or no such
// file, gives no limit).
uint64_t cgroup_limit(const char* path) {
  uint64_t limit = UINT64_MAX;
#ifdef __EMSCRIPTEN__
  // No control groups in WebAssembly, and perhaps no file system to ask.
  (void)path;
  return limit;
#endif
  if (std::FILE* f = std::fopen(path, "r")) {
    unsigned long long value = 0;
    if (std::fscanf(f, "%llu", &value) == 1 && value > 0) limit = value;
    std::fclose(f);
  }
  return limit;
}

uint64_t rlimit_bytes(int resource) {
  rlimit r{};
  if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return uint64_t(r.rlim_cur);
}

}  // namespace

uint64_t usable_memory_bytes() {
  uint64_t limit = UINT64_MAX;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) limit = uint64_t(pages) * uint64_t(page_size);
  limit = std::min(limit, rlimit_bytes(RLIMIT_AS));
  limit = std::min(limit, rlimit_bytes(RLIMIT_DATA));
  limit = std::min(limit, cgroup_limit("/sys/fs/cgroup/memory.max"));
  limit = std::min(limit, cgroup_limit("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
  // A 32-bit process cannot address more than its size_t counts, whatever
  // memory the machine has (the buffer sizes are computed in size_t).
  limit = std::min(limit, uint64_t{SIZE_MAX});
  return limit;
}

uint64_t check_memory_budget(uint64_t bytes, uint64_t plane_samples, uint64_t limit) {
  const uint64_t usable = usable_memory_bytes();
  if (plane_samples > max_plane_samples || bytes > usable) throw Error(Status::out_of_memory);
  if (limit != 0 && bytes > limit) throw Error(Status::limit_exceeded);
  return (limit != 0 && limit < usable ? limit : usable) - bytes;
}

namespace {

uint64_t luma_samples(const CodecState& state) { return uint64_t(state.luma_width) * uint64_t(state.luma_height); }

// The shift-averaging denoisers work on a copy of one plane with a margin on
// every side and 16-bit sums of it; the 16x16 one also keeps the row
// transforms of every work row as doubles. The luma plane is the largest.
uint64_t post_filter_bytes(const CodecState& state, PostFilter filter) {
  if (filter == PostFilter::deblock) return 0;
  const uint64_t work = uint64_t(state.luma_width + 2 * denoise_margin) * uint64_t(state.luma_height + 2 * denoise_margin);
  if (filter == PostFilter::alternate) return 3 * work;
  const uint64_t row_passes = uint64_t(state.luma_height + 2 * denoise_margin) * 16 *
                              uint64_t((state.luma_width + 30) / 16) * sizeof(double);
  return 3 * work + row_passes;
}

CodecState padded(int32_t width, int32_t height, int32_t full_chroma) {
  CodecState state;
  state.full_chroma = full_chroma;
  set_padded_dimensions(state, width, height);
  return state;
}

}  // namespace

uint64_t compress_memory_bytes(int32_t width, int32_t height, int32_t full_chroma, bool search,
                               uint64_t input_bytes) {
  const CodecState state = padded(width, height, full_chroma);
  const uint64_t image = 3 * uint64_t(width) * uint64_t(height);
  const uint64_t sources = (search ? 4 : 1) * 3 * luma_samples(state);
  return input_bytes + image + sources + image_buffers_bytes(state);
}

uint64_t decompress_memory_bytes(const CodecState& state, PostFilter filter, uint64_t output_bytes) {
  return image_buffers_bytes(state) + std::max(post_filter_bytes(state, filter), output_bytes);
}

void check_compress_memory(int32_t width, int32_t height, int32_t full_chroma, bool search, uint64_t input_bytes,
                           uint64_t limit) {
  const CodecState state = padded(width, height, full_chroma);
  check_memory_budget(compress_memory_bytes(width, height, full_chroma, search, input_bytes), luma_samples(state),
                      limit);
}

uint64_t check_decompress_memory(const CodecState& state, PostFilter filter, uint64_t output_bytes,
                                 uint64_t limit) {
  return check_memory_budget(decompress_memory_bytes(state, filter, output_bytes), luma_samples(state), limit);
}

}  // namespace rux
