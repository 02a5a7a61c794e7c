#include "effects/lut/lut_filter_stage.h"

#include "effects/cpu_frames.h"
#include "effects/stage_status.h"

// This stage has no table reader: it reports itself unavailable, and pictures pass unchanged.

namespace rerovo_vuz::bytedance_cv {

using effects::runtime::EffectGpuFrameContext;
using effects::runtime::GpuFrameView;

bool LutFilterStage::prepareForPipeline(const std::string&, QString& status)
{
    return fail(status, "lut_filter_unavailable");
}

bool LutFilterStage::processShared(EffectGpuFrameContext&, float, const GpuFrameView&, GpuFrameView&, QString& status)
{
    return fail(status, "lut_filter_not_prepared");
}

LutFilterStageResult LutFilterStage::processNv12(const std::string&, float, const Nv12Picture& picture)
{
    if (!picture.isValid())
        return StageFrame::failed("lut_filter_invalid_nv12_frame");
    return transformedNv12(picture, {}, "lut_filter_unavailable");
}

} // namespace rerovo_vuz::bytedance_cv
