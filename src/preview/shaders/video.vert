#version 440
#extension GL_GOOGLE_include_directive : require
#include "uniform_block.glsl"

layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 TexCoord;

void main()
{
    TexCoord = uv;
    gl_Position = uniforms.matrix * vec4(position, 0.0, 1.0);
}
