// Colour management of the tools' input: the samples of an image that
// carries an ICC profile are converted to sRGB with lcms2 (perceptual
// intent, alpha carried over unchanged), so the codec, which knows only
// sRGB, sees the colours the file means.
#pragma once

#include <string>

#include "app/tool_image.h"

namespace rux {

struct IccResult {
  bool converted = false;
  std::string profile_name;  // the profile's description ("" when it has none)
  std::string problem;       // why the profile was not used, when it was not
};

// The profile's description, or "" when it cannot be read.
std::string icc_profile_name(const std::vector<uint8_t>& profile);

// Converts image's samples from image.icc_profile to sRGB (grey images to
// grey with the sRGB tone curve) in place. Nothing is done when there is no
// profile, when it already describes sRGB, or when it cannot be used (an
// unreadable profile, or one for another colour model than the image's):
// `problem` then says why.
IccResult convert_to_srgb(PixelImage& image);

}  // namespace rux
