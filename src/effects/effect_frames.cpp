#include "effects/effect_frames.h"

namespace rerovo_vuz::bytedance_cv {

void AnalysisInput::setNv12Frame(const cv::Mat& frame)
{
    nv12Frame = frame;
    stride = static_cast<int>(frame.step[0]);
    width = frame.cols;
    height = frame.rows * 2 / 3;
}

Nv12Picture AnalysisInput::nv12() const
{
    if (nv12Frame.empty())
        return {};
    const Nv12Picture picture{nv12Frame.data, width > 0 ? width : nv12Frame.cols,
                              height > 0 ? height : nv12Frame.rows * 2 / 3,
                              stride > 0 ? stride : static_cast<int>(nv12Frame.step[0])};
    const std::int64_t rows = std::int64_t{picture.height} * 3 / 2;
    const bool fits = (rows - 1) * picture.stride + picture.width <= nv12Frame.dataend - nv12Frame.data;
    return fits ? picture : Nv12Picture();
}

bool AnalysisInput::needsProcessing() const
{
    return normalizeRightAngle(rotation) != 0 || greenScreenEnabled || filterActive() || beautyActive()
        || hasFinalTransform();
}

EffectStageResult EffectStageResult::of(const AnalysisInput& input)
{
    EffectStageResult result;
    result.revision = input.structuralRevision;
    result.frameCounter = input.frameCounter;
    return result;
}

void EffectStageResult::addReason(const QString& further)
{
    if (!reason.isEmpty() && !further.isEmpty())
        reason += ';';
    reason += further;
}

AnalysisOutput AnalysisOutput::from(EffectStageResult result)
{
    AnalysisOutput output{std::move(result)};
    output.providerStatus = output.status;
    output.providerOk = output.valid;
    return output;
}

} // namespace rerovo_vuz::bytedance_cv
