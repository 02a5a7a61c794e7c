#version 330 core
#include "preview_maths.glsl"

in vec2 TexCoord;
out vec4 FragColor;
uniform vec4 p[8];
uniform sampler2D yTexture;
uniform sampler2D uvTexture;

void main()
{
    FragColor = compositorColor(p, yTexture, uvTexture, TexCoord);
}
