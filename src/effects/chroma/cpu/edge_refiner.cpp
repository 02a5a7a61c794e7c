#include "effects/chroma/cpu/alpha_planes.h"
#include "effects/chroma/cpu/lane_pixels.h"
#include "effects/chroma/cpu/matte_filters.h"

#include <array>
#include <bit>
#include <optional>

namespace rerovo_vuz::bytedance_cv {
namespace {

// Not a kernel of its own: only the baseline's vectors.
namespace lanes = simd_baseline::lanes;

// As bytes: an alpha between the first two is part of an edge, and so is any next to a step of more than the third.
constexpr int kTransparent = 5;
constexpr int kOpaque = 250;
constexpr int kHardStep = 153;

constexpr float kSolidAlpha = 0.72f;

// By Foreignness.
constexpr float kForeign = 0.03f;
constexpr float kKeyLike = -0.08f;

/// How unlike the key a colour is: what it has of the channels that the key lacks, less what it has of the key's own.
class Foreignness {
public:
    explicit Foreignness(Color key)
    {
        if (key.largest() <= 0.001f)
            return;
        const Color strong = key / key.largest();
        const Color lacking = Color::grey(1) - strong;
        m_weights = lacking / std::max(lacking.sum(), 0.001f) - strong;
    }

    float operator()(Color color) const { return dot(m_weights, color); }
    Color weights() const { return m_weights; }

private:
    Color m_weights;
};

struct Sample {
    Color color;
    float alpha = 0;
};

/// A pixel and the eight around it, row by row.
class Neighbourhood {
public:
    Neighbourhood(RgbaView input, BytePlane alpha, int x, int y)
    {
        for (int index = 0; index < kSize; ++index) {
            const int column = std::clamp(x + index % 3 - 1, 0, input.width - 1);
            const int row = y + index / 3 - 1;
            m_samples[index] = {input.clampedRow(row)[column].straightColor(), fromByte(alpha.clampedRow(row)[column])};
        }
    }

    const Sample& centre() const { return m_samples[kCentre]; }

    /// The mean of the solid neighbours, when they enclose the pixel.
    std::optional<Sample> enclosure() const
    {
        Sample sum;
        float weights = 0;
        float count = 0;
        for (int index = 0; index < kSize; ++index) {
            const auto& [color, alpha] = m_samples[index];
            if (index != kCentre && alpha > kSolidAlpha) {
                const float weight = alpha * 0.5f + 1;
                sum = {sum.color + color * weight, sum.alpha + alpha};
                weights += weight;
                ++count;
            } else if (isAdjacent(index)) {
                return std::nullopt;
            }
        }
        if (count < 6 || sum.alpha / count <= 0.8f)
            return std::nullopt;
        return Sample{sum.color / weights, sum.alpha / count};
    }

    /// The mean alpha, in which those count most that look like the pixel.
    float bilateralAlpha() const
    {
        float sum = 0;
        float weights = 0;
        for (int index = 0; index < kSize; ++index) {
            const auto& [color, alpha] = m_samples[index];
            const float nearness = index == kCentre ? 2 : isAdjacent(index) ? 1.0f / 2 : 1.0f / 3;
            const float unlikeness =
                channelDistance(color, centre().color) * 1.5f + std::abs((color - centre().color).luma()) * 4;
            const float weight = nearness / (unlikeness + 1);
            sum += alpha * weight;
            weights += weight;
        }
        return sum / weights;
    }

private:
    static constexpr int kSize = 9;
    static constexpr int kCentre = 4;

    static bool isAdjacent(int index) { return index % 2 == 1; }

    std::array<Sample, kSize> m_samples;
};

/// What takes the place of a speck of the key's colour, or of a pinhole, in the subject.
std::optional<Sample> repairOf(const Neighbourhood& around, const Foreignness& foreignness)
{
    const std::optional<Sample> subject = around.enclosure();
    if (!subject || foreignness(subject->color) <= kForeign)
        return std::nullopt;

    const auto& [color, alpha] = around.centre();
    const float difference = channelDistance(subject->color, color);
    if (alpha > 0.7f && foreignness(color) < kKeyLike && difference > 0.24f)
        return Sample{subject->color, std::max(alpha, 0.92f * subject->alpha)};
    if (alpha < 0.28f && (foreignness(color) < 0.02f || difference > 0.12f))
        return Sample{subject->color, ((0.28f - alpha) / 0.28f * 0.18f + 0.7f) * subject->alpha};
    return std::nullopt;
}

bool isSoft(int alpha)
{
    return alpha > kTransparent && alpha < kOpaque;
}

void refinePixel(const Neighbourhood& around, const Foreignness& foreignness, bool atHardStep, Rgba8& keyed)
{
    const auto& [color, alpha] = around.centre();
    if (const std::optional<Sample> repair = repairOf(around, foreignness))
        keyed = Rgba8::premultiplied(repair->color.clamped(), repair->alpha);
    else if (isSoft(keyed.a))
        replaceAlpha(keyed, 0.65f * alpha + 0.35f * around.bilateralAlpha());
    else if (atHardStep && color.greenLead() < -0.02f)
        replaceAlpha(keyed, 0.55f * alpha + 0.45f * std::max(alpha, 0.65f * around.bilateralAlpha()));
}

/// A speck is a KeyLike pixel with something Foreign beside it. Marking those first spares the rest of the subject a
/// closer look. A pixel with an alpha of its own is Unknown, and always gets one.
enum Mark : std::uint8_t { KeyLike = 0, Neither = 1, Foreign = 2, Unknown = 3 };

std::uint8_t markOf(const Rgba8& pixel, const Foreignness& foreignness)
{
    const float value = foreignness(pixel.color());
    const int mark = (value >= kKeyLike ? 1 : 0) + (value > kForeign ? 1 : 0);
    return static_cast<std::uint8_t>(pixel.a == 255 ? mark : Unknown);
}

/// The marks of as many pixels as a vector of bytes holds.
cv::v_uint8 marksOf(const Rgba8* pixels, const Foreignness& foreignness)
{
    using namespace cv;
    const Color weights = foreignness.weights();
    const auto marksOfWords = [&](const Rgba8* words) {
        const lanes::Channels pixel = lanes::Channels::load(words);
        const lanes::Floats value =
            v_add(v_add(v_mul(lanes::all(weights.r), pixel.r), v_mul(lanes::all(weights.g), pixel.g)),
                  v_mul(lanes::all(weights.b), pixel.b));
        const v_uint32 one = vx_setall_u32(1);
        const v_uint32 mark = v_add(v_and(v_reinterpret_as_u32(v_ge(value, lanes::all(kKeyLike))), one),
                                    v_and(v_reinterpret_as_u32(v_gt(value, lanes::all(kForeign))), one));
        const v_uint32 opaque = v_eq(v_shr<24>(pixel.packed), vx_setall_u32(255));
        return v_select(opaque, mark, vx_setall_u32(Unknown));
    };
    const int words = lanes::count();
    return v_pack(v_pack(marksOfWords(pixels), marksOfWords(pixels + words)),
                  v_pack(marksOfWords(pixels + 2 * words), marksOfWords(pixels + 3 * words)));
}

void markPixels(RgbaView input, const Foreignness& foreignness, BytePlane marks)
{
    const int lanes = cv::VTraits<cv::v_uint8>::vlanes();
    std::size_t x = 0;
    for (; x + lanes <= input.count(); x += lanes)
        cv::v_store(marks.pixels + x, marksOf(input.pixels + x, foreignness));
    for (; x < input.count(); ++x)
        marks.pixels[x] = markOf(input.pixels[x], foreignness);
}

/// Which of as many pixels as a vector of bytes holds the refiner may change, one bit each.
int mayChange(const std::uint8_t* own, const std::uint8_t* mark, const std::uint8_t* least,
              const std::uint8_t* greatest, const std::uint8_t* greatestMark)
{
    using namespace cv;
    const auto all = [](int value) { return vx_setall_u8(static_cast<std::uint8_t>(value)); };
    const v_uint8 alpha = vx_load(own);
    const v_uint8 marks = vx_load(mark);
    const v_uint8 soft = v_and(v_gt(alpha, all(kTransparent)), v_lt(alpha, all(kOpaque)));
    const v_uint8 atHardStep = v_gt(v_sub(vx_load(greatest), vx_load(least)), all(kHardStep));
    const v_uint8 speck = v_and(
        v_ge(alpha, all(kOpaque)),
        v_or(v_eq(marks, all(Unknown)), v_and(v_eq(marks, all(KeyLike)), v_ge(vx_load(greatestMark), all(Foreign)))));
    return v_signmask(v_or(v_or(soft, atHardStep), speck));
}

void refineRows(RgbaView input, const Foreignness& foreignness, BytePlane alpha, BytePlane marks,
                ImageView<Rgba8> keyed, int first, int end, ImageBuffer<std::uint8_t>& scratch)
{
    const BytePlane rows = scratch.view(input.width, 3);
    std::uint8_t* leastAlpha = rows.row(0);
    std::uint8_t* greatestAlpha = rows.row(1);
    std::uint8_t* greatestMark = rows.row(2);
    for (int y = first; y < end; ++y) {
        erodeRow(alpha, y, leastAlpha);
        dilateRow(alpha, y, greatestAlpha);
        dilateRow(marks, y, greatestMark);
        const auto refineAt = [&](int x) {
            const int own = alpha.row(y)[x];
            const int mark = marks.row(y)[x];
            const bool atHardStep = greatestAlpha[x] - leastAlpha[x] > kHardStep;
            const bool maybeSpeck =
                own >= kOpaque && (mark == Unknown || (mark == KeyLike && greatestMark[x] >= Foreign));
            if (isSoft(own) || atHardStep || maybeSpeck)
                refinePixel({input, alpha, x, y}, foreignness, atHardStep, keyed.row(y)[x]);
        };
        // Most of a matte is plainly backdrop or subject, and is passed over a vector at a time.
        const int lanes = cv::VTraits<cv::v_uint8>::vlanes();
        int x = 0;
        for (; x + lanes <= input.width; x += lanes) {
            for (int left =
                     mayChange(alpha.row(y) + x, marks.row(y) + x, leastAlpha + x, greatestAlpha + x, greatestMark + x);
                 left != 0; left &= left - 1)
                refineAt(x + std::countr_zero(static_cast<unsigned>(left)));
        }
        for (; x < input.width; ++x)
            refineAt(x);
    }
}

} // namespace

void EdgeRefiner::refineEdges(RgbaView input, Color key, ImageView<Rgba8> keyed)
{
    const Foreignness foreignness(key);
    const BytePlane alpha = m_alpha.view(input.width, input.height);
    const BytePlane marks = m_marks.view(input.width, input.height);
    forEachBand(input.height, [&](int first, int end, int) {
        extractAlpha(rowsOf<const Rgba8>(keyed, first, end), rowsOf(alpha, first, end));
        markPixels(rowsOf(input, first, end), foreignness, rowsOf(marks, first, end));
    });
    // The second pass looks one row beyond its band, into what the first wrote.
    forEachBand(input.height, [&](int first, int end, int band) {
        refineRows(input, foreignness, alpha, marks, keyed, first, end, m_rows[band]);
    });
}

} // namespace rerovo_vuz::bytedance_cv
