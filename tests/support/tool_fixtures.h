// Small image files for the tools' tests, made with the same libraries the
// tools read them with (libpng, libjpeg, lcms2) but through their writing
// side: PNG of any colour type and bit depth with optional palette,
// transparency, ICC profile and eXIf chunk; JPEG grey, colour, CMYK or
// progressive with optional EXIF orientation; a Display P3 profile; a PNG
// header claiming any size.
#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <lcms2.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace rux_test {

// A TIFF-structured EXIF block (big-endian) holding only an orientation.
inline std::vector<uint8_t> exif_block(int orientation) {
  return {'M',  'M',  0, 42, 0, 0, 0, 8,                                 // header, first directory at 8
          0,    1,                                                       // one entry
          0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, uint8_t(orientation), 0, 0,  // orientation, SHORT, 1 value
          0,    0,    0, 0};                                             // no next directory
}

struct PngSpec {
  uint32_t width = 0, height = 0;
  int colour_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<uint8_t> trns;  // palette alpha values
  std::vector<uint8_t> icc;
  std::vector<uint8_t> exif;
};

// `samples`: one value a channel a pixel, rows packed (values up to the bit
// depth's maximum; palette indices for palette images).
inline std::string make_png(const PngSpec& spec, const std::vector<uint16_t>& samples) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("make_png failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.colour_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
  if (!spec.trns.empty()) png_set_tRNS(png, info, spec.trns.data(), int(spec.trns.size()), nullptr);
  if (!spec.icc.empty())
    png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE, spec.icc.data(), png_uint_32(spec.icc.size()));
  if (!spec.exif.empty())
    png_set_eXIf_1(png, info, png_uint_32(spec.exif.size()), const_cast<uint8_t*>(spec.exif.data()));
  png_write_info(png, info);
  if (spec.bit_depth < 8) png_set_packing(png);
  const int channels = spec.colour_type == PNG_COLOR_TYPE_GRAY || spec.colour_type == PNG_COLOR_TYPE_PALETTE ? 1
                       : spec.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA                                       ? 2
                       : spec.colour_type == PNG_COLOR_TYPE_RGB                                              ? 3
                                                                                                             : 4;
  const size_t row_values = size_t(spec.width) * size_t(channels);
  std::vector<std::vector<uint8_t>> rows(spec.height);
  std::vector<png_bytep> pointers;
  for (uint32_t y = 0; y < spec.height; ++y) {
    for (size_t i = 0; i < row_values; ++i) {
      const uint16_t v = samples[size_t(y) * row_values + i];
      if (spec.bit_depth == 16) {
        rows[y].push_back(uint8_t(v >> 8));
        rows[y].push_back(uint8_t(v));
      } else {
        rows[y].push_back(uint8_t(v));
      }
    }
    pointers.push_back(rows[y].data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An 8-bit grey or RGB PNG of packed pixels.
inline std::string make_png8(uint32_t width, uint32_t height, int channels, const std::vector<uint8_t>& pixels) {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.colour_type = channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  return make_png(spec, std::vector<uint16_t>(pixels.begin(), pixels.end()));
}

// A PNG file whose header says width x height, with a few bytes of image data.
inline std::string png_claiming(uint32_t width, uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = uint32_t(data.size());
    const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.append(reinterpret_cast<const char*>(length), 4);
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.append(reinterpret_cast<const char*>(body.data()), body.size());
    const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    const uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    out.append(reinterpret_cast<const char*>(c), 4);
  };
  chunk("IHDR", {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 24),
                 uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height), 8, 2, 0, 0, 0});
  chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  chunk("IEND", {});
  return out;
}

struct JpegSpec {
  uint32_t width = 0, height = 0;
  int components = 3;  // 1 grey, 3 RGB, 4 CMYK
  bool progressive = false;
  int quality = 95;
  int orientation = 0;  // 0: no EXIF block
  std::vector<uint8_t> icc;
};

inline std::string make_jpeg(const JpegSpec& spec, const std::vector<uint8_t>& pixels) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = spec.width;
  cinfo.image_height = spec.height;
  cinfo.input_components = spec.components;
  cinfo.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : spec.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, spec.quality, TRUE);
  if (spec.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (spec.orientation != 0) {
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> tiff = exif_block(spec.orientation);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
  }
  if (!spec.icc.empty()) jpeg_write_icc_profile(&cinfo, spec.icc.data(), unsigned(spec.icc.size()));
  const size_t row = size_t(spec.width) * size_t(spec.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = const_cast<uint8_t*>(pixels.data()) + size_t(cinfo.next_scanline) * row;
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// A Display P3 profile: P3 primaries, D65 white, the sRGB tone curve.
inline std::vector<uint8_t> display_p3_profile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  white.x = 0.3127;
  white.y = 0.3290;
  white.Y = 1.0;
  const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "Display P3 (test)");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(curve);
  return bytes;
}

// Packed RGB (channels 3) or grey pixels with smooth gradients and some
// texture, deterministic.
inline std::vector<uint8_t> test_pixels(uint32_t width, uint32_t height, int channels) {
  std::vector<uint8_t> p;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        p.push_back(uint8_t((x * (5 + 2 * c) + y * (3 + c) + ((x * y + 7 * c) % 11) * 4 + 60 * c) & 0xff));
  return p;
}

}  // namespace rux_test
