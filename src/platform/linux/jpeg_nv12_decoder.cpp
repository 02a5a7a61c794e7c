#include "platform/linux/jpeg_nv12_decoder.h"

#include "platform/linux/limited_range_kernels.h"

// clang-format off: jpeglib.h needs the standard types first.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace rerovo_vuz::platform {
namespace {

/// What a picture that ends without its end marker is given in its place.
constexpr std::array<JOCTET, 2> kEndOfPicture{0xFF, JPEG_EOI};

/// Planes of one band, in rows of the picture's own layout.
struct BandRows {
    std::array<std::vector<JSAMPROW>, 3> rows;
    std::array<std::vector<JSAMPLE>, 3> samples;

    void resize(const jpeg_decompress_struct& info)
    {
        for (int plane = 0; plane < 3; ++plane) {
            const jpeg_component_info& component = info.comp_info[plane];
            const std::size_t width = std::size_t{component.width_in_blocks} * DCTSIZE;
            const std::size_t height = std::size_t(component.v_samp_factor) * DCTSIZE;
            samples[plane].resize(width * height);
            rows[plane].resize(height);
            for (std::size_t row = 0; row < height; ++row)
                rows[plane][row] = samples[plane].data() + row * width;
        }
    }
};

} // namespace

/// libjpeg reports an error by calling back, never by returning, so the callback jumps back into `decode`, or into the
/// constructor while it sets libjpeg up. Nothing between the jump and its target owns anything.
struct JpegNv12Decoder::Session {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf failed{};
    /// False when libjpeg could not set itself up; every picture then goes to the general decoder.
    bool created = false;
    /// From jpeg_start_decompress on, libjpeg has read scans, and a failure is the picture's damage.
    bool started = false;
    BandRows band;

    Session()
    {
        info.err = jpeg_std_error(&errors);
        errors.error_exit = [](j_common_ptr common) { std::longjmp(sessionOf(common).failed, 1); };
        // A warning is for damage that libjpeg would paint over: the first one ends the picture at once. Bytes that
        // it passes over before a marker are no damage, and many cameras put a few before the end marker.
        errors.emit_message = [](j_common_ptr common, int level) {
            if (level < 0 && common->err->msg_code != JWRN_EXTRANEOUS_DATA)
                std::longjmp(sessionOf(common).failed, 1);
        };
        errors.output_message = [](j_common_ptr) {};
        info.client_data = this;
        if (setjmp(failed) == 0) {
            jpeg_create_decompress(&info);
            created = true;
        }
    }

    /// Like jpeg_abort_decompress, it only gives memory back, and never raises.
    ~Session() { jpeg_destroy_decompress(&info); }

    static Session& sessionOf(j_common_ptr common) { return *static_cast<Session*>(common->client_data); }

    /// Half as many chroma samples across as luma, and as many or half as many down. Encoders describe 4:2:2 in
    /// more than one way: FFmpeg's puts two rows of luma blocks over two of chroma.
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

    /// Like libjpeg's own source in memory, but a picture that ends without its end marker gets one without a warning:
    /// some cameras leave it out. A picture cut short inside a scan still warns, when the scan's data runs out.
    void readFrom(std::span<const std::uint8_t> jpeg)
    {
        jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        info.src->fill_input_buffer = [](j_decompress_ptr decompress) -> boolean {
            decompress->src->next_input_byte = kEndOfPicture.data();
            decompress->src->bytes_in_buffer = kEndOfPicture.size();
            return TRUE;
        };
    }
};

JpegNv12Decoder::JpegNv12Decoder()
    : m_session(std::make_unique<Session>())
{
}

JpegNv12Decoder::~JpegNv12Decoder() = default;

JpegNv12Decoder::Result JpegNv12Decoder::decode(std::span<const std::uint8_t> jpeg, int width, int height,
                                                bool fullRange, std::uint8_t* nv12)
{
    static const auto limitLuma = REROVO_VUZ_SIMD_CHOOSE(limitLumaRow);
    static const auto mergeChroma = REROVO_VUZ_SIMD_CHOOSE(mergeChromaRows);

    Session& session = *m_session;
    jpeg_decompress_struct& info = session.info;
    if (!session.created)
        return Result::kDeclined;
    session.started = false;
    if (setjmp(session.failed) != 0) {
        jpeg_abort_decompress(&info);
        return session.started ? Result::kDamaged : Result::kDeclined;
    }
    session.readFrom(jpeg);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !session.isDirect(width, height)) {
        jpeg_abort_decompress(&info);
        return Result::kDeclined;
    }
    info.raw_data_out = TRUE;
    info.do_fancy_upsampling = FALSE;
    session.started = true;
    jpeg_start_decompress(&info);
    session.band.resize(info);

    // A band is a row of blocks, 8 or 16 rows of luma, with as many rows of chroma for 4:2:2 or half as many for 4:2:0.
    const bool chromaPerRow = info.comp_info[0].v_samp_factor == info.comp_info[1].v_samp_factor;
    const int bandHeight = info.max_v_samp_factor * DCTSIZE;
    const int chromaWidth = (width + 1) / 2;
    std::uint8_t* chroma = nv12 + std::ptrdiff_t{width} * height;
    std::array<JSAMPARRAY, 3> planes{};
    for (int plane = 0; plane < 3; ++plane)
        planes[plane] = session.band.rows[plane].data();

    while (info.output_scanline < info.output_height) {
        const int top = static_cast<int>(info.output_scanline);
        if (jpeg_read_raw_data(&info, planes.data(), bandHeight) == 0) {
            jpeg_abort_decompress(&info);
            return Result::kDamaged;
        }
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
    jpeg_finish_decompress(&info);
    return Result::kDecoded;
}

} // namespace rerovo_vuz::platform
