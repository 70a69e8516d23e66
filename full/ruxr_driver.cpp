#include "full/ruxr_driver.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "core/encode/chroma_encoder.h"
#include "core/encode/luma_encoder.h"
#include "core/entropy/arith_coder.h"
#include "core/entropy/models.h"
#include "core/filter/alternate_filter.h"
#include "core/filter/deblock.h"
#include "core/filter/restore.h"
#include "core/state/error.h"
#include "core/state/stream_header.h"
#include "core/syntax/chroma_decode.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/luma_decode.h"
#include "core/transform/quantiser.h"
#include "full/image_files.h"
#include "full/orientation_search.h"
#include "full/run_files.h"
#include "full/run_memory.h"

namespace rux {

namespace {

void compress(const RuxrOptions& o, RunFiles& files) {
  CodecState state;
  state.full_chroma = o.full_chroma;
  state.detail_mode = o.plc_strength != 0 ? 4 : 0;

  InputImage input;
  if (o.raw_input) {
    check_image_dimensions(o.raw_width, o.raw_height);
    check_compress_memory(o.raw_width, o.raw_height, o.raw_grayscale, o.full_chroma, true, o.search);
    input = read_raw_image(files.input.get(), o.raw_width, o.raw_height, o.raw_grayscale);
  } else {
    const PnmHeader header = read_pnm_header(files.input.get());
    check_compress_memory(header.width, header.height, header.grayscale, o.full_chroma, false, o.search);
    input = read_pnm_samples(files.input.get(), header, o.full_chroma);
  }
  state.grayscale = input.grayscale;
  if (state.full_chroma == 1 && (o.raw_input || state.grayscale == 1)) throw Error(msg_ac_needs_ppm);

  state.show_progress = 0;
  state.start_clock = std::clock();
  if (o.search) {
    state.progress_luma_share = encoder_progress_share(o.mse_search, state.grayscale, state.full_chroma);
    if (o.show_progress) std::fputs("Initializing...\r", stderr);
  }
  set_weighted_quantiser(state, o.quality_offset);
  set_padded_dimensions(state, input.width, input.height);

  ImageBuffers buffers;
  std::FILE* out = files.output.get();
  if (o.search) {
    run_orientation_search(state, buffers, input, o, files);
    return;
  }

  std::vector<uint8_t> source = allocate_bytes(3 * size_t(state.luma_width) * size_t(state.luma_height));
  uint8_t* const candidates[1] = {source.data()};
  prepare_source_planes(input.image.data(), input.width, input.height, candidates, state.luma_width,
                        state.luma_height, 0, state.full_chroma);

  state.trial_encoding = 0;
  state.optimised = 0;
  state.mse_optimised = 0;
  state.quality_offset = o.quality_offset;
  state.luma_qindex = luma_qindex_table[o.quality_offset];
  state.chroma_qindex = o.chroma_qindex;
  state.plc_strength = o.plc_strength;
  state.edge_priority = o.edge_priority;
  allocate_image_buffers(state, buffers);

  auto pass = make_coding_pass();
  reset_models(pass->models);
  start_encoder(pass->enc);
  write_stream_header(state.detail_mode, 0, 0, 0, state.grayscale, state.quality_offset, state.full_chroma,
                      state.chroma_qindex, input.width, input.height, out);
  encode_luma_plane(state, *pass, source.data(), out);
  if (state.grayscale == 0) encode_chroma_plane(state, *pass, source.data(), out);
  if (!finish_encoder(pass->enc, out)) throw Error(msg_write_failed);
}

}  // namespace

void decode_payload(CodecState& state, ImageBuffers& buffers, std::FILE* in) {
  allocate_image_buffers(state, buffers);
  auto pass = make_coding_pass();
  if (state.variant == SyntaxVariant::basic) {
    reset_models_basic(pass->models);
  } else {
    reset_models(pass->models);
  }
  start_decoder(pass->dec, in);
  decode_luma(state, *pass);
  if (state.grayscale == 0) decode_chroma(state, *pass);
  state.luma_qindex = state.quality_offset;
}

void decompress_ruxr(const RuxrOptions& o, std::FILE* in, std::FILE* out) {
  CodecState state;
  if (read_stream_header(state, in) != 0) throw Error(msg_bad_stream);
  if (state.full_chroma == 1 && !o.image_file_output) throw Error(msg_full_chroma_raw);
  if (state.optimised == 1) {
    state.show_progress = o.show_progress ? 1 : 0;
    state.start_clock = std::clock();
    set_decoder_progress_shares(state);
  } else {
    state.show_progress = 0;
  }
  set_weighted_quantiser(state, state.quality_offset);
  set_padded_dimensions(state, state.width, state.height);

  // An image without samples has nothing to decode or filter.
  if (state.width == 0 || state.height == 0) {
    write_decoded_image(state, out, o.image_file_output);
    return;
  }

  const PostFilter filter = state.optimised == 1   ? PostFilter::restore
                            : o.alternate_decoder ? PostFilter::alternate
                                                  : PostFilter::deblock;
  check_decompress_memory(state, filter, o.image_file_output && state.grayscale == 0);
  ImageBuffers buffers;
  decode_payload(state, buffers, in);
  if (filter == PostFilter::restore) {
    restore_planes(state);
  } else if (filter == PostFilter::alternate) {
    alternate_filter_planes(state);
  } else {
    deblock_planes(state);
  }
  undo_luma_orientation(state);
  undo_chroma_orientation(state);
  write_decoded_image(state, out, o.image_file_output);
}

void set_padded_dimensions(CodecState& state, int32_t width, int32_t height) {
  state.luma_width = (width + 15) / 16 * 16;
  state.luma_height = (height + 15) / 16 * 16;
  state.chroma_width = state.full_chroma == 1 ? state.luma_width : state.luma_width / 2;
  state.chroma_height = state.full_chroma == 1 ? state.luma_height : state.luma_height / 2;
}

void run_ruxr(int argc, const char* const* argv) {
  const RuxrOptions options = parse_ruxr_options(argc, argv);
  RunFiles files = open_run_files(options.input_path, options.output_path);
  if (options.command == Command::compress) {
    compress(options, files);
  } else {
    decompress_ruxr(options, files.input.get(), files.output.get());
  }
  close_run_files(files);
}

}  // namespace rux
