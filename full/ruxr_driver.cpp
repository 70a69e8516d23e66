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

namespace rux {

namespace {

void compress(const RuxrOptions& o, RunFiles& files) {
  CodecState state;
  state.full_chroma = o.full_chroma;
  state.detail_mode = o.plc_strength != 0 ? 4 : 0;

  const InputImage input = o.raw_input ? read_raw_image(files.input.get(), o.raw_width, o.raw_height, o.raw_grayscale)
                                       : read_pnm_image(files.input.get(), o.full_chroma);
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

void decompress(const RuxrOptions& o, RunFiles& files) {
  CodecState state;
  std::FILE* in = files.input.get();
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
    write_decoded_image(state, files.output.get(), o.image_file_output);
    return;
  }

  ImageBuffers buffers;
  allocate_image_buffers(state, buffers);
  auto pass = make_coding_pass();
  reset_models(pass->models);
  start_decoder(pass->dec, in);
  decode_luma(state, *pass);
  if (state.grayscale == 0) decode_chroma(state, *pass);

  state.luma_qindex = state.quality_offset;
  if (state.optimised == 1) {
    restore_planes(state);
  } else if (o.alternate_decoder) {
    alternate_filter_planes(state);
  } else {
    deblock_planes(state);
  }
  undo_luma_orientation(state);
  undo_chroma_orientation(state);
  write_decoded_image(state, files.output.get(), o.image_file_output);
}

}  // namespace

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
    decompress(options, files);
  }
  close_run_files(files);
}

}  // namespace rux
