#pragma once

#include <EGL/egl.h>
#include <GLES3/gl3.h>

// Nothing links to EGL or OpenGL ES: both are optional at run time. Every call goes through the two tables below,
// as `gl.BindTexture(...)`. To use another function, add it to its list.

// clang-format off
#define REROVO_VUZ_EGL_FUNCTIONS(X) \
    X(ChooseConfig) X(CreateContext) X(CreatePbufferSurface) X(DestroyContext) X(DestroySurface) X(GetError) \
    X(GetPlatformDisplay) X(Initialize) X(MakeCurrent) X(QueryString)

#define REROVO_VUZ_GL_FUNCTIONS(X) \
    X(ActiveTexture) X(AttachShader) X(BindAttribLocation) X(BindBuffer) X(BindFramebuffer) X(BindTexture) \
    X(BufferData) X(CheckFramebufferStatus) X(ClientWaitSync) X(ColorMask) X(CompileShader) X(CreateProgram) \
    X(CreateShader) X(DeleteBuffers) X(DeleteFramebuffers) X(DeleteProgram) X(DeleteShader) X(DeleteSync) \
    X(DeleteTextures) X(Disable) X(DrawArrays) X(EnableVertexAttribArray) X(FenceSync) X(Finish) X(Flush) \
    X(FramebufferTexture2D) X(GenBuffers) X(GenFramebuffers) X(GenTextures) X(GetError) X(GetProgramInfoLog) \
    X(GetProgramiv) X(GetShaderInfoLog) X(GetShaderiv) X(GetString) X(GetUniformLocation) X(IsTexture) \
    X(LinkProgram) X(MapBufferRange) X(PixelStorei) X(ReadPixels) X(ShaderSource) X(TexImage2D) X(TexParameteri) \
    X(TexSubImage2D) X(Uniform1f) X(Uniform1i) X(Uniform2f) X(Uniform3f) X(UnmapBuffer) X(UseProgram) \
    X(VertexAttribPointer) X(Viewport) X(WaitSync)
// clang-format on

namespace rerovo_vuz {

struct EglFunctions {
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define REROVO_VUZ_DECLARE(name) decltype(&::egl##name) name = nullptr;
    REROVO_VUZ_EGL_FUNCTIONS(REROVO_VUZ_DECLARE)
#undef REROVO_VUZ_DECLARE
    EGLint(EGLAPIENTRYP ProgramCacheResizeANGLE)(EGLDisplay, EGLint, EGLenum) = nullptr;
};

struct GlFunctions {
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define REROVO_VUZ_DECLARE(name) decltype(&::gl##name) name = nullptr;
    REROVO_VUZ_GL_FUNCTIONS(REROVO_VUZ_DECLARE)
#undef REROVO_VUZ_DECLARE
};

/// Filled once, by ensureAngleLoaded(). Only tests write to them afterwards, to inject faults.
inline EglFunctions egl;
inline GlFunctions gl;

} // namespace rerovo_vuz
