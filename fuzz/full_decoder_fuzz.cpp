// Any bytes as a full stream, decoded by the path of "ruxr d": header, luma
// and chroma loops, the post-filter the header or options select (deblock,
// alternate filter, restoration), orientation undo and the output writers.
// The last input byte picks the decompress options (bit 0 "-ad", bit 1
// "-yuv"), so the seeds from real streams reach every filter and writer.
#include <cstdint>
#include <cstdio>

#include "core/state/error.h"
#include "full/command_line.h"
#include "full/ruxr_driver.h"
#include "fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 9) {
    const uint64_t pixels = rux_fuzz::padded_pixels(rux_fuzz::size_at(data + 5), rux_fuzz::size_at(data + 7));
    const bool optimised = (data[2] & 0x20) != 0;
    if (pixels > (optimised ? rux_fuzz::max_restored_pixels : rux_fuzz::max_pixels)) return 0;
  }
  rux::RuxrOptions options;
  options.command = rux::Command::decompress;
  if (size > 0) {
    options.alternate_decoder = (data[size - 1] & 1) != 0;
    options.image_file_output = (data[size - 1] & 2) == 0;
  }
  std::FILE* in = rux_fuzz::open_bytes(data, size);
  try {
    rux::decompress_ruxr(options, in, rux_fuzz::null_output());
  } catch (const rux::Error&) {
    // A refused header or a failed write: the programs print the message.
  }
  std::fclose(in);
  return 0;
}
