#pragma once

#include "effects/gl/gl_objects.h"
#include "effects/sdk/composer.h"

#include <optional>

namespace rerovo_vuz::bytedance_cv {

/// One SDK instance, in a GL context of its own so that its state cannot disturb ours. That context shares the frame
/// context's textures, so no pixels are copied. Used by one thread.
class EffectRenderer {
public:
    struct Textures {
        GLuint input = 0;
        GLuint output = 0;
        QSize size;
    };

    EffectRenderer(const EffectSdkFunctions& functions, const QString& resourceRoot);
    EffectRenderer(const EffectRenderer&) = delete;
    EffectRenderer& operator=(const EffectRenderer&) = delete;
    ~EffectRenderer();

    /// Cheap once it has succeeded. Any failure after the SDK was given our GL is final for this renderer.
    bool initializeShared(const BEF::BEFEffectGLContext& root, const Textures& textures, QString& error);
    /// Renders one frame, starting behind `inputReady`. No context may be current, and none is afterwards.
    bool probeSharedTextures(const Textures& textures, const GlFence& inputReady, int rotation,
                             const BeautyEffectSettings& beauty, QString& error);
    /// Makes the current context of the share group wait for that frame. Does not block.
    bool waitSharedTexture(QString& error);

    /// The next frame belongs to another stream.
    void requestStreamReset();
    int lastResultCode() const { return m_sdk.lastResult(); }

private:
    bool initializeInOwnContext(const Textures& textures, QString& error);
    bool initializeSdk(QString& error);
    bool processTextures(const Textures& textures, int rotation, const BeautyEffectSettings& beauty, QString& error);
    bool resetStream(QString& error);
    bool applyOrientation(int rotation, QString& error);
    double nextTimestamp();

    BEF::BEFEffectGLContext m_context;
    QString m_resourceRoot;
    EffectSdkInstance m_sdk;
    Composer m_composer;
    /// Behind the last frame.
    GlFence m_sharedFence;

    bool m_initializationAttempted = false;
    QString m_initializationError = "effect_native_initialization_latched";
    bool m_ready = false;
    bool m_streamResetPending = false;
    /// What the SDK was last told.
    std::optional<int> m_rotation;
    double m_lastTimestamp = 0;
};

} // namespace rerovo_vuz::bytedance_cv
