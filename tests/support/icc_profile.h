// Small display profiles made in code, shaped as scanner software and
// ImageMagick attach them to TIFF pages: a gray profile with a tone curve,
// and a matrix/TRC RGB profile.
#ifndef RAVELPAX_TESTS_ICC_PROFILE_H
#define RAVELPAX_TESTS_ICC_PROFILE_H

#include <cstdint>
#include <vector>

namespace rpxtest {

// A monochrome display profile: the D50 white and a gamma of 2.2.
std::vector<uint8_t> icc_gray_profile();

// An RGB display profile: sRGB primaries adapted to D50 and a gamma of 2.2
// for every channel.
std::vector<uint8_t> icc_rgb_profile();

}  // namespace rpxtest

#endif
