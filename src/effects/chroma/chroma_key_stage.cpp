#include "effects/chroma/chroma_key_stage.h"

#include "effects/stage_status.h"

// This stage has no keyer: it reports itself unavailable, and gives no picture.

namespace rerovo_vuz::bytedance_cv {

using effects::runtime::EffectGpuFrameContext;
using effects::runtime::GpuFrameView;

void ChromaKeyStage::reset() {}

ChromaKeyStageResult ChromaKeyStage::processNv12(const AnalysisInput&, const Nv12Picture&)
{
    return {StageFrame::failed("chroma_unavailable")};
}

ChromaKeyStageResult ChromaKeyStage::processBgr(const AnalysisInput&, const cv::Mat&)
{
    return {StageFrame::failed("chroma_unavailable")};
}

bool ChromaKeyStage::prepareShared(const AnalysisInput&, const Nv12Picture&, const std::string&,
                                   const KeyColorTransform&, PreparedChromaKey&, QString& status)
{
    return fail(status, "chroma_shared_not_supported");
}

bool ChromaKeyStage::processShared(EffectGpuFrameContext&, const GpuFrameView&, const PreparedChromaKey&, GpuFrameView&,
                                   QString& status)
{
    return fail(status, "chroma_shared_not_prepared");
}

void ChromaKeyStage::syncGpuKeyColor() {}

void ChromaKeyStage::resetGpuState() {}

} // namespace rerovo_vuz::bytedance_cv
