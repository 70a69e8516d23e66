// Any bytes as a full stream, decoded through the library's decoder handle
// as "ruxr d" does: header, luma and chroma loops, the post-filter the
// header or options select (deblock, alternate filter, restoration or its
// fast preview), orientation undo and the RGB, grey and YUV 4:2:0 writers.
// The last input byte picks the decoder's options (rux_fuzz::decode_choice),
// so the seeds from real streams reach every filter and writer.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.h"
#include "rux/rux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rux_info info;
  const rux_status info_status = rux_get_info(data, size, &info);
  // Basic streams are the other target's.
  if (info_status == RUX_STATUS_OK && info.format != RUX_FORMAT_FULL) return 0;
  if (!rux_fuzz::small_enough(info_status, info)) return 0;
  rux_fuzz::decode_and_check(data, size, rux_fuzz::decode_choice(size > 0 ? data[size - 1] : 0));
  return 0;
}
