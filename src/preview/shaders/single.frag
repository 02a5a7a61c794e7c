#version 440
#extension GL_GOOGLE_include_directive : require
#include "uniform_block.glsl"
#include "preview_maths.glsl"

layout(location = 0) in vec2 TexCoord;
layout(location = 0) out vec4 FragColor;
layout(binding = 1) uniform sampler2D yTexture;
layout(binding = 2) uniform sampler2D uvTexture;
layout(binding = 3) uniform sampler2D chromaBackgroundTexture;

void main()
{
    FragColor = singleViewColor(uniforms.p, yTexture, uvTexture, chromaBackgroundTexture, TexCoord, gl_FragCoord.xy);
}
