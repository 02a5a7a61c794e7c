#version 330 core
#include "preview_maths.glsl"

in vec2 TexCoord;
out vec4 FragColor;
uniform vec4 p[8];
uniform sampler2D yTexture;
uniform sampler2D uvTexture;
uniform sampler2D chromaBackgroundTexture;

void main()
{
    FragColor = singleViewColor(p, yTexture, uvTexture, chromaBackgroundTexture, TexCoord, gl_FragCoord.xy);
}
