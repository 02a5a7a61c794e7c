#pragma once

#include <GLES3/gl3.h>

#include <array>

namespace standin {

using ProcLookup = void* (*)(const char* name);

/// Both take their functions from the host, and say whether all were there.
bool loadEgl(ProcLookup lookup);
bool loadGles(ProcLookup lookup);

/// The uniforms of beauty.frag.
struct Look {
    float smoothing = 0;
    float sharpness = 0;
    float clarity = 0;
    std::array<float, 3> whitening{};
    std::array<float, 2> bulge{};
};

/// Draws one texture into another, in the context that was current when it was made.
class BeautyRenderer {
public:
    BeautyRenderer();
    BeautyRenderer(const BeautyRenderer&) = delete;
    BeautyRenderer& operator=(const BeautyRenderer&) = delete;
    /// In any other context, or none, the GL objects are left to end with their own.
    ~BeautyRenderer();

    bool isUsable() const;
    bool draw(GLuint input, GLuint output, int width, int height, const Look& look) const;

private:
    void* m_context;
    GLuint m_program;
    GLuint m_corners = 0;
    GLuint m_framebuffer = 0;
};

} // namespace standin
