/*
 * Turns NV12 frames into textured quads in one QRhi render pass. ensurePipeline must succeed
 * before renderSources: it builds what all sources share, the quad, the sampler and the pipeline,
 * and starts over when the QRhi changes. renderSources then drops the GPU state of absent sources,
 * finds or makes the state of the drawable ones, and hands the list to recordPass, which queues
 * the uploads and draws.
 */
#include "preview/rhi/preview_renderer.h"

#include "frames/nv12.h"
#include "preview/graphics_faults.h"
#include "preview/rhi/shared_planes.h"

#include <algorithm>
#include <utility>

namespace rerovo_vuz {
namespace {

/// The block `buf` of uniform_block.glsl.
struct UniformBlock {
    std::array<float, 16> matrix;
    UniformWords p;
};
// The block is copied to the GPU byte for byte, so its size must match the shader's. The matrix
// takes 16 * 4 = 64 bytes, which leaves 128 for the words.
static_assert(sizeof(UniformBlock) == 192);

QShader loadPreviewShader(const QString& name)
{
    const QByteArray pack = readShaderFile(name + ".qsb");
    return pack.isEmpty() ? QShader() : QShader::fromSerialized(pack);
}

bool isDrawable(const PreviewSourceDescriptor& source)
{
    return holdsNv12Frame(source.nv12.size(), source.size.width(), source.size.height())
        && !source.targetRect.isEmpty();
}

// The shader's background slot needs a texture with content even when no image is set.
QImage backgroundOrBlack(const QImage& image)
{
    if (!image.isNull())
        return image;
    QImage black(1, 1, QImage::Format_RGBA8888);
    black.fill(Qt::black);
    return black;
}

QSize backgroundSize(const PreviewSourceDescriptor& source)
{
    // A null image has size 0x0, which becomes 1x1 here and so fits the black pixel of
    // backgroundOrBlack.
    return source.backgroundImage.size().expandedTo({1, 1});
}

void uploadPlane(QRhiResourceUpdateBatch& batch, QRhiTexture* texture, const char* bytes, qsizetype count, int stride)
{
    // fromRawData does not copy, so the caller must keep the bytes alive until QRhi has read them.
    QRhiTextureSubresourceUploadDescription plane(QByteArray::fromRawData(bytes, count));
    plane.setDataStride(stride);
    batch.uploadTexture(texture, QRhiTextureUploadEntry(0, 0, plane));
}

/// QRhi counts viewports from the bottom on every backend.
QRhiViewport viewportFor(const QRect& rect, QSize logicalSize, QSize pixelSize)
{
    // With a logical size of 800x600 on 1600x1200 pixels, both scales are 2. The rectangle (0, 0,
    // 400, 300) then gets y = (600 - 0 - 300) * 2 = 600, the upper half when counted from the
    // bottom. The lower bound of 1 avoids a division by zero.
    const float scaleX = static_cast<float>(pixelSize.width()) / std::max(1, logicalSize.width());
    const float scaleY = static_cast<float>(pixelSize.height()) / std::max(1, logicalSize.height());
    return {rect.x() * scaleX, (logicalSize.height() - rect.y() - rect.height()) * scaleY, rect.width() * scaleX,
            rect.height() * scaleY};
}

} // namespace

// What one source needs on the GPU. The planes may be shared with other renderers, while the
// background, uniforms and bindings belong to this one. The two sizes tell ensureSourceState when
// the textures no longer fit.
struct PreviewRhiRenderer::PreviewSourceGpuState {
    QSize frameSize;
    QSize backgroundSize;
    // Differs from the key 0 of a null image, so the first draw uploads the black pixel too.
    qint64 backgroundCacheKey = -1;
    std::shared_ptr<SharedPreviewPlanes> planes;
    std::unique_ptr<QRhiTexture> backgroundTexture;
    std::unique_ptr<QRhiBuffer> uniformBuffer;
    std::unique_ptr<QRhiShaderResourceBindings> bindings;
};

PreviewRhiRenderer::PreviewRhiRenderer(PreviewKind kind)
    : m_kind(kind)
{
}

PreviewRhiRenderer::~PreviewRhiRenderer()
{
    releaseResources();
}

bool PreviewRhiRenderer::ensurePipeline(QRhi* rhi, QRhiRenderTarget* target, QRhiCommandBuffer* cb)
{
    // m_pipeline is set as the last step of the setup, so its presence shows that the rest was
    // built as well.
    if (rhi == m_rhi && m_pipeline)
        return true;
    // The old resources belong to the previous QRhi and must go before m_rhi is replaced.
    releaseResources();
    m_reason.clear();

    if (!check(rhi && rhi->backend() == kPreviewBackend.implementation && target, "d3d11_backend_required"))
        return false;
    m_rhi = rhi;
    if (!check(rhi->isTextureFormatSupported(QRhiTexture::R8) && rhi->isTextureFormatSupported(QRhiTexture::RG8),
               "nv12_texture_format_unavailable"))
        return false;

    const QShader vertex = loadPreviewShader("video.vert");
    const QShader fragment = loadPreviewShader(m_kind == PreviewKind::SingleView ? "single.frag" : "compositor.frag");
    // The order matters: createPipeline makes bindings that refer to the sampler from
    // createBuffers.
    return check(vertex.isValid() && fragment.isValid(), "preview_shader_missing") && createBuffers(cb)
        && createPipeline(target, vertex, fragment);
}

bool PreviewRhiRenderer::renderSources(QRhiCommandBuffer* cb, QRhiRenderTarget* target,
                                       std::span<const PreviewSourceDescriptor> sources, QSize logicalSize)
{
    m_reason.clear();
    // The pipeline is tested first because m_rhi is null after releaseResources.
    if (!check(m_pipeline && !m_rhi->isDeviceLost(), "preview_device_lost"))
        return false;

    // Compares keys only, so a source whose current frame is malformed keeps its state for the
    // next one.
    std::erase_if(m_sources, [&](const auto& entry) {
        return std::ranges::find(sources, entry.first, &PreviewSourceDescriptor::sourceKey) == sources.end();
    });

    std::vector<Draw> draws;
    for (const PreviewSourceDescriptor& source : sources) {
        if (!isDrawable(source))
            continue;
        PreviewSourceGpuState* state = ensureSourceState(source);
        // Nothing is recorded until every state is ready, so giving up here leaves the command
        // buffer untouched.
        if (!state)
            return false;
        draws.push_back({&source, state});
    }
    // Runs even without draws, which clears the target to black.
    recordPass(cb, target, draws, logicalSize);
    return true;
}

void PreviewRhiRenderer::releaseResources()
{
    m_pipeline.reset();
    m_layoutBindings.reset();
    m_sources.clear();
    // Must follow m_sources.clear(): only then have the planes that this renderer was the last to
    // hold expired.
    purgeExpiredPreviewPlanes();
    m_sampler.reset();
    m_vertexBuffer.reset();
    m_rhi = nullptr;
}

bool PreviewRhiRenderer::check(bool succeeded, const char* failure)
{
    return checkGraphicsStep(succeeded, failure, m_reason);
}

bool PreviewRhiRenderer::createBuffers(QRhiCommandBuffer* cb)
{
    m_vertexBuffer.reset(m_rhi->newBuffer(QRhiBuffer::Immutable, QRhiBuffer::VertexBuffer, sizeof kQuadVertices));
    m_sampler.reset(m_rhi->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::None,
                                      QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge));
    if (!check(m_vertexBuffer->create() && m_sampler->create(), "preview_buffer_create_failed"))
        return false;

    // The quad does not change, so it is uploaded once, outside any pass.
    QRhiResourceUpdateBatch* batch = m_rhi->nextResourceUpdateBatch();
    batch->uploadStaticBuffer(m_vertexBuffer.get(), kQuadVertices.data());
    cb->resourceUpdate(batch);
    return true;
}

bool PreviewRhiRenderer::createPipeline(QRhiRenderTarget* target, const QShader& vertex, const QShader& fragment)
{
    QRhiVertexInputLayout layout;
    layout.setBindings({{kQuadStride}});
    layout.setAttributes(
        {{0, 0, QRhiVertexInputAttribute::Float2, 0}, {0, 1, QRhiVertexInputAttribute::Float2, kQuadUvOffset}});
    // These bindings hold no resources and only describe the layout to the pipeline. Those of each
    // source come from the same function, so they stay compatible with it.
    m_layoutBindings = newBindings(nullptr, nullptr, nullptr, nullptr);

    std::unique_ptr<QRhiGraphicsPipeline> pipeline(m_rhi->newGraphicsPipeline());
    pipeline->setTopology(QRhiGraphicsPipeline::TriangleStrip);
    pipeline->setShaderStages({{QRhiShaderStage::Vertex, vertex}, {QRhiShaderStage::Fragment, fragment}});
    pipeline->setVertexInputLayout(layout);
    pipeline->setShaderResourceBindings(m_layoutBindings.get());
    // Ties the pipeline to the target's formats and sample count.
    pipeline->setRenderPassDescriptor(target->renderPassDescriptor());
    pipeline->setSampleCount(target->sampleCount());
    if (!check(m_layoutBindings->create() && pipeline->create(), "preview_pipeline_create_failed"))
        return false;
    m_pipeline = std::move(pipeline);
    return true;
}

// Returns bindings on which the caller must still call create(). The slot numbers 0 to 3 must
// agree with the shaders.
std::unique_ptr<QRhiShaderResourceBindings> PreviewRhiRenderer::newBindings(QRhiBuffer* uniforms, QRhiTexture* y,
                                                                            QRhiTexture* uv,
                                                                            QRhiTexture* background) const
{
    using Binding = QRhiShaderResourceBinding;
    std::unique_ptr<QRhiShaderResourceBindings> bindings(m_rhi->newShaderResourceBindings());
    bindings->setBindings({
        Binding::uniformBuffer(0, Binding::VertexStage | Binding::FragmentStage, uniforms),
        Binding::sampledTexture(1, Binding::FragmentStage, y, m_sampler.get()),
        Binding::sampledTexture(2, Binding::FragmentStage, uv, m_sampler.get()),
        Binding::sampledTexture(3, Binding::FragmentStage, background, m_sampler.get()),
    });
    return bindings;
}

PreviewRhiRenderer::PreviewSourceGpuState* PreviewRhiRenderer::ensureSourceState(const PreviewSourceDescriptor& source)
{
    // A new key inserts a null entry. If creation fails, the entry is null again and the next call
    // retries.
    std::unique_ptr<PreviewSourceGpuState>& state = m_sources[source.sourceKey];
    if (!state || state->frameSize != source.size || state->backgroundSize != backgroundSize(source))
        state = createSourceState(source);
    return state.get();
}

std::unique_ptr<PreviewRhiRenderer::PreviewSourceGpuState> PreviewRhiRenderer::createSourceState(
    const PreviewSourceDescriptor& source)
{
    auto state = std::make_unique<PreviewSourceGpuState>();
    state->frameSize = source.size;
    state->backgroundSize = backgroundSize(source);
    state->planes = acquireSharedPreviewPlanes(*m_rhi, source.sourceKey, source.size, m_reason);
    if (!state->planes)
        return nullptr;

    state->backgroundTexture.reset(m_rhi->newTexture(QRhiTexture::RGBA8, state->backgroundSize));
    state->uniformBuffer.reset(m_rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, sizeof(UniformBlock)));
    state->bindings = newBindings(state->uniformBuffer.get(), state->planes->yTexture.get(),
                                  state->planes->uvTexture.get(), state->backgroundTexture.get());
    // The checks stop at the first failure, and the half-built state is freed on return.
    if (!check(state->backgroundTexture->create(), "preview_background_create_failed")
        || !check(state->uniformBuffer->create(), "preview_uniform_create_failed")
        || !check(state->bindings->create(), "preview_bindings_create_failed"))
        return nullptr;
    return state;
}

void PreviewRhiRenderer::queueUploads(QRhiResourceUpdateBatch& batch, const Draw& draw)
{
    const PreviewSourceDescriptor& source = *draw.source;
    PreviewSourceGpuState& state = *draw.state;

    // The sequence is stored with the shared planes, so a second renderer that holds them finds it
    // already set and skips the upload. For sequences 7, 7, 8 the first and third are uploaded.
    // The test is for inequality, so a stream that starts counting again is uploaded too.
    if (std::exchange(state.planes->uploadedSequence, source.sequence) != source.sequence) {
        // The copied QByteArray shares the frame's data and keeps it alive. Growth of the vector
        // moves the array objects, not the bytes they point to.
        const char* bytes = m_framesInUpload.emplace_back(source.nv12).constData();
        const int width = source.size.width();
        // Widened before the multiplication to avoid int overflow. A 1920x1080 frame has 2073600
        // luma bytes, followed by 1036800 of chroma. Chroma has half the rows, each with 960 pairs
        // of two bytes, so its stride is also 1920.
        const qsizetype lumaBytes = qsizetype{width} * source.size.height();
        uploadPlane(batch, state.planes->yTexture.get(), bytes, lumaBytes, width);
        uploadPlane(batch, state.planes->uvTexture.get(), bytes + lumaBytes, lumaBytes / 2, width);
        ++m_uploads;
    }

    const qint64 backgroundKey = source.backgroundImage.cacheKey();
    // Unlike the planes, the background is tracked per renderer, and uploaded only when the
    // image's key changes.
    if (std::exchange(state.backgroundCacheKey, backgroundKey) != backgroundKey)
        batch.uploadTexture(state.backgroundTexture.get(), backgroundOrBlack(source.backgroundImage));

    UniformBlock block{.p = source.uniformWords};
    // Adapts the quad's clip coordinates to the conventions of the backend in use.
    std::copy_n(m_rhi->clipSpaceCorrMatrix().constData(), block.matrix.size(), block.matrix.begin());
    batch.updateDynamicBuffer(state.uniformBuffer.get(), 0, sizeof block, &block);
}

void PreviewRhiRenderer::recordPass(QRhiCommandBuffer* cb, QRhiRenderTarget* target, std::span<const Draw> draws,
                                    QSize logicalSize)
{
    // The frames of the previous pass are held until here, not just until that pass was recorded.
    m_framesInUpload.clear();
    QRhiResourceUpdateBatch* batch = m_rhi->nextResourceUpdateBatch();
    for (const Draw& draw : draws)
        queueUploads(*batch, draw);

    // Uploads cannot be recorded inside a pass, so the batch goes in with its start and runs
    // before the draws.
    cb->beginPass(target, Qt::black, {1.0f, 0}, batch);
    cb->setGraphicsPipeline(m_pipeline.get());
    const QRhiCommandBuffer::VertexInput quad(m_vertexBuffer.get(), 0);
    cb->setVertexInput(0, 1, &quad);
    for (const Draw& draw : draws) {
        // The quad fills its viewport, so the viewport alone places the picture. Where rectangles
        // overlap, the later source covers the earlier one.
        cb->setViewport(viewportFor(draw.source->targetRect, logicalSize, target->pixelSize()));
        cb->setShaderResources(draw.state->bindings.get());
        cb->draw(kQuadVertexCount);
    }
    cb->endPass();
    // Counts passes, however many sources they draw.
    ++m_submissions;
}

} // namespace rerovo_vuz
