// Fills an RGBA target of (width / 4) x (height * 3 / 2) texels whose bytes, read back, are an NV12 picture.
// The including shader defines the two functions declared here.

float lumaOfPixel(vec2 pixel);
// `block` counts in squares of 2 x 2 pixels.
vec2 chromaOfBlock(vec2 block);

vec4 packedNv12Texel(float height)
{
    vec2 texel = floor(gl_FragCoord.xy);
    if (texel.y < height) {
        vec2 pixel = vec2(texel.x * 4.0, texel.y);
        return vec4(lumaOfPixel(pixel), lumaOfPixel(pixel + vec2(1.0, 0.0)), lumaOfPixel(pixel + vec2(2.0, 0.0)),
                    lumaOfPixel(pixel + vec2(3.0, 0.0)));
    }
    vec2 block = vec2(texel.x * 2.0, texel.y - height);
    return vec4(chromaOfBlock(block), chromaOfBlock(block + vec2(1.0, 0.0)));
}
