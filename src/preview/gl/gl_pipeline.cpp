/*
 * Builds a shader program from two files, with the shared maths pasted in as text, and then
 * creates the vertex array and buffer. The steps stop at the first one that fails.
 */
#include "preview/gl/gl_pipeline.h"

#include "base/logging.h"
#include "preview/shader_files.h"

namespace rerovo_vuz {
namespace {

/// OpenGL's compilers know no #include.
QByteArray shaderText(const QString& name)
{
    // Only this exact spelling of the directive is replaced; a file without it passes through
    // unchanged.
    return readShaderFile(name).replace("#include \"preview_maths.glsl\"", readShaderFile("preview_maths.glsl"));
}

} // namespace

bool GlPipeline::create(const QString& vertexFile, const QString& fragmentFile)
{
    if (shaders.addShaderFromSourceCode(QOpenGLShader::Vertex, shaderText(vertexFile))
        && shaders.addShaderFromSourceCode(QOpenGLShader::Fragment, shaderText(fragmentFile)) && shaders.link()
        && vertexArray.create() && vertexBuffer.create())
        return true;
    logFormat(LogLevel::Warning, "Preview shader unusable: shader=%s log=%s", qUtf8Printable(fragmentFile),
              qUtf8Printable(shaders.log()));
    return false;
}

} // namespace rerovo_vuz
