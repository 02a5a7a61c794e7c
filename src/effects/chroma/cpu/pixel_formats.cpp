/*
 * Turns a frame of a known format into RGBA rows, and separately lays a keyed row over a
 * background. One converter is chosen for the whole frame and run over bands of rows. Packed
 * formats only have their bytes moved, by offsets looked up once per band. The two YUV formats
 * differ only in where a row's chroma lies, so both hand their pointers to the same row routine.
 */
#include "effects/chroma/cpu/pixel_formats.h"

#include "effects/chroma/cpu/key_kernels.h"
#include "effects/chroma/cpu/lane_pixels.h"
#include "effects/chroma/cpu/row_bands.h"

#include <opencv2/core/hal/intrin.hpp>

#include <optional>

namespace rerovo_vuz::bytedance_cv {
namespace {

// Not a kernel of its own: only the baseline's vectors.
namespace lanes = simd_baseline::lanes;

/// Where the channels lie within a packed pixel.
struct ChromaKeyPixelLayout {
    int red = 0;
    int green = 0;
    int blue = 0;
    // Empty when the format has no alpha; the converter then writes 255.
    std::optional<int> alpha;
    int bytesPerPixel = 0;
};

ChromaKeyPixelLayout describePixelFormat(ChromaKeyPixelFormat format)
{
    switch (format) {
    case ChromaKeyPixelFormat::Bgra:
        return {2, 1, 0, 3, 4};
    case ChromaKeyPixelFormat::Argb:
        return {1, 2, 3, 0, 4};
    case ChromaKeyPixelFormat::Rgb:
        return {0, 1, 2, std::nullopt, 3};
    case ChromaKeyPixelFormat::Bgr:
        return {2, 1, 0, std::nullopt, 3};
    // Rgba ends here. So would the YUV formats, but convertToRgba() sends those to their own
    // converters.
    default:
        return {0, 1, 2, 3, 4};
    }
}

void convertPackedToRgba(const ChromaKeyFrame& frame, ImageView<Rgba8> rgba, int first, int end)
{
    const auto [red, green, blue, alpha, bytesPerPixel] = describePixelFormat(frame.format);
    for (int y = first; y < end; ++y) {
        // The row number is widened first, so that the product with the stride is not computed in
        // int, where a big frame could overflow it.
        const std::uint8_t* source = frame.data + std::ptrdiff_t{y} * frame.stride;
        for (Rgba8& pixel : std::span(rgba.row(y), rgba.width)) {
            pixel = {source[red], source[green], source[blue], alpha ? source[*alpha] : std::uint8_t{255}};
            source += bytesPerPixel;
        }
    }
}

/// The chroma samples of a row are `kStep` bytes apart.
template <int kStep>
void convertYuvRow(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v, std::span<Rgba8> row)
{
    // In stretches, with the chroma spread out first: the arithmetic then runs over plain arrays.
    constexpr std::size_t kStretch = 256;
    std::uint8_t blue[kStretch];
    std::uint8_t red[kStretch];
    for (std::size_t start = 0; start < row.size(); start += kStretch) {
        const std::size_t count = std::min(kStretch, row.size() - start);
        // One sample serves two neighbouring pixels. `start` is a multiple of 256, so halving it
        // is exact: with a step of 2, pair 3 of the second stretch reads u[(128 + 3) * 2], which
        // is u[262]. An odd count writes one entry too many, which still fits because the stretch
        // is even.
        for (std::size_t pair = 0; pair < (count + 1) / 2; ++pair) {
            blue[2 * pair] = blue[2 * pair + 1] = u[(start / 2 + pair) * kStep];
            red[2 * pair] = red[2 * pair + 1] = v[(start / 2 + pair) * kStep];
        }
        std::size_t x = 0;
        for (; x + lanes::count() <= count; x += lanes::count()) {
            using namespace cv;
            const auto centred = [](const std::uint8_t* bytes, int middle, float scale) {
                // The bytes are widened to signed 32 bits before the subtraction, because chroma
                // below 128 has to come out negative. A luma of 235 gives (235 - 16) / 219 = 1.
                const v_int32 values = v_reinterpret_as_s32(vx_load_expand_q(bytes));
                return v_mul(v_cvt_f32(v_sub(values, vx_setall_s32(middle))), lanes::all(scale));
            };
            // As Color::ofYuv().
            const lanes::Floats y = centred(luma + start + x, 16, 1.0f / 219);
            // From here `u` and `v` hide the pointers of the same name; the samples come from the
            // spread-out arrays.
            const lanes::Floats u = centred(blue + x, 128, 1.0f / 224);
            const lanes::Floats v = centred(red + x, 128, 1.0f / 224);
            const lanes::Floats r = v_add(y, v_mul(lanes::all(1.402f), v));
            const lanes::Floats g = v_sub(y, v_add(v_mul(lanes::all(0.344136f), u), v_mul(lanes::all(0.714136f), v)));
            const lanes::Floats b = v_add(y, v_mul(lanes::all(1.772f), u));
            v_store(reinterpret_cast<unsigned*>(&row[start + x]),
                    lanes::pack(lanes::toByte(r), lanes::toByte(g), lanes::toByte(b), vx_setall_u32(255)));
        }
        // The pixels that do not fill a whole vector.
        for (; x < count; ++x)
            row[start + x] = Rgba8::opaque(Color::ofYuv(luma[start + x], blue[x], red[x]));
    }
}

void convertNv12ToRgba(const ChromaKeyFrame& frame, ImageView<Rgba8> rgba, int first, int end)
{
    const std::ptrdiff_t stride = frame.stride;
    for (int y = first; y < end; ++y) {
        // The chroma rows follow the luma rows at the same stride, U before V in each pair. Rows 4
        // and 5 both read chroma row 2.
        const std::uint8_t* chroma = frame.data + (rgba.height + y / 2) * stride;
        convertYuvRow<2>(frame.data + y * stride, chroma, chroma + 1, std::span(rgba.row(y), rgba.width));
    }
}

void convertI420ToRgba(const ChromaKeyFrame& frame, ImageView<Rgba8> rgba, int first, int end)
{
    const std::ptrdiff_t stride = frame.stride;
    const std::ptrdiff_t lumaBytes = stride * rgba.height;
    for (int y = first; y < end; ++y) {
        // The V plane starts one U plane further on. For an even stride and height that is a
        // quarter of the luma: a stride of 640 and 480 rows give 307200 and 76800 bytes.
        const std::uint8_t* u = frame.data + lumaBytes + (y / 2) * (stride / 2);
        convertYuvRow<1>(frame.data + y * stride, u, u + lumaBytes / 4, std::span(rgba.row(y), rgba.width));
    }
}

} // namespace

RgbaView convertToRgba(const ChromaKeyFrame& frame, ImageBuffer<Rgba8>& buffer)
{
    const ImageView<Rgba8> rgba = buffer.view(frame.width, frame.height);
    const auto convert = frame.format == ChromaKeyPixelFormat::Nv12 ? convertNv12ToRgba
                       : frame.format == ChromaKeyPixelFormat::I420 ? convertI420ToRgba
                                                                    : convertPackedToRgba;
    forEachBand(frame.height, [&](int first, int end, int) { convert(frame, rgba, first, end); });
    return rgba;
}

void compositeOver(const Rgba8* background, std::span<Rgba8> keyed, const KeyKernels& kernels)
{
    // `front` is already multiplied by its alpha, so only the background is scaled. Adding 127
    // rounds the division: with 100 in front, 201 behind and 100 uncovered, 20227 / 255 gives 79,
    // and the sum is 179. The largest product, 255 * 255 + 127, still fits 16 bits.
    const auto over = [](std::uint8_t front, std::uint8_t back, std::uint16_t uncovered) {
        const auto share = static_cast<std::uint16_t>(back * uncovered + 127);
        return static_cast<std::uint8_t>(std::min(static_cast<std::int16_t>(front + share / 255), std::int16_t{255}));
    };
    // The kernel reports how many pixels it has done from the left, and the loop below finishes
    // the row.
    std::size_t x = kernels.compositeOverPixels(background, keyed.data(), static_cast<int>(keyed.size()));
    for (; x < keyed.size(); ++x) {
        Rgba8& pixel = keyed[x];
        const Rgba8 behind = background[x];
        const auto uncovered = static_cast<std::uint16_t>(255 - pixel.a);
        pixel = {over(pixel.r, behind.r, uncovered), over(pixel.g, behind.g, uncovered),
                 over(pixel.b, behind.b, uncovered), 255};
    }
}

} // namespace rerovo_vuz::bytedance_cv
