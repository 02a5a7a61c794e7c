/*
 * Chooses how a picture gets its colour table. processNv12() reads the table if need be, tries the
 * GPU and falls back to the CPU, while processShared() draws with a table prepared beforehand. The
 * parsed table feeds two derived copies, one in GL textures and one for the CPU, and prepare()
 * drops both whenever it reads a file.
 */
#include "effects/lut/lut_filter_stage.h"

#include "effects/cpu_frames.h"
#include "effects/stage_status.h"

#include <opencv2/imgproc.hpp>

namespace rerovo_vuz::bytedance_cv {
namespace {

using effects::runtime::EffectGpuFrameContext;
using effects::runtime::GpuFrameView;

/// A NaN gives 0.
float clampedIntensity(float intensity)
{
    return intensity > 0 ? std::min(intensity, 1.0f) : 0.0f;
}

StageFrame unchanged(const Nv12Picture& picture, const QString& status)
{
    return transformedNv12(picture, {}, status);
}

} // namespace

bool LutFilterStage::processShared(EffectGpuFrameContext& context, float intensity, const GpuFrameView& input,
                                   GpuFrameView& output, QString& status)
{
    if (!isPrepared())
        return fail(status, "lut_filter_not_prepared");
    return m_gl.processShared(context, m_lut, clampedIntensity(intensity), input, output, status);
}

LutFilterStageResult LutFilterStage::processNv12(const std::string& path, float intensity, const Nv12Picture& picture)
{
    if (!picture.isValid())
        return StageFrame::failed("lut_filter_invalid_nv12_frame");
    // Comes before the test of the intensity, so a table that can't be read is reported even when
    // the filter would be bypassed.
    if (QString status; !prepare(path, status))
        return unchanged(picture, status);
    intensity = clampedIntensity(intensity);
    if (intensity == 0)
        return unchanged(picture, "ok_lut_filter_bypassed");

    // The status of a failed GPU draw is dropped, and the CPU starts again from the source
    // picture.
    if (m_gpuEnabled) {
        if (const StageFrame rgba = m_gl.processNv12(m_lut, intensity, picture); rgba.valid)
            return rgbaToPreviewNv12(rgba, true, rgba.status);
    }
    return filterOnCpu(intensity, picture);
}

/// A table is read once for its path. One that failed is tried again, because it may only be late.
bool LutFilterStage::prepare(const std::string& path, QString& status)
{
    if (isPrepared() && path == m_path)
        return succeed(status);
    m_path = path;
    m_gl.invalidateLut();
    m_cpuLut.reset();
    // A failure leaves m_lut empty, so isPrepared() is false and the same path is read again next
    // time.
    return parseCubeFile(path, m_lut, status);
}

LutFilterStageResult LutFilterStage::filterOnCpu(float intensity, const Nv12Picture& picture)
{
    // cv::Mat has no read-only view; the source is only read.
    const cv::Mat nv12(picture.height * 3 / 2, picture.width, CV_8UC1, const_cast<std::uint8_t*>(picture.data),
                       picture.stride);
    // A 1920x1080 picture is seen as 1620 rows: 1080 of luma, then 540 of interleaved chroma.
    cv::cvtColor(nv12, m_bgr, cv::COLOR_YUV2BGR_NV12);
    if (!m_cpuLut)
        m_cpuLut.emplace(m_lut);
    m_cpuLut->apply(intensity, m_bgr);
    const StageFrame filtered = nv12FromBgr(m_bgr, "ok_cpu_lut_filter");
    return filtered.valid ? filtered : unchanged(picture, "lut_filter_cpu_conversion_failed");
}

} // namespace rerovo_vuz::bytedance_cv
