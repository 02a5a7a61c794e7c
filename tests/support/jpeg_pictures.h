#pragma once

#include <cstdint>
#include <vector>

// JPEG pictures that cameras do not send, made with libjpeg's own encoder or by hand.

namespace rerovo_vuz::test {

/// A picture of `components` samples a pixel that grow from left to right: grey for one, YCbCr in 4:2:0 for three, and
/// samples of no known colour space for any other number.
std::vector<std::uint8_t> libjpegPicture(int width, int height, int components, bool progressive = false);

} // namespace rerovo_vuz::test
