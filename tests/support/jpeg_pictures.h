#pragma once

#include <cstdint>
#include <vector>

// JPEG pictures that cameras do not send, made with libjpeg's own encoder or by hand.

namespace rerovo_vuz::test {

/// A picture of `components` samples a pixel that grow from left to right: grey for one, YCbCr in 4:2:0 for three, and
/// samples of no known colour space for any other number.
std::vector<std::uint8_t> libjpegPicture(int width, int height, int components, bool progressive = false);

/// The scan of libjpeg's progressive pictures in colour that costs FFmpeg's decoder most when it repeats: the last
/// refinement of the blue chroma.
inline constexpr int kBlueRefinementScan = 8;

/// `jpeg` with `repeats` copies of the header of its scan `scan` (from 0) before its end, each with 10 bytes of data:
/// 20 bytes a scan. Every copy is one more pass over what that scan has already refined.
std::vector<std::uint8_t> withRepeatedScans(std::vector<std::uint8_t> jpeg, int scan, int repeats);

/// As withRepeatedScans, but with the copies held in extension segments, which libjpeg refuses and FFmpeg's decoder
/// does not skip by their length: it looks for markers inside, and finds the scans.
std::vector<std::uint8_t> withScansInSegments(std::vector<std::uint8_t> jpeg, int scan, int repeats);

/// `jpeg` with `repeats` more copies of its frame header right after it.
std::vector<std::uint8_t> withRepeatedFrameHeader(std::vector<std::uint8_t> jpeg, int repeats);

} // namespace rerovo_vuz::test
