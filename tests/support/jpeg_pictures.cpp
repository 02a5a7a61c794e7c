#include "support/jpeg_pictures.h"

// clang-format off: jpeglib.h needs the standard types first.
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace rerovo_vuz::test {
namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kExtension = 0xF0;
constexpr std::size_t kScanDataBytes = 10;
constexpr std::size_t kLongestSegment = 0xFFFF;
constexpr std::uint8_t kApplication1 = 0xE1;
constexpr std::uint8_t kFirstRestart = 0xD0;

/// Each band of coefficients of each component comes in three scans, a bit more precise each time, after the DC
/// coefficients of all three components in three more: thirty in all.
std::vector<jpeg_scan_info> thirtyScans()
{
    constexpr int kBits = 2;
    struct Band {
        int component;
        int first;
        int last;
    };
    constexpr std::array<Band, 9> kBands{
        {{0, 1, 2}, {0, 3, 5}, {0, 6, 9}, {0, 10, 20}, {0, 21, 63}, {1, 1, 9}, {1, 10, 63}, {2, 1, 9}, {2, 10, 63}}};
    std::vector<jpeg_scan_info> scans;
    for (int high = 0, low = kBits; low >= 0; high = low, --low) {
        scans.push_back({3, {0, 1, 2, 0}, 0, 0, high, low});
        for (const Band& band : kBands)
            scans.push_back({1, {band.component, 0, 0, 0}, band.first, band.last, high, low});
    }
    return scans;
}

void putLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size)
{
    for (int index = 0; index < size; ++index)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
}

/// An Exif segment's start: its name, and a little-endian TIFF header whose first directory follows it.
std::vector<std::uint8_t> exifStart()
{
    constexpr std::string_view kStart("Exif\0\0II*\0\x08\0\0\0", 14);
    return {kStart.begin(), kStart.end()};
}

/// Where the `index`-th segment (from 0) whose marker `wanted` accepts starts, and where the bytes that its length
/// counts end: for a scan, those of its header. Entropy-coded
/// data stuffs a zero after each 0xFF of its own, and neither the headers nor the tables that libjpeg writes at its
/// default quality hold a 0xFF, so each 0xFF and the byte after it are a marker.
template <typename Wanted>
std::pair<std::size_t, std::size_t> findSegment(const std::vector<std::uint8_t>& jpeg, Wanted wanted, int index)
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
    const auto [header, end] = findSegment(jpeg, [](std::uint8_t code) { return code == kStartOfScan; }, scan);
    std::vector<std::uint8_t> copy(jpeg.begin() + header, jpeg.begin() + end);
    copy.resize(copy.size() + kScanDataBytes, 0);
    return copy;
}

/// libjpeg's encoder over the rows that `rowAt` gives, with its defaults for `space` and what `configure` sets.
std::vector<std::uint8_t> compressed(int width, int height, int components, J_COLOR_SPACE space,
                                     const std::function<void(jpeg_compress_struct&)>& configure,
                                     const std::function<const JSAMPLE*(int)>& rowAt)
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
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    configure(info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {const_cast<JSAMPLE*>(rowAt(static_cast<int>(info.next_scanline)))};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> jpeg(bytes, bytes + size);
    jpeg_destroy_compress(&info);
    std::free(bytes);
    return jpeg;
}

} // namespace

std::vector<std::uint8_t> libjpegPicture(int width, int height, int components, bool progressive)
{
    std::vector<JSAMPLE> row(std::size_t(width) * components);
    for (std::size_t sample = 0; sample < row.size(); ++sample)
        row[sample] = static_cast<JSAMPLE>(16 + 200 * (sample / components) / width);
    const J_COLOR_SPACE space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_YCbCr : JCS_UNKNOWN;
    return compressed(
        width, height, components, space,
        [&](jpeg_compress_struct& info) {
            if (progressive)
                jpeg_simple_progression(&info);
        },
        [&](int) { return row.data(); });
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
    const auto [header, end] = findSegment(jpeg, [](std::uint8_t code) { return code == 0xC0 || code == 0xC2; }, 0);
    const std::vector<std::uint8_t> copy(jpeg.begin() + header, jpeg.begin() + end);
    std::vector<std::uint8_t> repeated(jpeg.begin(), jpeg.begin() + end);
    for (int count = 0; count < repeats; ++count)
        repeated.insert(repeated.end(), copy.begin(), copy.end());
    repeated.insert(repeated.end(), jpeg.begin() + end, jpeg.end());
    return repeated;
}

std::vector<std::uint8_t> detailedPicture(const DetailedPicture& recipe)
{
    using Colour = DetailedPicture::Colour;
    // Smooth shapes with noise on them, as a camera's picture has.
    cv::Mat picture(recipe.height, recipe.width, CV_8UC3);
    cv::RNG noise(recipe.width + recipe.height);
    for (int y = 0; y < recipe.height; ++y) {
        for (int x = 0; x < recipe.width; ++x) {
            const int smooth = 128 + static_cast<int>(100 * std::sin(x / 37.0) * std::cos(y / 23.0));
            picture.at<cv::Vec3b>(y, x) = {cv::saturate_cast<std::uint8_t>(smooth + noise.uniform(-24, 24)),
                                           cv::saturate_cast<std::uint8_t>(128 + noise.uniform(-30, 30)),
                                           cv::saturate_cast<std::uint8_t>(128 + (x - y) % 60)};
        }
    }
    const bool grey = recipe.colour == Colour::kGrey;
    cv::Mat luma;
    if (grey)
        cv::extractChannel(picture, luma, 0);
    std::vector<jpeg_scan_info> scans = recipe.thirtyScans ? thirtyScans() : std::vector<jpeg_scan_info>{};
    for (const Scan& scan : recipe.scans) {
        scans.push_back({scan.components,
                         {scan.indices[0], scan.indices[1], scan.indices[2], scan.indices[3]},
                         scan.first,
                         scan.last,
                         scan.high,
                         scan.low});
    }
    const J_COLOR_SPACE space = grey ? JCS_GRAYSCALE : recipe.colour == Colour::kRgb ? JCS_RGB : JCS_YCbCr;
    return compressed(
        recipe.width, recipe.height, grey ? 1 : 3, space,
        [&](jpeg_compress_struct& info) {
            jpeg_set_colorspace(&info, space);
            if (recipe.colour == Colour::kAdobeYCbCr) {
                info.write_JFIF_header = FALSE;
                info.write_Adobe_marker = TRUE;
            }
            jpeg_set_quality(&info, recipe.quality, TRUE);
            if (space == JCS_YCbCr) {
                constexpr std::array<std::pair<int, int>, 5> kLumaSampling{{{2, 2}, {2, 1}, {1, 1}, {1, 2}, {4, 1}}};
                const auto [across, down] = kLumaSampling[static_cast<std::size_t>(recipe.chroma)];
                info.comp_info[0].h_samp_factor = recipe.lumaAcross != 0 ? recipe.lumaAcross : across;
                info.comp_info[0].v_samp_factor = recipe.lumaDown != 0 ? recipe.lumaDown : down;
            }
            for (std::size_t component = 0; component < recipe.sampling.size(); ++component) {
                info.comp_info[component].h_samp_factor = recipe.sampling[component].first;
                info.comp_info[component].v_samp_factor = recipe.sampling[component].second;
            }
            info.arith_code = recipe.arithmetic ? TRUE : FALSE;
            info.optimize_coding = recipe.optimised ? TRUE : FALSE;
            info.restart_in_rows = recipe.restartRows;
            info.restart_interval = static_cast<unsigned int>(recipe.restartUnits);
            if (recipe.progressive)
                jpeg_simple_progression(&info);
            if (!scans.empty()) {
                info.scan_info = scans.data();
                info.num_scans = static_cast<int>(scans.size());
            }
        },
        [&](int y) { return grey ? luma.ptr(y) : picture.ptr(y); });
}

std::vector<Scan> scanPerComponent(int components)
{
    std::vector<Scan> scans;
    for (int component = 0; component < components; ++component)
        scans.push_back({1, {component}});
    return scans;
}

std::vector<Scan> successiveRefinements(int components)
{
    constexpr int kCoarsest = 10;
    std::vector<Scan> scans;
    for (int component = 0; component < components; ++component) {
        for (const auto& [first, last] : {std::pair{0, 0}, std::pair{1, 63}}) {
            scans.push_back({1, {component}, first, last, 0, kCoarsest});
            for (int low = kCoarsest - 1; low >= 0; --low)
                scans.push_back({1, {component}, first, last, low + 1, low});
        }
    }
    return scans;
}

std::vector<std::uint8_t> progressiveTranscode(std::span<const std::uint8_t> jpeg)
{
    jpeg_decompress_struct source{};
    jpeg_compress_struct target{};
    jpeg_error_mgr errors{};
    source.err = jpeg_std_error(&errors);
    target.err = &errors;
    jpeg_create_decompress(&source);
    jpeg_create_compress(&target);
    jpeg_mem_src(&source, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&source, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&target, &bytes, &size);
    jpeg_copy_critical_parameters(&source, &target);
    jpeg_simple_progression(&target);
    jpeg_write_coefficients(&target, coefficients);
    jpeg_finish_compress(&target);
    jpeg_finish_decompress(&source);
    std::vector<std::uint8_t> transcoded(bytes, bytes + size);
    jpeg_destroy_compress(&target);
    jpeg_destroy_decompress(&source);
    std::free(bytes);
    return transcoded;
}

std::vector<std::uint8_t> withSegments(std::vector<std::uint8_t> jpeg, std::span<const std::uint8_t> segments)
{
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    return jpeg;
}

std::vector<std::uint8_t> segment(std::uint8_t marker, std::span<const std::uint8_t> body)
{
    const std::size_t length = body.size() + 2;
    std::vector<std::uint8_t> bytes{kMarkerPrefix, marker, static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length)};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::vector<std::uint8_t> selfReferringExif(int entries)
{
    constexpr std::uint32_t kFirstDirectory = 8;
    constexpr std::uint16_t kExifDirectoryTag = 0x8769;
    constexpr std::uint16_t kLongType = 4;
    std::vector<std::uint8_t> body = exifStart();
    putLittleEndian(body, static_cast<std::uint32_t>(entries), 2);
    for (int entry = 0; entry < entries; ++entry) {
        putLittleEndian(body, kExifDirectoryTag, 2);
        putLittleEndian(body, kLongType, 2);
        putLittleEndian(body, 1, 4);
        putLittleEndian(body, kFirstDirectory, 4);
    }
    putLittleEndian(body, 0, 4);
    return segment(kApplication1, body);
}

std::vector<std::uint8_t> exifWithThumbnail(std::span<const std::uint8_t> thumbnail)
{
    constexpr std::uint32_t kSecondDirectory = 14;
    constexpr std::uint32_t kThumbnailAt = kSecondDirectory + 2 + 2 * 12 + 4;
    constexpr std::uint16_t kThumbnailOffsetTag = 0x0201;
    constexpr std::uint16_t kThumbnailLengthTag = 0x0202;
    constexpr std::uint16_t kLongType = 4;
    std::vector<std::uint8_t> body = exifStart();
    // The first directory is empty, and the second describes the thumbnail.
    putLittleEndian(body, 0, 2);
    putLittleEndian(body, kSecondDirectory, 4);
    putLittleEndian(body, 2, 2);
    for (const auto& [tag, value] : {std::pair{kThumbnailOffsetTag, kThumbnailAt},
                                     std::pair{kThumbnailLengthTag, static_cast<std::uint32_t>(thumbnail.size())}}) {
        putLittleEndian(body, tag, 2);
        putLittleEndian(body, kLongType, 2);
        putLittleEndian(body, 1, 4);
        putLittleEndian(body, value, 4);
    }
    putLittleEndian(body, 0, 4);
    body.insert(body.end(), thumbnail.begin(), thumbnail.end());
    return segment(kApplication1, body);
}

std::vector<std::uint8_t> withDeclaredSize(std::vector<std::uint8_t> jpeg, int width, int height)
{
    const auto [header, end] = findSegment(jpeg, [](std::uint8_t code) { return code >= 0xC0 && code <= 0xC2; }, 0);
    jpeg[header + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[header + 6] = static_cast<std::uint8_t>(height);
    jpeg[header + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[header + 8] = static_cast<std::uint8_t>(width);
    return jpeg;
}

std::vector<std::uint8_t> restartMarkers(std::size_t count)
{
    std::vector<std::uint8_t> markers(count);
    for (std::size_t at = 0; at < count; ++at)
        markers[at] = at % 2 == 0 ? kMarkerPrefix : static_cast<std::uint8_t>(kFirstRestart + at / 2 % 8);
    return markers;
}

std::vector<std::uint8_t> stuffedZeros(std::size_t count)
{
    std::vector<std::uint8_t> zeros(count, 0);
    for (std::size_t at = 0; at < count; at += 2)
        zeros[at] = kMarkerPrefix;
    return zeros;
}

std::vector<std::uint8_t> withJunkBeforeTheEnd(std::vector<std::uint8_t> jpeg, std::span<const std::uint8_t> junk)
{
    jpeg.insert(jpeg.end() - 2, junk.begin(), junk.end());
    return jpeg;
}

std::vector<std::uint8_t> withJunkBeforeScan(std::vector<std::uint8_t> jpeg, int scan,
                                             std::span<const std::uint8_t> junk)
{
    const std::size_t header = findSegment(jpeg, [](std::uint8_t code) { return code == kStartOfScan; }, scan).first;
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(header), junk.begin(), junk.end());
    return jpeg;
}

std::vector<std::uint8_t> withFillInTheLastRow(std::vector<std::uint8_t> jpeg, int unitsPerRow, std::size_t count)
{
    // The restart markers from the end backwards: one after every unit but the last.
    std::vector<std::size_t> markers;
    for (std::size_t at = jpeg.size() - 2; at-- > 0 && std::ssize(markers) < unitsPerRow - 1;) {
        if (jpeg[at] == kMarkerPrefix && jpeg[at + 1] >= kFirstRestart && jpeg[at + 1] < kFirstRestart + 8)
            markers.push_back(at);
    }
    const std::size_t each = count / std::max<std::size_t>(markers.size(), 1);
    // Backwards, so that each place found stays where it was.
    for (const std::size_t at : markers)
        jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), each, kMarkerPrefix);
    return jpeg;
}

DecodedPlanes decodedByLibjpeg(std::span<const std::uint8_t> jpeg)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    const bool rgb = info.jpeg_color_space == JCS_RGB;
    info.out_color_space = rgb ? JCS_RGB : JCS_YCbCr;
    jpeg_start_decompress(&info);
    DecodedPlanes decoded{static_cast<int>(info.output_width), static_cast<int>(info.output_height), rgb};
    const std::size_t width = info.output_width;
    for (auto& plane : decoded.planes)
        plane.resize(width * info.output_height);
    std::vector<JSAMPLE> row(width * 3);
    while (info.output_scanline < info.output_height) {
        const std::size_t y = info.output_scanline;
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t plane = 0; plane < 3; ++plane)
                decoded.planes[plane][y * width + x] = row[3 * x + plane];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return decoded;
}

std::vector<std::uint8_t> withLastScanCutShort(std::vector<std::uint8_t> jpeg)
{
    std::size_t last = 0;
    for (std::size_t at = 0; at + 1 < jpeg.size(); ++at) {
        if (jpeg[at] == kMarkerPrefix && jpeg[at + 1] == kStartOfScan)
            last = at;
    }
    const std::size_t data = last + 2 + (std::size_t{jpeg[last + 2]} << 8 | jpeg[last + 3]);
    const std::size_t end = jpeg.size() - 2;
    jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(data + (end - data) / 2), jpeg.begin() + end);
    return jpeg;
}

} // namespace rerovo_vuz::test
