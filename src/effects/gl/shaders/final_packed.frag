#include "nv12_packing.glsl"
#include "nv12_planes.glsl"
#include "orientation.glsl"

uniform vec2 outputSize;

// Every sample is taken at the centre of a texel, so the bytes only move.

float lumaOfPixel(vec2 pixel)
{
    return sampleLuma(sourceCoord((pixel + 0.5) / outputSize));
}

vec2 chromaOfBlock(vec2 block)
{
    return sampleChroma(sourceCoord((2.0 * block + 1.0) / outputSize));
}

void main()
{
    gl_FragColor = packedNv12Texel(outputSize.y);
}
