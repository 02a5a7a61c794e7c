#pragma once

#include "effects/gl/gl_context.h"

#include <QSize>

#include <chrono>
#include <utility>

// Owners of GL objects. All are empty when default-constructed, and are created and used with a context current.

namespace rerovo_vuz {

/// True when GL has flagged no error since the last call. Clears the flags.
bool noGlError();

/// Owns one GL name. A name means something else in another share group, so it is deleted only while its own group is
/// current; otherwise it is left to end with that group.
template <class Name, void (*destroy)(Name)>
class GlHandle {
public:
    GlHandle() = default;
    explicit GlHandle(Name name)
        : m_name(name)
        , m_shareGroup(BEF::BEFEffectGLContext::currentShareGroup())
    {
    }
    GlHandle(GlHandle&& other) noexcept
        : m_name(std::exchange(other.m_name, Name{}))
        , m_shareGroup(other.m_shareGroup)
    {
    }
    GlHandle& operator=(GlHandle other) noexcept
    {
        std::swap(m_name, other.m_name);
        std::swap(m_shareGroup, other.m_shareGroup);
        return *this;
    }
    ~GlHandle()
    {
        if (isUsable())
            destroy(m_name);
    }

    Name get() const { return m_name; }
    /// The object exists in the current context. Whoever keeps objects in a context that is not its own builds them
    /// anew when this is false.
    bool isUsable() const { return m_name && m_shareGroup == BEF::BEFEffectGLContext::currentShareGroup(); }

private:
    Name m_name{};
    std::uint64_t m_shareGroup = 0;
};

struct TextureFormat {
    GLint internalFormat;
    GLenum format;
    int bytesPerTexel;
};

inline constexpr TextureFormat kRgbaTexture{GL_RGBA, GL_RGBA, 4};
/// These two need ES 3.
inline constexpr TextureFormat kRedTexture{GL_R8, GL_RED, 1};
inline constexpr TextureFormat kRedGreenTexture{GL_RG8, GL_RG, 2};

/// A 2D texture of bytes, filtered linearly and clamped at its edges. Its storage changes only with its size.
class GlTexture {
public:
    static GlTexture create(TextureFormat format);

    /// Provides storage of that size, with undefined contents. False on a GL error.
    bool resize(QSize size);
    /// `stride` is in bytes; rows that are not packed need ES 3. False on a GL error.
    bool upload(QSize size, const void* pixels, int stride);
    void bind(int unit) const;

    GLuint id() const { return m_handle.get(); }
    QSize size() const { return m_size; }
    bool isUsable() const { return m_handle.isUsable(); }

private:
    static void destroy(GLuint name) { gl.DeleteTextures(1, &name); }

    bool specify(QSize size, const void* pixels);

    GlHandle<GLuint, destroy> m_handle;
    TextureFormat m_format = kRgbaTexture;
    QSize m_size{0, 0};
};

class GlFramebuffer {
public:
    static GlFramebuffer create();

    /// Sends draws to the whole of `target`, and reads from it. False when the framebuffer is incomplete.
    bool drawInto(const GlTexture& target) const;

private:
    static void destroy(GLuint name) { gl.DeleteFramebuffers(1, &name); }

    GlHandle<GLuint, destroy> m_handle;
};

class GlBuffer {
public:
    static GlBuffer create();

    void bind(GLenum target) const { gl.BindBuffer(target, m_handle.get()); }

private:
    static void destroy(GLuint name) { gl.DeleteBuffers(1, &name); }

    GlHandle<GLuint, destroy> m_handle;
};

/// Marks a point in a context's commands. Needs ES 3.
class GlFence {
public:
    enum class State { Signalled, Running, Failed };

    /// Behind the commands given so far. Empty when the driver has no fence to give.
    static GlFence insert();

    /// Waits on the CPU. An empty fence counts as signalled.
    State wait(std::chrono::nanoseconds timeout) const;
    /// Makes the current context's later commands wait, and returns at once.
    void waitOnGpu() const;

    explicit operator bool() const { return m_handle.get() != nullptr; }

private:
    static void destroy(GLsync sync) { gl.DeleteSync(sync); }

    GlHandle<GLsync, destroy> m_handle;
};

/// The one shape that effects draw. Row 0 of a texture lands on row 0 of the target, so pictures keep their row order
/// from upload to readback.
class FullscreenQuad {
public:
    static constexpr GLuint kPositionAttribute = 0;
    static constexpr GLuint kTexCoordAttribute = 1;

    static FullscreenQuad create();

    /// Overwrites the whole viewport, using the bound program and textures.
    void draw() const;

private:
    GlBuffer m_vertices;
};

} // namespace rerovo_vuz
