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
/// A byte read where no row is decoded costs libjpeg little as junk or fill, but up to 17 ns here as restart markers,
/// and about half that as stuffed zeros, which it reads a marker at a time, and for each restart marker it calls our
/// message hook, whose cost varies with the build. Such bytes, and those of the last row of each scan, among which they
/// hide, count twice what a progressive byte does, the dearest in a row: so a packet of junk stops within its limit
/// however long it is, well before the costliest scans do. A genuine picture reads a few hundred bytes of headers
/// there, and its last rows, some 20 KB at 1080p.
constexpr std::int64_t kStepsPerByteOutsideRows = 2 * kStepsPerProgressiveByte;

/// libjpeg's upsampling of a layout that has no road of its own, and our unpicking of the rows that it gives, cost
/// about half a detailed genuine frame more than 4:4:4 does at 1080p, after the scans. That is counted before they are
/// read, so that such a picture stops no later than any other.
constexpr std::int64_t kStepsPerUpsampledLumaBlock = 400;

/// The scaler's planes of RGB come in the order green, blue, red.
constexpr std::array<int, 3> kRgbOrder{1, 2, 0};

/// libjpeg is handed a picture this many bytes at a time, and the meter looks at what it has read before each. The
/// most that it can read past its limit is this many bytes.
constexpr std::size_t kChunkBytes = 64 * 1024;

/// How many steps a picture may take, for each 8x8 of luma of the negotiated size. A detailed genuine baseline 4:2:2
/// frame at high quality takes about 350, and one at quality 100 in 4:4:4 900. The costliest pictures that encoders
/// make within what we decode take up to 3,030: libjpeg's progression at quality 95 in 4:4:4; at 100 in 4:2:2, 2,900;
/// with a restart after every unit, 2,400. Stopped here, the costliest packet that we could make cost about five
/// genuine frames' processor time, and the costliest genuine picture four. libjpeg's progression above quality 95 in
/// 4:4:4 takes 3,490 to 4,610 and stops: libjpeg alone spends five to six and a half genuine frames on it at 1080p,
/// as long as the limit lets a crafted packet cost, so a limit that took it would let such packets past.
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
/// markers that it reads, and every byte. libjpeg looks in before it reads each row of a scan: from its own loop over
/// all scans for a picture of several, and from each read of ours for one of a single scan. Our source looks in
/// whenever libjpeg has read what it was handed, wherever it reads it: in a row, among markers, or between the scans.
/// A count from the headers could not see what libjpeg will make of the bytes between them; this sees what it has
/// done. It also keeps the rule of every encoder that a sequential picture codes each component in one scan: otherwise
/// each repeat of a scan is a whole frame's work again.
class WorkMeter {
public:
    void start(std::int64_t mostSteps)
    {
        *this = {};
        m_mostSteps = mostSteps;
    }

    /// Before libjpeg reads the next row of a scan, or after the last. `bytesRead` counts from the start of the
    /// picture.
    JpegDrop look(const jpeg_decompress_struct& info, std::int64_t bytesRead)
    {
        charge(bytesRead);
        if (info.input_scan_number != m_scan) {
            if (!info.progressive_mode && !markScanned(info))
                return JpegDrop::kRepeatedScan;
            startScan(info);
        } else if (info.input_iMCU_row > m_rows) {
            const std::int64_t rows = info.input_iMCU_row - m_rows;
            m_rows = info.input_iMCU_row;
            const std::int64_t restartsBefore = restarts(info);
            m_units += rows * m_unitsPerRow;
            m_work.blocks += rows * m_blocksPerRow;
            m_work.refinedCoefficients += rows * m_refinedPerRow;
            m_work.restarts += restarts(info) - restartsBefore;
            m_work.steps += rows * (kStepsPerBlock * m_blocksPerRow + kStepsPerRefinedCoefficient * m_refinedPerRow)
                          + kStepsPerRestart * (restarts(info) - restartsBefore);
        }
        // What the last row reads cannot be told from what follows it, so it costs what bytes outside rows do.
        m_inRows = info.input_iMCU_row + 1 < info.total_iMCU_rows;
        return verdict();
    }

    /// libjpeg has read up to `bytesRead`, wherever it was.
    JpegDrop read(std::int64_t bytesRead)
    {
        charge(bytesRead);
        return verdict();
    }

    /// libjpeg passes over the bytes from `from` to `to` by a segment's length, without reading them.
    void skip(std::int64_t from, std::int64_t to)
    {
        charge(from);
        m_charged = std::max(m_charged, to);
    }

    /// The picture's `lumaBlocks` will be upsampled once its scans are read.
    void upsample(std::int64_t lumaBlocks)
    {
        m_work.upsampledLumaBlocks += lumaBlocks;
        m_work.steps += kStepsPerUpsampledLumaBlock * lumaBlocks;
    }

    /// libjpeg has read up to `bytesRead` since the last look, and the picture is whole: it counts in the work, which
    /// nothing is left to stop.
    void finish(std::int64_t bytesRead) { charge(bytesRead); }

    const JpegWork& work() const { return m_work; }

private:
    JpegDrop verdict() const { return m_work.steps > m_mostSteps ? JpegDrop::kTooMuchWork : JpegDrop::kNone; }

    void charge(std::int64_t bytesRead)
    {
        const std::int64_t bytes = bytesRead - m_charged;
        if (bytes <= 0)
            return;
        m_charged = bytesRead;
        if (!m_inRows) {
            m_work.otherBytes += bytes;
            m_work.steps += kStepsPerByteOutsideRows * bytes;
        } else if (m_progressive) {
            m_work.progressiveBytes += bytes;
            m_work.steps += kStepsPerProgressiveByte * bytes;
        } else {
            m_work.sequentialBytes += bytes;
            m_work.steps += kStepsPerByte * bytes;
        }
    }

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
        m_blocksPerRow = interleaved ? m_unitsPerRow * info.blocks_in_MCU : m_unitsPerRow;
        const bool refinesBands = info.progressive_mode && info.Ah != 0 && info.Ss != 0;
        m_refinedPerRow = refinesBands ? m_blocksPerRow * (info.Se - info.Ss + 1) : 0;
        m_progressive = info.progressive_mode != 0;
    }

    /// The markers read so far: one before each unit that starts an interval, bar the first.
    std::int64_t restarts(const jpeg_decompress_struct& info) const
    {
        return info.restart_interval == 0 || m_units == 0 ? 0 : (m_units - 1) / info.restart_interval;
    }

    std::int64_t m_mostSteps = 0;
    int m_scan = 0;
    JDIMENSION m_rows = 0;
    std::int64_t m_units = 0;
    std::int64_t m_unitsPerRow = 0;
    std::int64_t m_blocksPerRow = 0;
    std::int64_t m_refinedPerRow = 0;
    bool m_progressive = false;
    bool m_inRows = false;
    std::int64_t m_charged = 0;
    JpegWork m_work;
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

    /// The band as the scaler reads a picture of `layout`, whose planes libjpeg gives in its own order for RGB.
    PixelView view(AVPixelFormat layout, int width, int height, bool fullRange, int planeCount)
    {
        PixelView view{{layout, width, height, {fullRange}}};
        for (int plane = 0; plane < planeCount; ++plane) {
            const int component = layout == AV_PIX_FMT_GBRP ? kRgbOrder[plane] : plane;
            view.planes[plane] = samples[component].data();
            view.strides[plane] = strides[component];
        }
        return view;
    }
};

/// How a picture's samples become NV12.
enum class Road {
    kNone,
    /// 4:2:0, 4:2:2 and 4:4:4 of the format's size, from libjpeg's planes straight into NV12.
    kDirect,
    /// libjpeg's planes, which FFmpeg's scaler converts and scales.
    kScaled,
    /// Any other sampling that libjpeg reads: libjpeg upsamples it to 4:4:4, which goes on as 4:4:4 does, or as RGB
    /// does for RGB.
    kUpsampled,
};

struct Layout {
    Road road = Road::kNone;
    /// The scaler's layout of the planes, for a picture that it scales.
    AVPixelFormat planes = AV_PIX_FMT_NONE;
    /// How many luma samples go with one of chroma, across and down.
    int across = 1;
    int down = 1;
};

/// The road for a picture, from its headers.
Layout layoutOf(const jpeg_decompress_struct& info, int width, int height)
{
    if (info.num_components == 1)
        return {Road::kScaled, AV_PIX_FMT_GRAY8};
    if (info.num_components != 3 || info.data_precision != 8)
        return {};
    const bool rgb = info.jpeg_color_space == JCS_RGB;
    if (!rgb && info.jpeg_color_space != JCS_YCbCr)
        return {};
    // libjpeg upsamples a component only by whole factors.
    for (int index = 0; index < 3; ++index) {
        const jpeg_component_info& component = info.comp_info[index];
        if (info.max_h_samp_factor % component.h_samp_factor != 0
            || info.max_v_samp_factor % component.v_samp_factor != 0)
            return {};
    }
    const jpeg_component_info& first = info.comp_info[0];
    const jpeg_component_info& u = info.comp_info[1];
    const jpeg_component_info& v = info.comp_info[2];
    const Layout upsampled{Road::kUpsampled, rgb ? AV_PIX_FMT_GBRP : AV_PIX_FMT_YUV444P};
    // Chroma components sampled unlike each other, or more finely than luma, or RGB sampled down.
    if (u.h_samp_factor != v.h_samp_factor || u.v_samp_factor != v.v_samp_factor
        || first.h_samp_factor != info.max_h_samp_factor || first.v_samp_factor != info.max_v_samp_factor)
        return upsampled;
    const int across = first.h_samp_factor / u.h_samp_factor;
    const int down = first.v_samp_factor / u.v_samp_factor;
    if (rgb)
        return across == 1 && down == 1 ? Layout{Road::kScaled, AV_PIX_FMT_GBRP} : upsampled;
    const bool formatSize =
        static_cast<int>(info.image_width) == width && static_cast<int>(info.image_height) == height;
    struct Sampling {
        int across;
        int down;
        AVPixelFormat layout;
        /// NV12 can be written from its planes as they are.
        bool direct;
    };
    constexpr std::array kSamplings{
        Sampling{1, 1, AV_PIX_FMT_YUV444P, true},  Sampling{2, 1, AV_PIX_FMT_YUV422P, true},
        Sampling{2, 2, AV_PIX_FMT_YUV420P, true},  Sampling{1, 2, AV_PIX_FMT_YUV440P, false},
        Sampling{4, 1, AV_PIX_FMT_YUV411P, false},
    };
    const auto found = std::find_if(kSamplings.begin(), kSamplings.end(), [&](const Sampling& sampling) {
        return sampling.across == across && sampling.down == down;
    });
    if (found == kSamplings.end())
        return upsampled;
    return {found->direct && formatSize ? Road::kDirect : Road::kScaled, found->layout, across, down};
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
    jpeg_source_mgr source{};
    /// How much of the picture libjpeg has been handed.
    std::size_t handedOut = 0;
    std::jmp_buf failed{};
    /// False when libjpeg could not set itself up; every picture is then dropped.
    bool created = false;
    /// From jpeg_start_decompress on, libjpeg has read scans, and a failure is the picture's damage.
    bool started = false;
    JpegDrop drop = JpegDrop::kNone;
    std::span<const std::uint8_t> picture;
    WorkMeter meter;
    BandRows band;
    /// A band of rows as libjpeg upsamples them, its three samples of a pixel together.
    std::vector<JSAMPLE> interleaved;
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
        progress.progress_monitor = [](j_common_ptr common) { sessionOf(common).look(); };
        info.client_data = this;
        if (setjmp(failed) == 0) {
            jpeg_create_decompress(&info);
            created = true;
        }
    }

    /// Like jpeg_abort_decompress, it only gives memory back, and never raises.
    ~Session() { jpeg_destroy_decompress(&info); }

    static Session& sessionOf(j_common_ptr common) { return *static_cast<Session*>(common->client_data); }
    static Session& sessionOf(j_decompress_ptr decompress) { return *static_cast<Session*>(decompress->client_data); }

    void look()
    {
        if (const JpegDrop drop = meter.look(info, bytesRead()); drop != JpegDrop::kNone)
            stop(drop);
    }

    [[noreturn]] void stop(JpegDrop reason)
    {
        drop = reason;
        std::longjmp(failed, 1);
    }

    std::int64_t bytesRead() const
    {
        const JOCTET* next = info.src->next_input_byte;
        return inPicture(next) ? next - picture.data() : static_cast<std::int64_t>(picture.size());
    }

    bool inPicture(const JOCTET* byte) const
    {
        return byte >= picture.data() && byte <= picture.data() + picture.size();
    }

    /// Like libjpeg's own source in memory, but it hands libjpeg the picture a chunk at a time, so that the meter sees
    /// every byte that libjpeg reads, and a picture that ends without its end marker gets one without a warning: some
    /// cameras leave it out. A picture cut short inside a scan still warns, when the scan's data runs out.
    void readFrom(std::span<const std::uint8_t> jpeg)
    {
        picture = jpeg;
        handedOut = 0;
        source.init_source = [](j_decompress_ptr) {};
        source.fill_input_buffer = [](j_decompress_ptr decompress) -> boolean {
            sessionOf(decompress).handOut();
            return TRUE;
        };
        source.skip_input_data = [](j_decompress_ptr decompress, long count) { sessionOf(decompress).passOver(count); };
        source.resync_to_restart = jpeg_resync_to_restart;
        source.term_source = [](j_decompress_ptr) {};
        source.next_input_byte = nullptr;
        source.bytes_in_buffer = 0;
        info.src = &source;
    }

    /// libjpeg has read all that it was handed.
    void handOut()
    {
        if (const JpegDrop drop = meter.read(static_cast<std::int64_t>(handedOut)); drop != JpegDrop::kNone)
            stop(drop);
        if (handedOut == picture.size()) {
            source.next_input_byte = kEndOfPicture.data();
            source.bytes_in_buffer = kEndOfPicture.size();
            return;
        }
        const std::size_t count = std::min(kChunkBytes, picture.size() - handedOut);
        source.next_input_byte = picture.data() + handedOut;
        source.bytes_in_buffer = count;
        handedOut += count;
    }

    /// A segment that libjpeg passes over by its length, which it does not read.
    void passOver(long count)
    {
        if (count <= 0)
            return;
        if (!inPicture(source.next_input_byte)) {
            // Past the end, where the end marker stands in: the next read gives it again.
            source.bytes_in_buffer = 0;
            return;
        }
        const std::size_t from = static_cast<std::size_t>(source.next_input_byte - picture.data());
        const std::size_t to = std::min(picture.size(), from + static_cast<std::size_t>(count));
        meter.skip(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to));
        source.next_input_byte = picture.data() + to;
        handedOut = std::max(handedOut, to);
        source.bytes_in_buffer = handedOut - to;
    }

    /// Writes the rows of NV12 from `top` from a band of planes: luma, and chroma that has half or all of luma's
    /// samples across and, when `chromaPerRow`, a row for each row of luma, else one for each two.
    void putBand(std::array<JSAMPARRAY, 3> planes, int top, int rows, bool halfAcross, bool chromaPerRow, int width,
                 int height, bool fullRange, std::uint8_t* nv12)
    {
        static const auto limitLuma = REROVO_VUZ_SIMD_CHOOSE(limitLumaRow);
        static const auto mergeChroma = REROVO_VUZ_SIMD_CHOOSE(mergeChromaRows);
        static const auto mergeFullChroma = REROVO_VUZ_SIMD_CHOOSE(mergeFullChromaRows);

        for (int row = 0; row < rows; ++row) {
            const std::uint8_t* luma = planes[0][row];
            std::uint8_t* target = nv12 + std::ptrdiff_t{width} * (top + row);
            if (fullRange)
                limitLuma(luma, target, width);
            else
                std::memcpy(target, luma, width);
        }
        const int chromaWidth = (width + 1) / 2;
        std::uint8_t* chroma = nv12 + std::ptrdiff_t{width} * height;
        if (!halfAcross && width % 2 != 0) {
            // The last pair has one column: the scaler takes the edge's sample twice.
            for (int row = 0; row < rows; ++row) {
                planes[1][row][width] = planes[1][row][width - 1];
                planes[2][row][width] = planes[2][row][width - 1];
            }
        }
        // Bands start on even rows, so each row of NV12 chroma comes from one band.
        for (int row = 0; row < (rows + 1) / 2; ++row) {
            const int first = chromaPerRow ? 2 * row : row;
            const int second = chromaPerRow && 2 * row + 1 < rows ? first + 1 : first;
            std::uint8_t* uv = chroma + std::ptrdiff_t{2 * chromaWidth} * (top / 2 + row);
            (halfAcross ? mergeChroma : mergeFullChroma)(planes[1][first], planes[1][second], planes[2][first],
                                                         planes[2][second], uv, chromaWidth, fullRange);
        }
    }

    /// Straight into NV12, a band at a time.
    void readDirect(const Layout& layout, int width, int height, bool fullRange, std::uint8_t* nv12)
    {
        band.resize(info);
        // A band is a row of blocks, 8 or 16 rows of luma, with as many rows of chroma, or half as many for 4:2:0.
        const int bandHeight = info.max_v_samp_factor * DCTSIZE;
        std::array<JSAMPARRAY, 3> planes = band.planes();
        while (info.output_scanline < info.output_height) {
            const int top = static_cast<int>(info.output_scanline);
            if (jpeg_read_raw_data(&info, planes.data(), bandHeight) == 0)
                stop(JpegDrop::kDamaged);
            putBand(planes, top, std::min(bandHeight, height - top), layout.across == 2, layout.down == 1, width,
                    height, fullRange, nv12);
        }
    }

    /// Planes a band at a time, which the scaler converts and scales into NV12 as they come. False when it cannot.
    bool readPlanes(AVPixelFormat layout, int width, int height, bool fullRange, std::uint8_t* nv12)
    {
        band.resize(info);
        const int bandHeight = info.max_v_samp_factor * DCTSIZE;
        std::array<JSAMPARRAY, 3> rows = band.planes();
        const PixelView from = band.view(layout, static_cast<int>(info.image_width),
                                         static_cast<int>(info.image_height), fullRange, info.num_components);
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

    /// Rows that libjpeg has upsampled to 4:4:4, a band at a time, into NV12: straight for YCbCr at the format's
    /// size, and through the scaler otherwise, as `layout` says. False when the scaler cannot.
    bool readUpsampled(AVPixelFormat layout, int width, int height, bool fullRange, std::uint8_t* nv12)
    {
        const int pictureWidth = static_cast<int>(info.output_width);
        const int pictureHeight = static_cast<int>(info.output_height);
        const int bandHeight = info.max_v_samp_factor * DCTSIZE;
        // One more column, for the scaler's edge on an odd width.
        const std::size_t stride = std::size_t(pictureWidth) + 1;
        interleaved.resize(std::size_t(pictureWidth) * 3 * bandHeight);
        for (int plane = 0; plane < 3; ++plane) {
            band.samples[plane].resize(stride * bandHeight);
            band.rows[plane].resize(bandHeight);
            for (int row = 0; row < bandHeight; ++row)
                band.rows[plane][row] = band.samples[plane].data() + row * stride;
            band.strides[plane] = static_cast<int>(stride);
        }
        const bool direct = layout == AV_PIX_FMT_YUV444P && pictureWidth == width && pictureHeight == height;
        const PixelView from = band.view(layout, pictureWidth, pictureHeight, fullRange, 3);
        const PixelView to = PixelView::of(nv12, {AV_PIX_FMT_NV12, width, height}, width);
        while (info.output_scanline < info.output_height) {
            const int top = static_cast<int>(info.output_scanline);
            const int rows = std::min(bandHeight, pictureHeight - top);
            for (int row = 0; row < rows;) {
                JSAMPROW target = interleaved.data() + std::size_t(row) * pictureWidth * 3;
                if (jpeg_read_scanlines(&info, &target, 1) != 1)
                    stop(JpegDrop::kDamaged);
                for (int plane = 0; plane < 3; ++plane) {
                    JSAMPROW samples = band.rows[plane][row];
                    for (int x = 0; x < pictureWidth; ++x)
                        samples[x] = target[3 * x + plane];
                }
                ++row;
            }
            if (direct)
                putBand(band.planes(), top, rows, false, true, width, height, fullRange, nv12);
            else if (!converter.convertBand(from, top, rows, to))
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
    session.meter.start(kMostStepsPerLumaBlock * lumaBlocks(width, height));
    if (!session.created)
        return JpegDrop::kUndecodable;
    session.started = false;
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
    const Layout layout = layoutOf(info, width, height);
    if (layout.road == Road::kNone) {
        jpeg_abort_decompress(&info);
        return JpegDrop::kUnsupportedLayout;
    }
    const bool upsampled = layout.road == Road::kUpsampled;
    if (upsampled)
        session.meter.upsample(lumaBlocks(static_cast<int>(info.image_width), static_cast<int>(info.image_height)));
    info.raw_data_out = upsampled ? FALSE : TRUE;
    if (upsampled)
        info.out_color_space = layout.planes == AV_PIX_FMT_GBRP ? JCS_RGB : JCS_YCbCr;
    // The planes are read as they are; what libjpeg upsamples, it upsamples as its own decode does.
    info.do_fancy_upsampling = upsampled ? TRUE : FALSE;
    info.progress = &session.progress;
    session.started = true;
    // A picture of several scans is read whole here, under the meter.
    jpeg_start_decompress(&info);
    bool converted = true;
    if (layout.road == Road::kDirect)
        session.readDirect(layout, width, height, fullRange, nv12);
    else if (upsampled)
        converted = session.readUpsampled(layout.planes, width, height, fullRange, nv12);
    else
        converted = session.readPlanes(layout.planes, width, height, fullRange, nv12);
    if (!converted)
        session.stop(JpegDrop::kUnsupportedLayout);
    // The last row of a picture of one scan, which no read of ours comes after.
    session.look();
    jpeg_finish_decompress(&info);
    info.progress = nullptr;
    session.meter.finish(session.bytesRead());
    return JpegDrop::kNone;
}

const JpegWork& JpegNv12Decoder::lastWork() const
{
    return m_session->meter.work();
}

} // namespace rerovo_vuz::platform
