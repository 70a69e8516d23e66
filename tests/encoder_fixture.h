// Shared by the encoder suites: small PNM crops turned into padded source
// planes, the encoder run in a chosen configuration into a byte buffer, and
// the decoding loops run on those bytes, so that the encoder's planes can be
// compared with the decoder's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/encode/chroma_encoder.h"
#include "core/encode/encoder_tools.h"
#include "core/encode/luma_encoder.h"
#include "core/entropy/arith_coder.h"
#include "core/entropy/byte_sink.h"
#include "core/entropy/models.h"
#include "core/state/codec_state.h"
#include "core/state/stream_header.h"
#include "core/syntax/chroma_decode.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/luma_decode.h"
#include "core/transform/quantiser.h"

namespace rux::testing {

struct Image {
  int width = 0, height = 0, channels = 1;
  std::vector<uint8_t> pixels;  // interleaved
};

inline Image read_pnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) throw std::runtime_error(path);
  Image img;
  img.channels = data[1] == '6' ? 3 : 1;
  size_t i = 2;
  int values[3];
  for (int& v : values) {
    while (i < data.size() && (isspace(static_cast<unsigned char>(data[i])) || data[i] == '#')) {
      if (data[i] == '#') {
        while (i < data.size() && data[i] != '\n') ++i;
      }
      ++i;
    }
    v = 0;
    while (i < data.size() && isdigit(static_cast<unsigned char>(data[i]))) v = 10 * v + (data[i++] - '0');
  }
  ++i;
  img.width = values[0];
  img.height = values[1];
  img.pixels.assign(data.begin() + static_cast<long>(i), data.end());
  img.pixels.resize(size_t(img.width) * img.height * img.channels);
  return img;
}

inline std::string fixture_path(const std::string& name) {
  return std::string(RUX_SOURCE_DIR) + "/tests/data/encoder/" + name;
}

// Copies a w x h plane into a stride x rows region and pads it by repeating
// the last column and then the last row.
inline void pad_plane(const uint8_t* image, int w, int h, uint8_t* out, int stride, int rows) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src = image + std::min(r, h - 1) * w;
    for (int c = 0; c < stride; ++c) out[r * stride + c] = src[std::min(c, w - 1)];
  }
}

// The encoder configurations of the full program, and the basic program:
// the low-contrast strength and the tools.
struct EncoderConfig {
  const char* name;
  int32_t plc_strength;
  EncoderTools tools;
  SyntaxVariant variant;
};
inline constexpr EncoderConfig config_plain{"plain", 32000, plain_tools(), SyntaxVariant::full};
inline constexpr EncoderConfig config_trial{"trial", 0, trial_tools(), SyntaxVariant::full};
inline constexpr EncoderConfig config_visual{"visual", 32000, visual_tools(), SyntaxVariant::full};
inline constexpr EncoderConfig config_mse{"mse", 0, mse_tools(), SyntaxVariant::full};
inline constexpr EncoderConfig config_basic{"basic", 32000, plain_tools(), SyntaxVariant::basic};

struct Settings {
  int32_t quality_offset = 60;
  int32_t chroma_qindex = 56;
  int32_t edge_priority = 43;
  int32_t full_chroma = 0;
  bool grayscale = false;  // code the luma plane only
};

// One image set up for coding: state, buffers and the padded source planes.
struct CodecImage {
  CodecState state;
  ImageBuffers buffers;
  std::vector<uint8_t> source;
};

// Sets up `img` as the drivers do. A colour image supplies its G, B and R
// samples as Y, Cb and Cr (real photographic planes; the colour matrix is
// not what is under test); subsampled chroma averages 2x2 samples.
inline void set_up(CodecImage& ci, const Image& img, const EncoderConfig& config, const Settings& s) {
  CodecState& st = ci.state;
  st = CodecState{};
  st.variant = config.variant;
  st.grayscale = (img.channels == 1 || s.grayscale) ? 1 : 0;
  st.full_chroma = s.full_chroma;
  st.quality_offset = s.quality_offset;
  use_encoder_tools(st, config.tools);
  st.chroma_qindex = s.chroma_qindex;
  st.plc_strength = config.plc_strength;
  st.edge_priority = s.edge_priority;
  st.width = img.width;
  st.height = img.height;
  st.luma_width = (img.width + 15) / 16 * 16;
  st.luma_height = (img.height + 15) / 16 * 16;
  st.chroma_width = s.full_chroma ? st.luma_width : st.luma_width / 2;
  st.chroma_height = s.full_chroma ? st.luma_height : st.luma_height / 2;
  set_weighted_quantiser(st, s.quality_offset);
  allocate_image_buffers(st, ci.buffers);

  const int w = img.width, h = img.height, n = img.channels;
  const size_t luma = size_t(st.luma_width) * st.luma_height;
  ci.source.assign(3 * luma, 0);
  std::vector<uint8_t> plane(size_t(w) * h);
  auto channel = [&](int c) {
    for (int i = 0; i < w * h; ++i) plane[i] = img.pixels[size_t(i) * n + (n == 3 ? c : 0)];
  };
  channel(1);
  pad_plane(plane.data(), w, h, ci.source.data(), st.luma_width, st.luma_height);
  if (n == 3) {
    const size_t chroma = size_t(st.chroma_width) * st.chroma_height;
    uint8_t* cb = ci.source.data() + luma;
    uint8_t* cr = cb + chroma;
    for (int k = 0; k < 2; ++k) {
      channel(k == 0 ? 2 : 0);
      uint8_t* out = k == 0 ? cb : cr;
      if (s.full_chroma) {
        pad_plane(plane.data(), w, h, out, st.chroma_width, st.chroma_height);
      } else {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::vector<uint8_t> half(size_t(cw) * ch);
        for (int r = 0; r < ch; ++r) {
          for (int c = 0; c < cw; ++c) {
            int sum = 0;
            for (int d = 0; d < 4; ++d) {
              sum += plane[std::min(2 * r + d / 2, h - 1) * w + std::min(2 * c + d % 2, w - 1)];
            }
            half[r * cw + c] = static_cast<uint8_t>((sum + 2) / 4);
          }
        }
        pad_plane(half.data(), cw, ch, out, st.chroma_width, st.chroma_height);
      }
    }
  }
}

// Encodes the set-up image (luma, then chroma unless grey), payload only.
inline std::vector<uint8_t> encode_payload(CodecImage& ci) {
  std::vector<uint8_t> payload;
  ByteSink sink = vector_sink(payload);
  auto pass = make_coding_pass();
  if (ci.state.variant == SyntaxVariant::basic) {
    reset_models_basic(pass->models);
  } else {
    reset_models(pass->models);
  }
  start_encoder(pass->enc);
  encode_luma_plane(ci.state, *pass, ci.source.data(), sink);
  if (ci.state.grayscale == 0) encode_chroma_plane(ci.state, *pass, ci.source.data(), sink);
  finish_encoder(pass->enc, sink);
  return payload;
}

// Decodes a payload written for `encoded` into fresh buffers, with the
// header fields that its tools set. The planes are left as the decoder
// leaves them (not cleared), holding 0xa5 bytes beforehand: the decoder must
// write every sample before it reads it, or the planes would differ from
// the encoder's.
inline void decode_payload(const CodecImage& encoded, const std::vector<uint8_t>& payload, CodecImage& decoded) {
  decoded.state = encoded.state;
  decoded.buffers.planes.assign(3 * size_t(decoded.state.luma_width) * size_t(decoded.state.luma_height), 0xa5);
  allocate_image_buffers(decoded.state, decoded.buffers, PlaneFill::overwritten);
  auto pass = make_coding_pass();
  if (decoded.state.variant == SyntaxVariant::basic) {
    reset_models_basic(pass->models);
  } else {
    reset_models(pass->models);
  }
  start_decoder(pass->dec, payload.data(), payload.size());
  decode_luma(decoded.state, *pass);
  if (decoded.state.grayscale == 0) decode_chroma(decoded.state, *pass);
}

}  // namespace rux::testing
