#pragma once

#include "frames/nv12.h"

#include <QByteArray>
#include <QSize>

#include <cstddef>
#include <cstdint>

namespace rerovo_vuz {

/// Somebody else's NV12 bytes. The rows of both planes are `stride` bytes apart.
struct Nv12Picture {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    static Nv12Picture packed(const QByteArray& bytes, int width, int height)
    {
        return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), width, height, width};
    }

    bool isValid() const { return data && isNv12Size(width, height) && stride >= width; }
    QSize size() const { return {width, height}; }
    const std::uint8_t* chroma() const { return data + std::ptrdiff_t{stride} * height; }
};

} // namespace rerovo_vuz
