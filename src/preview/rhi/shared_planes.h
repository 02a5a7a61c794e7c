#pragma once

#include <QSize>
#include <QString>
#include <rhi/qrhi.h>

#include <memory>

namespace rerovo_vuz {

/// The textures of one source. Widgets of one window that show the same source share them, so that each frame is
/// uploaded once. GUI thread.
struct SharedPreviewPlanes {
    std::unique_ptr<QRhiTexture> yTexture;
    std::unique_ptr<QRhiTexture> uvTexture;
    /// Of the frame that the textures hold; frames count from 1.
    quint64 uploadedSequence = 0;
};

/// Null, with `reason` set, when the textures cannot be made. The planes live as long as somebody holds them.
std::shared_ptr<SharedPreviewPlanes> acquireSharedPreviewPlanes(QRhi& rhi, const QString& sourceKey, QSize size,
                                                                QString& reason);
void purgeExpiredPreviewPlanes();

} // namespace rerovo_vuz
