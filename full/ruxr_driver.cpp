/*
 * Carries out one command, with run_ruxr owning the files and choosing between two paths.
 * Compression settles the dimensions, checks memory, reads the pixels and then encodes them;
 * decompression hands the rest of the input to the decoder. Failures travel as exceptions, so a
 * step that throws ends the run there.
 */
#include "full/ruxr_driver.h"

#include "app/codec_calls.h"
#include "app/image_files.h"
#include "app/messages.h"
#include "app/run_files.h"

namespace rux {

namespace {

void compress(const RuxrOptions& o, RunFiles& files) {
  PixelImage input;
  if (o.raw_input) {
    // Raw samples carry no header, so the size comes from the command line and is range-checked
    // here; read_pnm_header does this itself on the other path.
    check_image_dimensions(o.raw_width, o.raw_height);
    const PixelLayout layout = o.raw_grayscale == 1 ? PixelLayout::gray : PixelLayout::yuv420;
    check_encode_memory(o.raw_width, o.raw_height, o.full_chroma, o.search,
                        pixel_bytes(layout, o.raw_width, o.raw_height));
    input = read_raw_image(files.input.get(), o.raw_width, o.raw_height, o.raw_grayscale);
  } else {
    const PnmHeader header = read_pnm_header(files.input.get());
    const PixelLayout layout = header.grayscale == 1 ? PixelLayout::gray : PixelLayout::rgb;
    // The header alone gives the size and layout, so an image that is too large is refused before
    // its samples are read.
    check_encode_memory(header.width, header.height, o.full_chroma, o.search,
                        pixel_bytes(layout, header.width, header.height));
    input = read_pnm_samples(files.input.get(), header);
  }
  // Raw input is gray or yuv420 and a PGM is gray, so with full chroma only a PPM gets past this
  // line.
  if (o.full_chroma == 1 && input.layout != PixelLayout::rgb) throw ProgramError(msg_ac_needs_ppm);

  EncodeRequest request;
  request.quality_offset = o.quality_offset;
  request.chroma_qindex = o.chroma_qindex;
  request.full_chroma = o.full_chroma;
  request.plc_strength = o.plc_strength;
  request.edge_priority = o.edge_priority;
  // A disabled search wins over mse_search: with search false and mse_search true the request
  // still says RUX_SEARCH_OFF.
  request.search = !o.search ? RUX_SEARCH_OFF : o.mse_search ? RUX_SEARCH_MSE : RUX_SEARCH_VISUAL;
  request.show_progress = o.show_progress;
  encode_to_file(request, input, files.output.get());
}

void decompress(const RuxrOptions& o, RunFiles& files) {
  DecodeRequest request;
  request.alternate_filter = o.alternate_decoder;
  request.show_progress = o.show_progress;
  request.image_file_output = o.image_file_output;
  decode_to_file(read_rest_of_input(files), request, files.output.get());
}

}  // namespace

void run_ruxr(int argc, const char* const* argv) {
  const RuxrOptions options = parse_ruxr_options(argc, argv);
  RunFiles files = open_run_files(options.input_path, options.output_path);
  if (options.command == Command::compress) {
    compress(options, files);
  } else {
    decompress(options, files);
  }
  // Reached only when the command succeeded, since an exception from either path skips it.
  close_run_files(files);
}

}  // namespace rux
