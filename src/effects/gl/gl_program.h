#pragma once

#include "effects/gl/gl_objects.h"

#include <QString>

#include <string>

namespace rerovo_vuz {

/// A fragment shader linked with the vertex shader of FullscreenQuad.
///
/// Shaders are GLSL ES 1.00 files listed in effects/effect_shaders.qrc. They start out in high precision, and a line
/// `#include "name.glsl"` is replaced by that resource.
class GlProgram {
public:
    /// `prologue` goes ahead of the source, for `#define` lines. On failure the program is not usable, and `log` gets
    /// the compiler's or the linker's words.
    static GlProgram build(const QString& fragmentShader, const QByteArray& prologue = {}, std::string* log = nullptr);

    bool isUsable() const { return m_handle.isUsable(); }
    void use() const { gl.UseProgram(m_handle.get()); }

    /// The program must be in use. Samplers take their texture unit.
    void set(const char* uniform, int value) const { gl.Uniform1i(locate(uniform), value); }
    void set(const char* uniform, bool value) const { gl.Uniform1i(locate(uniform), value); }
    void set(const char* uniform, float value) const { gl.Uniform1f(locate(uniform), value); }
    void set(const char* uniform, float x, float y) const { gl.Uniform2f(locate(uniform), x, y); }
    void set(const char* uniform, float x, float y, float z) const { gl.Uniform3f(locate(uniform), x, y, z); }
    void set(const char* uniform, QSize size) const
    {
        set(uniform, static_cast<float>(size.width()), static_cast<float>(size.height()));
    }

private:
    static void destroy(GLuint name) { gl.DeleteProgram(name); }

    GLint locate(const char* uniform) const { return gl.GetUniformLocation(m_handle.get(), uniform); }

    GlHandle<GLuint, destroy> m_handle;
};

} // namespace rerovo_vuz
