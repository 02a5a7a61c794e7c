// An uploaded NV12 frame.

uniform sampler2D yTexture;
uniform sampler2D uvTexture;
// False for a luminance-alpha chroma texture, which is all that ES 2 has.
uniform bool nv12UvInRg;

float sampleLuma(vec2 coord)
{
    return texture2D(yTexture, coord).r;
}

vec2 sampleChroma(vec2 coord)
{
    vec4 texel = texture2D(uvTexture, coord);
    return nv12UvInRg ? texel.rg : texel.ra;
}
