#include "colour.glsl"
#include "nv12_planes.glsl"

// Premultiplied by its alpha, like the output.
uniform sampler2D rgbaTexture;
uniform bool rgbaInput;
// The table's slices of equal blue, side by side: ES 2 has no 3D textures.
uniform sampler2D lutTexture;
uniform float lutSize;
uniform vec3 domainMin;
uniform vec3 domainMax;
uniform float intensity;
varying vec2 textureCoord;

vec4 sourceColour()
{
    if (!rgbaInput)
        return vec4(yuvToRgb(sampleLuma(textureCoord), sampleChroma(textureCoord)), 1.0);
    vec4 colour = texture2D(rgbaTexture, textureCoord);
    return colour.a > 0.0001 ? vec4(colour.rgb / colour.a, colour.a) : vec4(0.0);
}

// The texture's filter interpolates red and green.
vec3 sampleSlice(vec2 redGreen, float blue)
{
    vec2 texel = redGreen + vec2(blue * lutSize, 0.0);
    return texture2D(lutTexture, (texel + 0.5) / vec2(lutSize * lutSize, lutSize)).rgb;
}

void main()
{
    vec4 source = sourceColour();
    vec3 grid = clamp((source.rgb - domainMin) / (domainMax - domainMin), 0.0, 1.0) * (lutSize - 1.0);
    float blueLow = floor(grid.b);
    float blueHigh = min(blueLow + 1.0, lutSize - 1.0);
    vec3 filtered = mix(sampleSlice(grid.rg, blueLow), sampleSlice(grid.rg, blueHigh), grid.b - blueLow);
    gl_FragColor = vec4(mix(source.rgb, filtered, intensity) * source.a, source.a);
}
