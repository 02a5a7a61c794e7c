// Limited-range BT.601, the colour space of every frame.

vec3 yuvToRgb(float luma, vec2 chroma)
{
    float y = (luma - 16.0 / 255.0) * (255.0 / 219.0);
    vec2 uv = (chroma - 128.0 / 255.0) * (255.0 / 224.0);
    return clamp(y + vec3(1.402 * uv.y, -0.344136 * uv.x - 0.714136 * uv.y, 1.772 * uv.x), 0.0, 1.0);
}

float rgbToLuma(vec3 rgb)
{
    return 16.0 / 255.0 + dot(rgb, vec3(0.257, 0.504, 0.098));
}

vec2 rgbToChroma(vec3 rgb)
{
    return 128.0 / 255.0 + vec2(dot(rgb, vec3(-0.148, -0.291, 0.439)), dot(rgb, vec3(0.439, -0.368, -0.071)));
}
