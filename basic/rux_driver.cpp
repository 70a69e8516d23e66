#include "basic/rux_driver.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "basic/basic_header.h"
#include "basic/rux_command_line.h"
#include "core/encode/chroma_encoder.h"
#include "core/encode/luma_encoder.h"
#include "core/entropy/arith_coder.h"
#include "core/entropy/models.h"
#include "core/filter/deblock.h"
#include "core/state/error.h"
#include "core/state/stream_header.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/image_buffers.h"
#include "core/transform/quantiser.h"
#include "full/image_files.h"
#include "full/ruxr_driver.h"
#include "full/run_files.h"
#include "full/run_memory.h"

namespace rux {

namespace {

void compress(const RuxOptions& o, RunFiles& files) {
  CodecState state;
  state.variant = SyntaxVariant::basic;
  state.full_chroma = o.full_chroma;
  const PnmHeader header = read_pnm_header(files.input.get());
  check_compress_memory(header.width, header.height, header.grayscale, o.full_chroma, false, false);
  const InputImage input = read_pnm_samples(files.input.get(), header, o.full_chroma);
  state.grayscale = input.grayscale;

  set_weighted_quantiser(state, o.quality_offset);
  set_padded_dimensions(state, input.width, input.height);
  std::vector<uint8_t> source = allocate_bytes(3 * size_t(state.luma_width) * size_t(state.luma_height));
  uint8_t* const candidates[1] = {source.data()};
  prepare_source_planes(input.image.data(), input.width, input.height, candidates, state.luma_width,
                        state.luma_height, 0, state.full_chroma);

  state.quality_offset = o.quality_offset;
  state.luma_qindex = luma_qindex_table[o.quality_offset];
  state.chroma_qindex = o.chroma_qindex;
  state.plc_strength = o.plc_strength;
  state.edge_priority = o.edge_priority;
  ImageBuffers buffers;
  allocate_image_buffers(state, buffers);

  std::FILE* out = files.output.get();
  auto pass = make_coding_pass();
  reset_models_basic(pass->models);
  start_encoder(pass->enc);
  write_basic_header(state.grayscale, state.full_chroma, state.quality_offset, state.chroma_qindex, input.width,
                     input.height, 0, out);
  encode_luma_plane(state, *pass, source.data(), out);
  if (state.grayscale == 0) encode_chroma_plane(state, *pass, source.data(), out);
  if (!finish_encoder(pass->enc, out)) throw Error(msg_write_failed);

  // The payload length goes into the header once it is known (a 32-bit
  // field; the writer stores the value's low 32 bits).
  // The size is compared in 64 bits: where long has 32 bits, long(UINT32_MAX)
  // is -1 and every stream was refused. A stream too long for ftell (which
  // then returns -1) is refused too.
  const int64_t size = std::ftell(out);
  if (size < basic_header_size || size - basic_header_size > int64_t{UINT32_MAX}) throw Error(msg_write_failed);
  if (std::fseek(out, 0, SEEK_SET) != 0) throw Error(msg_write_failed);
  write_basic_header(state.grayscale, state.full_chroma, state.quality_offset, state.chroma_qindex, input.width,
                     input.height, int32_t(uint32_t(size - basic_header_size)), out);
}

}  // namespace

void decompress_rux(std::FILE* in, std::FILE* out) {
  CodecState state;
  state.variant = SyntaxVariant::basic;
  if (read_basic_header(state, in) != 0) throw Error(msg_bad_stream);
  set_weighted_quantiser(state, state.quality_offset);
  set_padded_dimensions(state, state.width, state.height);

  // An image without samples has nothing to decode or filter.
  if (state.width == 0 || state.height == 0) {
    write_decoded_image(state, out, true);
    return;
  }

  check_decompress_memory(state, PostFilter::deblock, state.grayscale == 0);
  ImageBuffers buffers;
  decode_payload(state, buffers, in);
  deblock_planes(state);
  write_decoded_image(state, out, true);
}

void run_rux(int argc, const char* const* argv) {
  const RuxOptions options = parse_rux_options(argc, argv);
  RunFiles files = open_run_files(options.input_path, options.output_path);
  if (options.command == Command::compress) {
    compress(options, files);
  } else {
    decompress_rux(files.input.get(), files.output.get());
  }
  close_run_files(files);
}

}  // namespace rux
