#include "colour.glsl"
#include "nv12_packing.glsl"

// Premultiplied by its alpha.
uniform sampler2D rgbaTexture;
uniform vec2 sourceSize;
// Shows a checkerboard through what is transparent.
uniform bool checkerEnabled;

vec3 colourOfPixel(vec2 pixel)
{
    vec4 colour = texture2D(rgbaTexture, (pixel + 0.5) / sourceSize);
    if (!checkerEnabled)
        return colour.rgb;
    vec2 square = floor(pixel / 16.0);
    float grey = mod(square.x + square.y, 2.0) > 0.5 ? 192.0 / 255.0 : 128.0 / 255.0;
    return clamp(colour.rgb + grey * (1.0 - colour.a), 0.0, 1.0);
}

float lumaOfPixel(vec2 pixel)
{
    return rgbToLuma(colourOfPixel(pixel));
}

vec2 chromaOfBlock(vec2 block)
{
    vec2 pixel = 2.0 * block;
    return rgbToChroma(0.25 * (colourOfPixel(pixel) + colourOfPixel(pixel + vec2(1.0, 0.0))
                               + colourOfPixel(pixel + vec2(0.0, 1.0)) + colourOfPixel(pixel + 1.0)));
}

void main()
{
    gl_FragColor = packedNv12Texel(sourceSize.y);
}
