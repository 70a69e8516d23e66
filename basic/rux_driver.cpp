/*
 * Carries one command from the argument list to closed files. Compressing reads a PNM image and
 * passes it with the options to the encoder; decompressing passes the rest of the input to the
 * decoder. Both paths write to the same opened output and end in the same close, which an
 * exception skips.
 */
#include "basic/rux_driver.h"

#include "app/codec_calls.h"
#include "app/image_files.h"
#include "app/messages.h"
#include "app/run_files.h"
#include "basic/rux_command_line.h"

namespace rux {

namespace {

void compress(const RuxOptions& o, RunFiles& files) {
  const PnmHeader header = read_pnm_header(files.input.get());
  const PixelLayout layout = header.grayscale == 1 ? PixelLayout::gray : PixelLayout::rgb;
  // Needs only the sizes from the header, so an image that is too large is refused before its
  // samples are read.
  check_encode_memory(header.width, header.height, o.full_chroma, false,
                      pixel_bytes(layout, header.width, header.height));
  const PixelImage input = read_pnm_samples(files.input.get(), header);

  EncodeRequest request;
  request.format = RUX_FORMAT_BASIC;
  request.quality_offset = o.quality_offset;
  request.chroma_qindex = o.chroma_qindex;
  request.full_chroma = o.full_chroma;
  request.plc_strength = o.plc_strength;
  request.edge_priority = o.edge_priority;
  encode_to_file(request, input, files.output.get());
}

}  // namespace

void run_rux(int argc, const char* const* argv) {
  const RuxOptions options = parse_rux_options(argc, argv);
  RunFiles files = open_run_files(options.input_path, options.output_path);
  if (options.command == Command::compress) {
    compress(options, files);
  } else {
    DecodeRequest request;
    request.format = RUX_FORMAT_BASIC;
    decode_to_file(read_rest_of_input(files), request, files.output.get());
  }
  close_run_files(files);
}

}  // namespace rux
