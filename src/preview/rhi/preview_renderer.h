#pragma once

#include "preview/picture_settings.h"
#include "preview/shader_files.h"

#include <QRhiWidget>
#include <rhi/qrhi.h>

#include <map>
#include <memory>
#include <span>
#include <vector>

namespace rerovo_vuz {

/// The one graphics interface that the QRhi widgets ask for and their renderer accepts.
struct PreviewBackend {
    QRhiWidget::Api api;
    QRhi::Implementation implementation;
};
#ifdef _WIN32
inline constexpr PreviewBackend kPreviewBackend{QRhiWidget::Api::Direct3D11, QRhi::D3D11};
#else
inline constexpr PreviewBackend kPreviewBackend{QRhiWidget::Api::OpenGL, QRhi::OpenGLES2};
#endif

/// One NV12 frame and where to draw it.
struct PreviewSourceDescriptor {
    /// Frames with equal key, size and sequence must be the same picture: only the first is uploaded.
    QString sourceKey;
    QByteArray nv12;
    QSize size;
    quint64 sequence = 0;
    /// In the widget's logical pixels.
    QRect targetRect;
    UniformWords uniformWords;
    QImage backgroundImage;
};

/// Draws NV12 frames through QRhi, all in one pass. A steady stream allocates nothing on the GPU. GUI thread.
class PreviewRhiRenderer {
public:
    explicit PreviewRhiRenderer(PreviewKind kind);
    PreviewRhiRenderer(const PreviewRhiRenderer&) = delete;
    PreviewRhiRenderer& operator=(const PreviewRhiRenderer&) = delete;
    ~PreviewRhiRenderer();

    [[nodiscard]] bool ensurePipeline(QRhi* rhi, QRhiRenderTarget* target, QRhiCommandBuffer* cb);
    /// Skips malformed frames. After a failure nothing has been recorded.
    [[nodiscard]] bool renderSources(QRhiCommandBuffer* cb, QRhiRenderTarget* target,
                                     std::span<const PreviewSourceDescriptor> sources, QSize logicalSize);
    void releaseResources();

    /// Why the last call failed.
    QString reason() const { return m_reason; }
    qint64 uploads() const { return m_uploads; }
    qint64 submissions() const { return m_submissions; }

private:
    struct PreviewSourceGpuState;
    struct Draw {
        const PreviewSourceDescriptor* source;
        PreviewSourceGpuState* state;
    };

    bool check(bool succeeded, const char* failure);
    bool createBuffers(QRhiCommandBuffer* cb);
    bool createPipeline(QRhiRenderTarget* target, const QShader& vertex, const QShader& fragment);
    std::unique_ptr<QRhiShaderResourceBindings> newBindings(QRhiBuffer* uniforms, QRhiTexture* y, QRhiTexture* uv,
                                                            QRhiTexture* background) const;

    PreviewSourceGpuState* ensureSourceState(const PreviewSourceDescriptor& source);
    std::unique_ptr<PreviewSourceGpuState> createSourceState(const PreviewSourceDescriptor& source);
    void queueUploads(QRhiResourceUpdateBatch& batch, const Draw& draw);
    void recordPass(QRhiCommandBuffer* cb, QRhiRenderTarget* target, std::span<const Draw> draws, QSize logicalSize);

    const PreviewKind m_kind;
    QString m_reason;
    qint64 m_uploads = 0;
    qint64 m_submissions = 0;

    QRhi* m_rhi = nullptr;
    std::unique_ptr<QRhiBuffer> m_vertexBuffer;
    std::unique_ptr<QRhiSampler> m_sampler;
    std::map<QString, std::unique_ptr<PreviewSourceGpuState>> m_sources;
    std::unique_ptr<QRhiShaderResourceBindings> m_layoutBindings;
    std::unique_ptr<QRhiGraphicsPipeline> m_pipeline;
    /// Qt reads the planes in place when its frame ends, and by then a slot may have cleared the widget.
    std::vector<QByteArray> m_framesInUpload;
};

} // namespace rerovo_vuz
