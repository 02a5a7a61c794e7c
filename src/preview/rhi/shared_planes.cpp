/*
 * Keeps a process-wide cache through which renderers on the same QRhi share a source's textures.
 * The cache holds weak pointers, so it does not prolong the life of the planes; entries left
 * behind are swept on the next acquire or purge.
 */
#include "preview/rhi/shared_planes.h"

#include "base/immortal.h"
#include "preview/graphics_faults.h"

#include <map>
#include <tuple>

namespace rerovo_vuz {
namespace {

using PlaneKey = std::tuple<quintptr, QString, int, int>;
using PlaneCache = std::map<PlaneKey, std::weak_ptr<SharedPreviewPlanes>>;

PlaneCache& previewPlaneCache()
{
    // A host may destroy its widgets while the process exits.
    static Immortal<PlaneCache> cache;
    return *cache;
}

} // namespace

std::shared_ptr<SharedPreviewPlanes> acquireSharedPreviewPlanes(QRhi& rhi, const QString& sourceKey, QSize size,
                                                                QString& reason)
{
    purgeExpiredPreviewPlanes();
    // The QRhi's address is part of the key because textures cannot be used with another QRhi. If
    // creation fails below, the entry stays empty and the next purge removes it.
    auto& cached = previewPlaneCache()[{reinterpret_cast<quintptr>(&rhi), sourceKey, size.width(), size.height()}];
    if (auto planes = cached.lock())
        return planes;

    auto planes = std::make_shared<SharedPreviewPlanes>();
    planes->yTexture.reset(rhi.newTexture(QRhiTexture::R8, size));
    // One two-byte texel per 2x2 pixels: 960x540 for a 1920x1080 frame.
    planes->uvTexture.reset(rhi.newTexture(QRhiTexture::RG8, size / 2));
    if (!checkGraphicsStep(planes->yTexture->create(), "preview_y_texture_create_failed", reason)
        || !checkGraphicsStep(planes->uvTexture->create(), "preview_uv_texture_create_failed", reason))
        return nullptr;
    cached = planes;
    return planes;
}

void purgeExpiredPreviewPlanes()
{
    std::erase_if(previewPlaneCache(), [](const auto& entry) { return entry.second.expired(); });
}

} // namespace rerovo_vuz
