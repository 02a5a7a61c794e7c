#include "platform/linux/jpeg_nv12_decoder.h"

#include "platform/linux/limited_range_kernels.h"
#include "platform/linux/pixel_converter.h"

// clang-format off: jpeglib.h needs the standard types first.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

namespace rerovo_vuz::platform {
namespace {

/// What a picture that ends without its end marker is given in its place.
constexpr std::array<JOCTET, 2> kEndOfPicture{0xFF, JPEG_EOI};

/// In the order of JpegDrop.
constexpr std::array kReasonNames{
    "", "undecodable", "unsupported_layout", "repeated_scan", "invalid_progression", "damaged", "too_much_work",
};
static_assert(kReasonNames.size() == static_cast<std::size_t>(JpegDrop::kTooMuchWork) + 1);

// The meter's weights, in steps of about 20 ns of libjpeg's time at 1080p, fitted to its decoder here on baseline,
// progressive, spectral-only and refining scripts at qualities up to 100. Going over a block costs a scan little
// whether or not it codes anything there; a refinement scan looks at each coefficient of its band in every block
// again, and reads a bit for each that is not zero; a restart marker costs about two blocks with their set-up. A
// byte of baseline data costs six steps, as libjpeg-turbo decodes it a word at a time; a byte of progressive data
// about three times that, as it decodes it a bit at a time.
constexpr std::int64_t kStepsPerBlock = 8;
constexpr std::int64_t kStepsPerRefinedCoefficient = 6;
constexpr std::int64_t kStepsPerRestart = 16;
constexpr std::int64_t kStepsPerByte = 6;
constexpr std::int64_t kStepsPerProgressiveByte = 20;

/// How many steps a picture may take, for each 8x8 of luma of the negotiated size. A detailed genuine baseline 4:2:2
/// frame at high quality takes about 350, and one at quality 100 in 4:4:4 900. The costliest pictures that encoders
/// make within what we decode take up to 3,030: libjpeg's progression at quality 95 in 4:4:4; at 100 in 4:2:2, 2,900;
/// with a restart after every unit, 2,400. Stopped here, the costliest packet that we could make cost four to five
/// genuine frames' processor time, and the costliest genuine picture four.
constexpr std::int64_t kMostStepsPerLumaBlock = 3400;

/// Warnings that real encoders' and cameras' pictures give, and that leave every sample as it was coded: bytes that
/// libjpeg passes over before a marker, which many cameras put before the end marker, and a JFIF version that it
/// does not know.
constexpr std::array kBenignWarnings{static_cast<int>(JWRN_EXTRANEOUS_DATA), static_cast<int>(JWRN_JFIF_MAJOR)};

JpegDrop dropFor(int messageCode, bool started)
{
    switch (messageCode) {
    case JERR_EOI_EXPECTED:
        // libjpeg's words for a second scan in a picture whose first one had every component.
        return JpegDrop::kRepeatedScan;
    case JWRN_BOGUS_PROGRESSION:
    case JERR_BAD_PROGRESSION:
        return JpegDrop::kInvalidProgression;
    case JERR_BAD_MCU_SIZE:
    case JERR_BAD_SAMPLING:
    case JERR_BAD_J_COLORSPACE:
    case JERR_COMPONENT_COUNT:
        return JpegDrop::kUnsupportedLayout;
    default:
        return started ? JpegDrop::kDamaged : JpegDrop::kUndecodable;
    }
}

std::int64_t lumaBlocks(int width, int height)
{
    return std::int64_t{(width + DCTSIZE - 1) / DCTSIZE} * ((height + DCTSIZE - 1) / DCTSIZE);
}

/// Counts the work that libjpeg does on one picture, as it does it: the blocks that each scan goes over, the restart
/// markers that it reads, and the bytes. libjpeg looks in before it reads each row of a scan: from its own loop over
/// all scans for a picture of several, and from each read of ours for one of a single scan. A count from the headers
/// could not see what libjpeg will make of the bytes between them; this sees what it has done. It also keeps the rule
/// of every encoder that a sequential picture codes each component in one scan: otherwise each repeat of a scan is a
/// whole frame's work again.
class WorkMeter {
public:
    void start(std::int64_t mostSteps)
    {
        *this = {};
        m_mostSteps = mostSteps;
    }

    /// Before libjpeg reads the next row of a scan. `bytesRead` counts from the start of the picture: what it read
    /// for the rows of a scan is the scan's data, and what it read between scans, segments that it skips by their
    /// length at no cost.
    JpegDrop look(const jpeg_decompress_struct& info, std::int64_t bytesRead)
    {
        if (info.input_scan_number != m_scan) {
            if (!info.progressive_mode && !markScanned(info))
                return JpegDrop::kRepeatedScan;
            startScan(info);
        } else if (info.input_iMCU_row > m_rows) {
            const std::int64_t rows = info.input_iMCU_row - m_rows;
            m_rows = info.input_iMCU_row;
            const std::int64_t restartsBefore = restarts(info);
            m_units += rows * m_unitsPerRow;
            m_steps += rows * m_stepsPerRow + kStepsPerRestart * (restarts(info) - restartsBefore)
                     + m_stepsPerByte * (bytesRead - m_bytesRead);
        }
        m_bytesRead = bytesRead;
        return m_steps > m_mostSteps ? JpegDrop::kTooMuchWork : JpegDrop::kNone;
    }

private:
    /// False when a component of this scan had one before.
    bool markScanned(const jpeg_decompress_struct& info)
    {
        for (int index = 0; index < info.comps_in_scan; ++index) {
            bool& scanned = m_scanned[static_cast<std::size_t>(info.cur_comp_info[index]->component_index)];
            if (scanned)
                return false;
            scanned = true;
        }
        return true;
    }

    /// A row of a scan of several components is a row of their units; one of a single component is as many rows of
    /// its blocks as it is sampled down, each block a unit of its own.
    void startScan(const jpeg_decompress_struct& info)
    {
        m_scan = info.input_scan_number;
        m_rows = 0;
        m_units = 0;
        const bool interleaved = info.comps_in_scan > 1;
        m_unitsPerRow = std::int64_t{info.MCUs_per_row} * (interleaved ? 1 : info.cur_comp_info[0]->v_samp_factor);
        const std::int64_t blocks = interleaved ? m_unitsPerRow * info.blocks_in_MCU : m_unitsPerRow;
        const bool refinesBands = info.progressive_mode && info.Ah != 0 && info.Ss != 0;
        m_stepsPerRow =
            blocks * (kStepsPerBlock + (refinesBands ? kStepsPerRefinedCoefficient * (info.Se - info.Ss + 1) : 0));
        m_stepsPerByte = info.progressive_mode ? kStepsPerProgressiveByte : kStepsPerByte;
    }

    std::int64_t restarts(const jpeg_decompress_struct& info) const
    {
        return info.restart_interval == 0 ? 0 : m_units / info.restart_interval;
    }

    std::int64_t m_mostSteps = 0;
    int m_scan = 0;
    JDIMENSION m_rows = 0;
    std::int64_t m_units = 0;
    std::int64_t m_unitsPerRow = 0;
    std::int64_t m_stepsPerRow = 0;
    std::int64_t m_steps = 0;
    std::int64_t m_stepsPerByte = 0;
    std::int64_t m_bytesRead = 0;
    std::array<bool, MAX_COMPONENTS> m_scanned{};
};

/// One band of each component's samples, a row of blocks high, for libjpeg to write into.
struct BandRows {
    std::array<std::vector<JSAMPROW>, 3> rows;
    std::array<std::vector<JSAMPLE>, 3> samples;
    std::array<int, 3> strides{};

    void resize(const jpeg_decompress_struct& info)
    {
        for (int plane = 0; plane < info.num_components; ++plane) {
            const jpeg_component_info& component = info.comp_info[plane];
            const std::size_t width = std::size_t{component.width_in_blocks} * DCTSIZE;
            const std::size_t height = std::size_t(component.v_samp_factor) * DCTSIZE;
            samples[plane].resize(width * height);
            rows[plane].resize(height);
            for (std::size_t row = 0; row < height; ++row)
                rows[plane][row] = samples[plane].data() + row * width;
            strides[plane] = static_cast<int>(width);
        }
    }

    std::array<JSAMPARRAY, 3> planes() { return {rows[0].data(), rows[1].data(), rows[2].data()}; }
};

/// The scaler's layout for a picture's planes as libjpeg reads them, if it has one.
std::optional<AVPixelFormat> planarLayoutOf(const jpeg_decompress_struct& info)
{
    if (info.num_components == 1)
        return AV_PIX_FMT_GRAY8;
    if (info.num_components != 3)
        return std::nullopt;
    const jpeg_component_info& first = info.comp_info[0];
    const jpeg_component_info& u = info.comp_info[1];
    const jpeg_component_info& v = info.comp_info[2];
    if (u.h_samp_factor != v.h_samp_factor || u.v_samp_factor != v.v_samp_factor)
        return std::nullopt;
    if (first.h_samp_factor % u.h_samp_factor != 0 || first.v_samp_factor % u.v_samp_factor != 0)
        return std::nullopt;
    const int across = first.h_samp_factor / u.h_samp_factor;
    const int down = first.v_samp_factor / u.v_samp_factor;
    if (info.jpeg_color_space == JCS_RGB)
        return across == 1 && down == 1 ? std::optional(AV_PIX_FMT_GBRP) : std::nullopt;
    if (info.jpeg_color_space != JCS_YCbCr)
        return std::nullopt;
    struct Sampling {
        int across;
        int down;
        AVPixelFormat layout;
    };
    constexpr std::array kSamplings{
        Sampling{1, 1, AV_PIX_FMT_YUV444P}, Sampling{2, 1, AV_PIX_FMT_YUV422P}, Sampling{2, 2, AV_PIX_FMT_YUV420P},
        Sampling{1, 2, AV_PIX_FMT_YUV440P}, Sampling{4, 1, AV_PIX_FMT_YUV411P}, Sampling{4, 4, AV_PIX_FMT_YUV410P},
    };
    const auto found = std::find_if(kSamplings.begin(), kSamplings.end(), [&](const Sampling& sampling) {
        return sampling.across == across && sampling.down == down;
    });
    return found == kSamplings.end() ? std::nullopt : std::optional(found->layout);
}

} // namespace

const char* reasonName(JpegDrop drop)
{
    return kReasonNames[static_cast<std::size_t>(drop)];
}

/// libjpeg reports an error, and its progress, by calling back, never by returning, so the callbacks jump back into
/// `decode` when the picture is to stop, or into the constructor while it sets libjpeg up. Nothing between the jump
/// and its target owns anything.
struct JpegNv12Decoder::Session {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf failed{};
    /// False when libjpeg could not set itself up; every picture is then dropped.
    bool created = false;
    /// From jpeg_start_decompress on, libjpeg has read scans, and a failure is the picture's damage.
    bool started = false;
    JpegDrop drop = JpegDrop::kNone;
    std::span<const std::uint8_t> picture;
    WorkMeter meter;
    BandRows band;
    PixelConverter converter;

    Session()
    {
        info.err = jpeg_std_error(&errors);
        errors.error_exit = [](j_common_ptr common) {
            Session& session = sessionOf(common);
            session.stop(dropFor(common->err->msg_code, session.started));
        };
        // A warning is for damage that libjpeg would paint over: the first one ends the picture at once, unless it is
        // one that genuine pictures give.
        errors.emit_message = [](j_common_ptr common, int level) {
            const int code = common->err->msg_code;
            if (level < 0 && std::find(kBenignWarnings.begin(), kBenignWarnings.end(), code) == kBenignWarnings.end())
                sessionOf(common).stop(dropFor(code, true));
        };
        errors.output_message = [](j_common_ptr) {};
        progress.progress_monitor = [](j_common_ptr common) {
            Session& session = sessionOf(common);
            if (const JpegDrop drop = session.meter.look(session.info, session.bytesRead()); drop != JpegDrop::kNone)
                session.stop(drop);
        };
        info.client_data = this;
        if (setjmp(failed) == 0) {
            jpeg_create_decompress(&info);
            created = true;
        }
    }

    /// Like jpeg_abort_decompress, it only gives memory back, and never raises.
    ~Session() { jpeg_destroy_decompress(&info); }

    static Session& sessionOf(j_common_ptr common) { return *static_cast<Session*>(common->client_data); }

    [[noreturn]] void stop(JpegDrop reason)
    {
        drop = reason;
        std::longjmp(failed, 1);
    }

    std::int64_t bytesRead() const
    {
        const JOCTET* next = info.src->next_input_byte;
        const bool inPicture = next >= picture.data() && next <= picture.data() + picture.size();
        return inPicture ? next - picture.data() : static_cast<std::int64_t>(picture.size());
    }

    /// Like libjpeg's own source in memory, but a picture that ends without its end marker gets one without a warning:
    /// some cameras leave it out. A picture cut short inside a scan still warns, when the scan's data runs out.
    void readFrom(std::span<const std::uint8_t> jpeg)
    {
        picture = jpeg;
        jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        info.src->fill_input_buffer = [](j_decompress_ptr decompress) -> boolean {
            decompress->src->next_input_byte = kEndOfPicture.data();
            decompress->src->bytes_in_buffer = kEndOfPicture.size();
            return TRUE;
        };
    }

    /// Half as many chroma samples across as luma, and as many or half as many down, at the negotiated size. Encoders
    /// describe 4:2:2 in more than one way: FFmpeg's puts two rows of luma blocks over two of chroma.
    bool isDirect(int width, int height) const
    {
        // Only then are there two chroma components to look at.
        if (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr || info.data_precision != 8
            || static_cast<int>(info.image_width) != width || static_cast<int>(info.image_height) != height)
            return false;
        const jpeg_component_info& luma = info.comp_info[0];
        const jpeg_component_info& u = info.comp_info[1];
        const jpeg_component_info& v = info.comp_info[2];
        const bool sameChroma = u.h_samp_factor == v.h_samp_factor && u.v_samp_factor == v.v_samp_factor;
        const bool halfAcross = luma.h_samp_factor == 2 * u.h_samp_factor;
        const bool fullOrHalfDown = luma.v_samp_factor == u.v_samp_factor || luma.v_samp_factor == 2 * u.v_samp_factor;
        return sameChroma && halfAcross && fullOrHalfDown;
    }

    /// Straight into NV12, a band at a time.
    void readDirect(int width, int height, bool fullRange, std::uint8_t* nv12)
    {
        static const auto limitLuma = REROVO_VUZ_SIMD_CHOOSE(limitLumaRow);
        static const auto mergeChroma = REROVO_VUZ_SIMD_CHOOSE(mergeChromaRows);

        band.resize(info);
        // A band is a row of blocks, 8 or 16 rows of luma, with as many rows of chroma for 4:2:2 or half as many for
        // 4:2:0.
        const bool chromaPerRow = info.comp_info[0].v_samp_factor == info.comp_info[1].v_samp_factor;
        const int bandHeight = info.max_v_samp_factor * DCTSIZE;
        const int chromaWidth = (width + 1) / 2;
        std::uint8_t* chroma = nv12 + std::ptrdiff_t{width} * height;
        std::array<JSAMPARRAY, 3> planes = band.planes();

        while (info.output_scanline < info.output_height) {
            const int top = static_cast<int>(info.output_scanline);
            if (jpeg_read_raw_data(&info, planes.data(), bandHeight) == 0)
                stop(JpegDrop::kDamaged);
            const int rows = std::min(bandHeight, height - top);
            for (int row = 0; row < rows; ++row) {
                const std::uint8_t* luma = planes[0][row];
                std::uint8_t* target = nv12 + std::ptrdiff_t{width} * (top + row);
                if (fullRange)
                    limitLuma(luma, target, width);
                else
                    std::memcpy(target, luma, width);
            }
            // Bands start on even rows, so each row of NV12 chroma comes from one band.
            for (int row = 0; row < (rows + 1) / 2; ++row) {
                const int first = chromaPerRow ? 2 * row : row;
                const int second = chromaPerRow && 2 * row + 1 < rows ? first + 1 : first;
                mergeChroma(planes[1][first], planes[1][second], planes[2][first], planes[2][second],
                            chroma + std::ptrdiff_t{2 * chromaWidth} * (top / 2 + row), chromaWidth, fullRange);
            }
        }
    }

    /// Planes a band at a time, which the scaler converts and scales into NV12 as they come. False when it cannot.
    bool readPlanes(AVPixelFormat layout, int width, int height, bool fullRange, std::uint8_t* nv12)
    {
        band.resize(info);
        const int bandHeight = info.max_v_samp_factor * DCTSIZE;
        std::array<JSAMPARRAY, 3> rows = band.planes();
        PixelView from{{layout, static_cast<int>(info.image_width), static_cast<int>(info.image_height), {fullRange}}};
        // The scaler's planes of RGB come in the order green, blue, red.
        constexpr std::array<int, 3> kRgbOrder{1, 2, 0};
        for (int plane = 0; plane < info.num_components; ++plane) {
            const int component = layout == AV_PIX_FMT_GBRP ? kRgbOrder[plane] : plane;
            from.planes[plane] = band.samples[component].data();
            from.strides[plane] = band.strides[component];
        }
        const PixelView to = PixelView::of(nv12, {AV_PIX_FMT_NV12, width, height}, width);
        while (info.output_scanline < info.output_height) {
            const int top = static_cast<int>(info.output_scanline);
            if (jpeg_read_raw_data(&info, rows.data(), bandHeight) == 0)
                stop(JpegDrop::kDamaged);
            if (!converter.convertBand(from, top, std::min(bandHeight, from.format.height - top), to))
                return false;
        }
        return true;
    }
};

JpegNv12Decoder::JpegNv12Decoder()
    : m_session(std::make_unique<Session>())
{
}

JpegNv12Decoder::~JpegNv12Decoder() = default;

JpegDrop JpegNv12Decoder::decode(std::span<const std::uint8_t> jpeg, int width, int height, bool fullRange,
                                 std::uint8_t* nv12)
{
    Session& session = *m_session;
    jpeg_decompress_struct& info = session.info;
    if (!session.created)
        return JpegDrop::kUndecodable;
    session.started = false;
    session.meter.start(kMostStepsPerLumaBlock * lumaBlocks(width, height));
    if (setjmp(session.failed) != 0) {
        info.progress = nullptr;
        jpeg_abort_decompress(&info);
        return session.drop;
    }
    session.readFrom(jpeg);
    info.progress = nullptr;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_abort_decompress(&info);
        return JpegDrop::kUndecodable;
    }
    const bool direct = session.isDirect(width, height);
    const std::optional<AVPixelFormat> planar = direct ? std::nullopt : planarLayoutOf(info);
    if (!direct && !planar) {
        jpeg_abort_decompress(&info);
        return JpegDrop::kUnsupportedLayout;
    }
    info.raw_data_out = TRUE;
    info.do_fancy_upsampling = FALSE;
    info.progress = &session.progress;
    session.started = true;
    // A picture of several scans is read whole here, under the meter.
    jpeg_start_decompress(&info);
    if (direct)
        session.readDirect(width, height, fullRange, nv12);
    else if (!session.readPlanes(*planar, width, height, fullRange, nv12))
        session.stop(JpegDrop::kUnsupportedLayout);
    jpeg_finish_decompress(&info);
    info.progress = nullptr;
    return JpegDrop::kNone;
}

} // namespace rerovo_vuz::platform
