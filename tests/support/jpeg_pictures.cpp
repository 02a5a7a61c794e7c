#include "support/jpeg_pictures.h"

// clang-format off: jpeglib.h needs the standard types first.
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace rerovo_vuz::test {
namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kExtension = 0xF0;
constexpr std::size_t kScanDataBytes = 10;
constexpr std::size_t kLongestSegment = 0xFFFF;

/// Where the `index`-th segment (from 0) whose marker `wanted` accepts starts, and where the bytes that its length
/// counts end: for a scan, those of its header. Entropy-coded
/// data stuffs a zero after each 0xFF of its own, and neither the headers nor the tables that libjpeg writes at its
/// default quality hold a 0xFF, so each 0xFF and the byte after it are a marker.
template <typename Wanted>
std::pair<std::size_t, std::size_t> segment(const std::vector<std::uint8_t>& jpeg, Wanted wanted, int index)
{
    for (std::size_t at = 0; at + 4 <= jpeg.size(); ++at) {
        if (jpeg[at] != kMarkerPrefix || !wanted(jpeg[at + 1]) || index-- > 0)
            continue;
        return {at, at + 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3])};
    }
    throw std::invalid_argument("a picture without that segment");
}

/// A copy of the header of scan `scan`, with 10 bytes of data: 20 bytes. Every copy is one more pass over what that
/// scan has already refined.
std::vector<std::uint8_t> scanCopy(const std::vector<std::uint8_t>& jpeg, int scan)
{
    const auto [header, end] = segment(jpeg, [](std::uint8_t code) { return code == kStartOfScan; }, scan);
    std::vector<std::uint8_t> copy(jpeg.begin() + header, jpeg.begin() + end);
    copy.resize(copy.size() + kScanDataBytes, 0);
    return copy;
}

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
    const std::vector<std::uint8_t> copy = scanCopy(jpeg, scan);
    std::vector<std::uint8_t> repeated(jpeg.begin(), jpeg.end() - 2);
    for (int count = 0; count < repeats; ++count)
        repeated.insert(repeated.end(), copy.begin(), copy.end());
    repeated.insert(repeated.end(), jpeg.end() - 2, jpeg.end());
    return repeated;
}

std::vector<std::uint8_t> withScansInSegments(std::vector<std::uint8_t> jpeg, int scan, int repeats)
{
    const std::vector<std::uint8_t> copy = scanCopy(jpeg, scan);
    const int copiesPerSegment = static_cast<int>((kLongestSegment - 2) / copy.size());
    std::vector<std::uint8_t> hidden(jpeg.begin(), jpeg.end() - 2);
    for (int done = 0; done < repeats; done += copiesPerSegment) {
        const int copies = std::min(copiesPerSegment, repeats - done);
        const std::size_t length = 2 + copies * copy.size();
        hidden.insert(hidden.end(), {kMarkerPrefix, kExtension, static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length)});
        for (int count = 0; count < copies; ++count)
            hidden.insert(hidden.end(), copy.begin(), copy.end());
    }
    hidden.insert(hidden.end(), jpeg.end() - 2, jpeg.end());
    return hidden;
}

std::vector<std::uint8_t> withRepeatedFrameHeader(std::vector<std::uint8_t> jpeg, int repeats)
{
    const auto [header, end] = segment(jpeg, [](std::uint8_t code) { return code == 0xC0 || code == 0xC2; }, 0);
    const std::vector<std::uint8_t> copy(jpeg.begin() + header, jpeg.begin() + end);
    std::vector<std::uint8_t> repeated(jpeg.begin(), jpeg.begin() + end);
    for (int count = 0; count < repeats; ++count)
        repeated.insert(repeated.end(), copy.begin(), copy.end());
    repeated.insert(repeated.end(), jpeg.begin() + end, jpeg.end());
    return repeated;
}

} // namespace rerovo_vuz::test
