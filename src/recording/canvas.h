#pragma once

#include "base/status.h"

#include <QByteArray>
#include <QSize>

#include <memory>
#include <span>

// A recording keeps the size that it started with, whatever becomes of the frames.

namespace rerovo_vuz {

/// Centres an NV12 frame on a black one, shrinking it if it does not fit. Never enlarges.
bool scaleNv12(std::span<const std::uint8_t> source, QSize sourceSize, std::span<std::uint8_t> target,
               QSize targetSize);

/// The picture of canvas size that shows `nv12`. A frame that has this size already is shared, not copied.
Status createRecordingVideoBuffer(const QByteArray& nv12, QSize size, QSize canvas,
                                  std::shared_ptr<const std::uint8_t>& picture);

} // namespace rerovo_vuz
