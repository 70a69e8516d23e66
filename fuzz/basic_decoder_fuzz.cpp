// Any bytes as a basic stream, decoded through the library's decoder handle
// as "rux d" does: header (with or without its extension bytes), the basic
// luma and chroma loops, deblocking and the writers. The last input byte
// picks the pixel format (rux_fuzz::decode_choice; the filter options do
// not apply to basic streams).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.h"
#include "rux/rux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rux_info info;
  const rux_status info_status = rux_get_info(data, size, &info);
  // Full streams are the other target's.
  if (info_status == RUX_STATUS_OK && info.format != RUX_FORMAT_BASIC) return 0;
  if (!rux_fuzz::small_enough(info_status, info)) return 0;
  rux_fuzz::decode_and_check(data, size, rux_fuzz::decode_choice(size > 0 ? data[size - 1] : 0));
  return 0;
}
