/*
 * Draws one texture into another with a single shader program, through GL and EGL functions that
 * the host supplies by name at run time. loadEgl() and loadGles() fill tables shared by the whole
 * process, and both must succeed before a BeautyRenderer is constructed, since its constructor
 * already calls through them. The constructor builds the program and the triangle once; draw()
 * attaches the textures, sets the uniforms and draws.
 */
#include "beauty_renderer.h"

#include "beauty_shaders.h"

#include <EGL/egl.h>

// clang-format off
#define STANDIN_GL_FUNCTIONS(X) \
    X(AttachShader) X(BindAttribLocation) X(BindBuffer) X(BindFramebuffer) X(BindTexture) X(BufferData) \
    X(CompileShader) X(CreateProgram) X(CreateShader) X(DeleteBuffers) X(DeleteFramebuffers) X(DeleteProgram) \
    X(DeleteShader) X(DrawArrays) X(EnableVertexAttribArray) X(FramebufferTexture2D) X(GenBuffers) \
    X(GenFramebuffers) X(GetError) X(GetProgramiv) X(GetUniformLocation) X(LinkProgram) X(ShaderSource) \
    X(Uniform1f) X(Uniform2f) X(Uniform2fv) X(Uniform3fv) X(UseProgram) X(VertexAttribPointer) X(Viewport)
// clang-format on

namespace standin {
namespace {

struct {
// decltype takes the signature from the GL header without needing the symbol at link time. The
// pointers stay null until loadGles() sets them.
#define STANDIN_DECLARE(name) decltype(&::gl##name) name = nullptr;
    STANDIN_GL_FUNCTIONS(STANDIN_DECLARE)
} gl;

PFNEGLGETCURRENTCONTEXTPROC currentContext = nullptr;

constexpr GLuint kCornerAttribute = 0;
/// One triangle that covers the whole target.
constexpr float kCorners[] = {-1, -1, 3, -1, -1, 3};

template <class Function>
bool resolve(ProcLookup lookup, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(lookup(name));
    return function != nullptr;
}

void attachShader(GLuint program, GLenum type, const char* source)
{
    const GLuint shader = gl.CreateShader(type);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    gl.AttachShader(program, shader);
    // This only marks the shader for deletion; GL keeps it for as long as it is attached to the
    // program.
    gl.DeleteShader(shader);
}

} // namespace

bool loadEgl(ProcLookup lookup)
{
    return resolve(lookup, "eglGetCurrentContext", currentContext);
}

bool loadGles(ProcLookup lookup)
{
    bool complete = true;
// Unlike &&, &= does not short-circuit, so the remaining functions are still looked up after one
// is missing.
#define STANDIN_RESOLVE(name) complete &= resolve(lookup, "gl" #name, gl.name);
    STANDIN_GL_FUNCTIONS(STANDIN_RESOLVE)
    return complete;
}

BeautyRenderer::BeautyRenderer()
    : m_context(currentContext())
    , m_program(gl.CreateProgram())
{
    attachShader(m_program, GL_VERTEX_SHADER, kVertexShader);
    attachShader(m_program, GL_FRAGMENT_SHADER, kFragmentShader);
    // A binding takes effect at the next link, so it has to come before LinkProgram.
    gl.BindAttribLocation(m_program, kCornerAttribute, "corner");
    gl.LinkProgram(m_program);

    gl.GenFramebuffers(1, &m_framebuffer);
    gl.GenBuffers(1, &m_corners);
    gl.BindBuffer(GL_ARRAY_BUFFER, m_corners);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
    gl.EnableVertexAttribArray(kCornerAttribute);
    // This records the buffer bound just above. draw() does not set it again, so it relies on this
    // state staying in the context.
    gl.VertexAttribPointer(kCornerAttribute, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
}

BeautyRenderer::~BeautyRenderer()
{
    if (currentContext() != m_context)
        return;
    gl.DeleteFramebuffers(1, &m_framebuffer);
    gl.DeleteBuffers(1, &m_corners);
    gl.DeleteProgram(m_program);
}

bool BeautyRenderer::isUsable() const
{
    // A shader that failed to compile makes the link fail too, so one query covers both.
    GLint linked = GL_FALSE;
    gl.GetProgramiv(m_program, GL_LINK_STATUS, &linked);
    return linked == GL_TRUE;
}

bool BeautyRenderer::draw(GLuint input, GLuint output, int width, int height, const Look& look) const
{
    gl.BindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
    gl.Viewport(0, 0, width, height);
    gl.BindTexture(GL_TEXTURE_2D, input);

    const auto uniform = [this](const char* name) { return gl.GetUniformLocation(m_program, name); };
    gl.UseProgram(m_program);
    gl.Uniform1f(uniform("smoothing"), look.smoothing);
    gl.Uniform1f(uniform("sharpness"), look.sharpness);
    gl.Uniform1f(uniform("clarity"), look.clarity);
    gl.Uniform3fv(uniform("whitening"), 1, look.whitening.data());
    gl.Uniform2fv(uniform("bulge"), 1, look.bulge.data());
    gl.Uniform2f(uniform("pixel"), 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    // The long edge from (3, -1) to (-1, 3) passes through (1, 1), so clipping leaves exactly the
    // square from -1 to 1.
    gl.DrawArrays(GL_TRIANGLES, 0, 3);

    // The host may give both textures new storage, which this context sees only when it binds them afresh.
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return gl.GetError() == GL_NO_ERROR;
}

} // namespace standin
