#pragma once

#include "effects/gl/gl_program.h"

namespace rerovo_vuz {

/// GL reads back RGBA, so an NV12 picture is drawn with four of its bytes in each texel. Not every size allows that.
constexpr bool isPackableNv12Size(QSize size)
{
    return !size.isEmpty() && size.width() % 4 == 0 && size.height() % 2 == 0;
}

/// The size of the RGBA texture that holds an NV12 picture.
constexpr QSize packedNv12Size(QSize picture)
{
    return {picture.width() / 4, picture.height() / 2 * 3};
}

/// The program that turns an RGBA texture into packed NV12.
class Nv12Encoder {
public:
    static Nv12Encoder build(std::string* log = nullptr)
    {
        Nv12Encoder encoder;
        encoder.m_program = GlProgram::build("nv12_encode.frag", {}, log);
        return encoder;
    }

    bool isUsable() const { return m_program.isUsable(); }

    /// Readies a draw from the texture on unit 0 into a target of packedNv12Size(picture).
    void use(QSize picture, bool checkerEnabled) const
    {
        m_program.use();
        m_program.set("rgbaTexture", 0);
        m_program.set("sourceSize", picture);
        m_program.set("checkerEnabled", checkerEnabled);
    }

private:
    GlProgram m_program;
};

} // namespace rerovo_vuz
