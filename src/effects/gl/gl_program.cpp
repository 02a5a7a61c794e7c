/*
 * Builds a program from shader resources: source text is gathered with its includes, compiled as a
 * vertex and a fragment shader, then linked to the attribute slots of FullscreenQuad. A failed
 * compile or link yields an empty handle, so build() stops there and returns a program that is not
 * usable. Call it with a GL context current, as the handles note that context's share group.
 */
#include "effects/gl/gl_program.h"

#include <QFile>

#include <algorithm>

// Keeps the linker from dropping the resources from a static build. The macro does not work inside a namespace.
static void linkShaderResources()
{
    Q_INIT_RESOURCE(effect_shaders);
}

namespace rerovo_vuz {
namespace {

void destroyShader(GLuint name)
{
    gl.DeleteShader(name);
}

using GlShader = GlHandle<GLuint, destroyShader>;

QByteArray shaderSource(const QString& name)
{
    QFile file(":/rerovo_vuz/effects/" + name);
    // The `#error` line makes the compile fail with the missing name in the source.
    if (!file.open(QIODevice::ReadOnly))
        return "#error missing shader " + name.toUtf8() + '\n';

    QByteArray source;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // Includes nest, so a file must not include itself. The directive has to start its line;
        // splitting at the quotes leaves the name at index 1. The directive's own newline goes
        // too, so an included file should end with one.
        source += line.startsWith("#include \"") ? shaderSource(QString::fromUtf8(line.split('"').at(1))) : line;
    }
    return source;
}

/// Shaders and programs are asked for their outcome in the same way, through different functions.
bool succeeded(GLuint object, GLenum step, PFNGLGETSHADERIVPROC query, PFNGLGETSHADERINFOLOGPROC readLog,
               std::string* log)
{
    GLint outcome = GL_FALSE;
    query(object, step, &outcome);
    if (outcome == GL_TRUE || !log)
        return outcome == GL_TRUE;

    GLint length = 0;
    query(object, GL_INFO_LOG_LENGTH, &length);
    log->resize(std::max(length, 1));
    readLog(object, static_cast<GLsizei>(log->size()), &length, log->data());
    // `length` now excludes the terminator: for 20 characters GL asks for 21 bytes, and the string
    // ends up 20 long.
    log->resize(length);
    return false;
}

GlShader compileShader(GLenum type, const QByteArray& source, std::string* log)
{
    GlShader shader(gl.CreateShader(type));
    const char* text = source.constData();
    gl.ShaderSource(shader.get(), 1, &text, nullptr);
    gl.CompileShader(shader.get());
    if (!succeeded(shader.get(), GL_COMPILE_STATUS, gl.GetShaderiv, gl.GetShaderInfoLog, log))
        return {};
    return shader;
}

} // namespace

GlProgram GlProgram::build(const QString& fragmentShader, const QByteArray& prologue, std::string* log)
{
    linkShaderResources();
    const GlShader vertex = compileShader(GL_VERTEX_SHADER, shaderSource("quad.vert"), log);
    if (!vertex.isUsable())
        return {};
    const GlShader fragment =
        compileShader(GL_FRAGMENT_SHADER, prologue + "\nprecision highp float;\n" + shaderSource(fragmentShader), log);
    if (!fragment.isUsable())
        return {};

    GlProgram program;
    program.m_handle = decltype(m_handle)(gl.CreateProgram());
    const GLuint name = program.m_handle.get();
    gl.AttachShader(name, vertex.get());
    gl.AttachShader(name, fragment.get());
    // Locations take effect only at linking, so they are bound before it.
    gl.BindAttribLocation(name, FullscreenQuad::kPositionAttribute, "vertexPosition");
    gl.BindAttribLocation(name, FullscreenQuad::kTexCoordAttribute, "vertexTexCoord");
    gl.LinkProgram(name);
    if (!succeeded(name, GL_LINK_STATUS, gl.GetProgramiv, gl.GetProgramInfoLog, log))
        return {};
    return program;
}

} // namespace rerovo_vuz
