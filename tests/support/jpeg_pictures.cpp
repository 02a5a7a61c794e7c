#include "support/jpeg_pictures.h"

// clang-format off: jpeglib.h needs the standard types first.
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace rerovo_vuz::test {
namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::size_t kScanDataBytes = 10;

} // namespace

std::vector<std::uint8_t> libjpegPicture(int width, int height, int components, bool progressive)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_YCbCr : JCS_UNKNOWN;
    jpeg_set_defaults(&info);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);

    std::vector<JSAMPLE> row(std::size_t(width) * components);
    for (std::size_t sample = 0; sample < row.size(); ++sample)
        row[sample] = static_cast<JSAMPLE>(16 + 200 * (sample / components) / width);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> jpeg(bytes, bytes + size);
    jpeg_destroy_compress(&info);
    std::free(bytes);
    return jpeg;
}

std::vector<std::uint8_t> withRepeatedScans(std::vector<std::uint8_t> jpeg, int scan, int repeats)
{
    // Entropy-coded data stuffs a zero after each 0xFF of its own, and neither the headers nor the tables that libjpeg
    // writes at its default quality hold a 0xFF.
    const std::uint8_t startOfScan[] = {kMarkerPrefix, kStartOfScan};
    const auto findScan = [&](auto from) {
        return std::search(from, jpeg.end(), std::begin(startOfScan), std::end(startOfScan));
    };
    auto header = findScan(jpeg.begin());
    for (int skipped = 0; skipped < scan && header != jpeg.end(); ++skipped)
        header = findScan(header + 2);
    if (jpeg.end() - header < 4)
        throw std::invalid_argument("a picture without that scan");
    const std::size_t headerBytes = 2 + (std::size_t{header[2]} << 8 | header[3]);
    std::vector<std::uint8_t> copy(header, header + headerBytes);
    copy.resize(headerBytes + kScanDataBytes, 0);

    std::vector<std::uint8_t> repeated(jpeg.begin(), jpeg.end() - 2);
    for (int count = 0; count < repeats; ++count)
        repeated.insert(repeated.end(), copy.begin(), copy.end());
    repeated.insert(repeated.end(), jpeg.end() - 2, jpeg.end());
    return repeated;
}

} // namespace rerovo_vuz::test
