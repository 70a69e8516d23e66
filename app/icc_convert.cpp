/*
 * Converts an image's samples to sRGB through lcms2 when its embedded profile calls for it. The
 * lcms2 objects are held in small structs that release them on scope exit; locals are destroyed in
 * reverse order, so the context, declared first, outlives the profiles and transform made in it.
 * An unusable profile is reported as text and leaves the samples untouched, while failures to
 * create the context, tone curve or output profile throw std::bad_alloc. Converted rows go to a
 * second buffer that is swapped in only when all of them are done.
 */
#include "app/icc_convert.h"

#include <lcms2.h>

#include <memory>

namespace rux {

namespace {

// One lcms2 context per conversion, so that conversions on several threads
// share nothing.
struct Context {
  // Null when creation fails, so users test it before making anything in it.
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  ~Context() {
    if (context != nullptr) cmsDeleteContext(context);
  }
};
struct Profile {
  cmsHPROFILE profile = nullptr;
  ~Profile() {
    if (profile != nullptr) cmsCloseProfile(profile);
  }
};
struct Transform {
  cmsHTRANSFORM transform = nullptr;
  ~Transform() {
    if (transform != nullptr) cmsDeleteTransform(transform);
  }
};
struct Curve {
  cmsToneCurve* curve = nullptr;
  ~Curve() {
    if (curve != nullptr) cmsFreeToneCurve(curve);
  }
};

// Drops lcms2's own error text; the callers recognise failure by null handles instead.
void ignore_lcms_errors(cmsContext, cmsUInt32Number, const char*) {}

std::string description_of(cmsHPROFILE profile) {
  // Descriptions longer than 255 characters are cut to fit, leaving room for the terminator.
  char text[256] = {0};
  const cmsUInt32Number n = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
  return n > 0 ? std::string(text) : std::string();
}

// Any channel count other than 1, 2 or 3 is treated as RGBA.
cmsUInt32Number lcms_format(int channels, int depth) {
  const bool wide = depth == 16;
  switch (channels) {
    case 1:
      return wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
    case 2:
      return wide ? TYPE_GRAYA_16 : TYPE_GRAYA_8;
    case 3:
      return wide ? TYPE_RGB_16 : TYPE_RGB_8;
    default:
      return wide ? TYPE_RGBA_16 : TYPE_RGBA_8;
  }
}

}  // namespace

std::string icc_profile_name(const std::vector<uint8_t>& data) {
  Context c;
  if (c.context == nullptr) return "";
  cmsSetLogErrorHandlerTHR(c.context, ignore_lcms_errors);
  Profile p;
  p.profile = cmsOpenProfileFromMemTHR(c.context, data.data(), cmsUInt32Number(data.size()));
  return p.profile != nullptr ? description_of(p.profile) : "";
}

IccResult convert_to_srgb(PixelImage& image) {
  IccResult result;
  if (image.icc_profile.empty()) return result;
  Context c;
  if (c.context == nullptr) throw std::bad_alloc();
  cmsSetLogErrorHandlerTHR(c.context, ignore_lcms_errors);
  Profile in;
  in.profile = cmsOpenProfileFromMemTHR(c.context, image.icc_profile.data(), cmsUInt32Number(image.icc_profile.size()));
  if (in.profile == nullptr) {
    result.problem = "the embedded ICC profile cannot be read";
    return result;
  }
  result.profile_name = description_of(in.profile);
  const bool grey = image.channels <= 2;
  // Kept as a number: a damaged profile may name a colour space outside the enum.
  const uint32_t space = uint32_t(cmsGetColorSpace(in.profile));
  if (space != uint32_t(grey ? cmsSigGrayData : cmsSigRgbData)) {
    result.problem = std::string("the embedded ICC profile is not for ") + (grey ? "grey" : "RGB") + " images";
    return result;
  }
  // The match is on the description text, not on the profile's curves or primaries. Grey images
  // skip this test and are converted even if the name contains "sRGB".
  if (!grey && result.profile_name.find("sRGB") != std::string::npos) return result;  // already sRGB

  Profile out;
  Curve srgb_curve;
  if (grey) {
    // The sRGB tone curve: type 4 parametric, as the sRGB profile has it.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    // Type 4 gives (a*x + b)^g from x = d upwards and c*x below it, with the parameters in the
    // order g, a, b, c, d. An input of 0.5 becomes ((0.5 + 0.055) / 1.055)^2.4, about 0.214.
    srgb_curve.curve = cmsBuildParametricToneCurve(c.context, 4, params);
    if (srgb_curve.curve == nullptr) throw std::bad_alloc();
    out.profile = cmsCreateGrayProfileTHR(c.context, cmsD50_xyY(), srgb_curve.curve);
  } else {
    out.profile = cmsCreate_sRGBProfileTHR(c.context);
  }
  if (out.profile == nullptr) throw std::bad_alloc();
  const cmsUInt32Number format = lcms_format(image.channels, image.depth);
  const bool alpha = image.channels == 2 || image.channels == 4;
  Transform t;
  // Input and output share one format, so the converted buffer has the same size and layout.
  // Without the copy flag lcms2 would skip the alpha samples, leaving the zeros of the new buffer,
  // which means fully transparent.
  t.transform = cmsCreateTransformTHR(c.context, in.profile, format, out.profile, format, INTENT_PERCEPTUAL,
                                      alpha ? cmsFLAGS_COPY_ALPHA : 0);
  if (t.transform == nullptr) {
    result.problem = "the embedded ICC profile cannot be used for a conversion";
    return result;
  }
  const cmsUInt32Number width = image.width;
  // Counted in samples, not bytes, so the same offset works for the 8-bit and the 16-bit pointers;
  // cmsDoTransform itself takes a count of pixels, hence width.
  const size_t row = size_t(image.width) * size_t(image.channels);
  if (image.depth == 16) {
    std::vector<uint16_t> converted(image.samples16.size());
    for (uint32_t y = 0; y < image.height; ++y)
      cmsDoTransform(t.transform, image.samples16.data() + y * row, converted.data() + y * row, width);
    image.samples16.swap(converted);
  } else {
    std::vector<uint8_t> converted(image.samples8.size());
    for (uint32_t y = 0; y < image.height; ++y)
      cmsDoTransform(t.transform, image.samples8.data() + y * row, converted.data() + y * row, width);
    image.samples8.swap(converted);
  }
  result.converted = true;
  return result;
}

}  // namespace rux
