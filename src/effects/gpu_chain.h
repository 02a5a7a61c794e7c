#pragma once

#include "effects/chroma/chroma_key_stage.h"
#include "effects/effect_session.h"
#include "effects/gl/final_frame_gl_pass.h"
#include "effects/lut/lut_filter_stage.h"

namespace rerovo_vuz::bytedance_cv {

/// Where the green screen sits in the chain: ahead of the colour table.
inline constexpr char kChromaPlacement[] = "pre_lut";

/// Runs a frame's stages on the GPU, with one upload and one readback however many there are. Used on its pipeline's
/// thread.
class GpuChain {
public:
    /// A null stage is left out.
    struct Stages {
        EffectSession* beauty = nullptr;
        ChromaKeyStage* chroma = nullptr;
        LutFilterStage* lut = nullptr;
        OrientationTransform orientation;
    };

    struct Outcome {
        enum Kind {
            /// `frame` holds this frame or an earlier one, as `tags` says.
            Delivered,
            /// Nothing to show this time, and no reason to ask the CPU instead.
            Pending,
            BeautyFailed,
            /// The picture was drawn but not read back; the frame context says whether the GPU is at fault.
            ReadbackFailed,
            Failed,
        };

        Kind kind = Failed;
        /// Without a picture, its status says why.
        StageFrame frame;
        effects::runtime::FrameTags tags;
    };

    /// Either leaves no frame active, also when it throws.
    Outcome run(const AnalysisInput& input, const Nv12Picture& source, const Stages& stages,
                effects::runtime::FrameTags tags);
    /// Only the orientation, and always this very frame.
    Outcome orient(const Nv12Picture& source, const OrientationTransform& orientation,
                   effects::runtime::FrameTags tags);

    /// Drops the frames in flight. The next one is waited for, so that a change shows at once.
    void restartReadback();

    void quarantine() { m_context.quarantine(); }
    bool isQuarantined() const { return m_context.isQuarantined(); }

private:
    class Pass;

    effects::runtime::EffectGpuFrameContext m_context;
    effects::runtime::FinalFrameGlPass m_finalPass;
    bool m_forceSyncReadback = false;
    /// Of the frames in flight; 0 for none.
    std::uint64_t m_lastReadbackRevision = 0;
};

} // namespace rerovo_vuz::bytedance_cv
