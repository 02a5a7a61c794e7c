// The pixel maths of all four widgets. `p` holds the words that picture_settings.cpp builds:
//
//   p[0]  video width, video height, widget width, widget height
//   p[1]  crop region: x, y, width, height
//   p[2]  flip horizontal, flip vertical, rotation in degrees, crop enabled
//   p[3]  frame ready, opacity, chroma enabled, chroma background enabled
//   p[4]  key Cb, key Cr, similarity, smoothness
//   p[5]  spill, dominant channel, has background

bool isSet(float flag)
{
    return flag > 0.5;
}

// Moves `t` from the viewport into the frame. False on the bars beside a cropped picture.
bool mapToFrame(inout vec2 t, vec4 sizes, vec4 cropRegion, vec4 transform)
{
    int rotationDegrees = int(transform.z);
    if (rotationDegrees == 90)
        t = vec2(1.0 - t.y, t.x);
    else if (rotationDegrees == 180)
        t = 1.0 - t;
    else if (rotationDegrees == 270)
        t = vec2(t.y, 1.0 - t.x);
    if (isSet(transform.x))
        t.x = 1.0 - t.x;
    if (isSet(transform.y))
        t.y = 1.0 - t.y;
    if (!isSet(transform.w))
        return true;

    float cropAspect = (cropRegion.z * sizes.x) / (cropRegion.w * sizes.y);
    float displayAspect = rotationDegrees == 90 || rotationDegrees == 270 ? sizes.w / sizes.z : sizes.z / sizes.w;
    if (cropAspect > displayAspect)
        t.y = (t.y - 0.5) / (displayAspect / cropAspect) + 0.5;
    else
        t.x = (t.x - 0.5) / (cropAspect / displayAspect) + 0.5;
    bool inside = all(greaterThanEqual(t, vec2(0.0))) && all(lessThanEqual(t, vec2(1.0)));
    t = cropRegion.xy + t * cropRegion.zw;
    return inside;
}

vec3 sampleYuv(sampler2D yPlane, sampler2D uvPlane, vec2 t)
{
    return vec3(textureLod(yPlane, t, 0.0).r, textureLod(uvPlane, t, 0.0).rg);
}

vec3 bt601(float y, vec2 uv)
{
    return vec3(y + 1.402 * uv.y, y - 0.344136 * uv.x - 0.714136 * uv.y, y + 1.772 * uv.x);
}

vec3 videoRgb(sampler2D yPlane, sampler2D uvPlane, vec2 t)
{
    vec3 yuv = sampleYuv(yPlane, uvPlane, t) * 255.0;
    return clamp(bt601((yuv.x - 16.0) / 219.0, (yuv.yz - 128.0) / 224.0), 0.0, 1.0);
}

// In the chroma plane of BT.709.
float keyDistance(vec3 rgb, vec2 key)
{
    vec2 chroma = vec2(dot(rgb, vec3(-0.100644, -0.338572, 0.439216)), dot(rgb, vec3(0.439216, -0.398942, -0.040274)));
    return distance(chroma + 0.501961, key);
}

// Four samples between texels, each worth two, make a 3 x 3 box filter that calms the edge of the matte.
float filteredKeyDistance(sampler2D yPlane, sampler2D uvPlane, vec2 t, vec3 rgb, vec2 videoSize, vec2 key)
{
    vec2 texel = 1.0 / max(videoSize, 1.0);
    vec2 point0 = vec2(texel.x, texel.y * 0.5);
    vec2 point1 = vec2(texel.x * 0.5, -texel.y);
    float around = keyDistance(videoRgb(yPlane, uvPlane, t - point0), key)
        + keyDistance(videoRgb(yPlane, uvPlane, t + point0), key)
        + keyDistance(videoRgb(yPlane, uvPlane, t - point1), key)
        + keyDistance(videoRgb(yPlane, uvPlane, t + point1), key);
    return (keyDistance(rgb, key) + 2.0 * around) / 9.0;
}

float ramp(float d, float threshold, float width)
{
    if (d - threshold <= 0.0)
        return 0.0;
    if (width <= 0.00001)
        return 1.0;
    float v = clamp((d - threshold) / width, 0.0, 1.0);
    return v * sqrt(v);
}

// Takes the screen's colour, which is in the second channel of `rgb`, out of what stays visible.
vec3 removeSpill(vec3 rgb, float luma, float alpha, float spillKeep)
{
    float edgeBand = 1.0 - abs(alpha * 2.0 - 1.0);
    vec3 cleaned = mix(vec3(luma), rgb, 0.35 + 0.65 * spillKeep);

    float despill = clamp((1.0 - spillKeep) * (0.35 + 0.65 * edgeBand), 0.0, 1.0);
    cleaned.y = mix(rgb.y, min(rgb.y, max(luma, max(rgb.x, rgb.z))), despill);

    float edgeDefringe = clamp((1.0 - spillKeep) * edgeBand * 0.5, 0.0, 1.0);
    cleaned.y = mix(cleaned.y, min(cleaned.y, max(cleaned.x, cleaned.z)), edgeDefringe);
    return cleaned;
}

// Hair is nearly opaque and only faintly green. Anything greener is taken to be green by itself.
vec3 removeGreenFromHair(vec3 cleaned, float alpha, float spillKeep)
{
    float neutral = max(cleaned.r, cleaned.b);
    float residualGreen = max(cleaned.g - neutral, 0.0) * 255.0;
    float opacityGate = smoothstep(0.62, 0.80, alpha) * (1.0 - smoothstep(0.94, 0.985, alpha));
    float subtleGreenGate = smoothstep(2.0, 8.0, residualGreen) * (1.0 - smoothstep(32.0, 52.0, residualGreen));
    float hair = clamp((1.0 - spillKeep) * opacityGate * subtleGreenGate * 0.5, 0.0, 1.0);
    return vec3(cleaned.r, mix(cleaned.g, neutral, hair), cleaned.b);
}

vec3 checkerboard(vec2 windowPixel)
{
    vec2 square = floor(windowPixel / 16.0);
    return vec3(mix(0.50, 0.75, mod(square.x + square.y, 2.0)));
}

// Limited range, with the chroma key.
vec4 singleViewColor(vec4 p[8], sampler2D yPlane, sampler2D uvPlane, sampler2D backdrop, vec2 t, vec2 windowPixel)
{
    float opacity = p[3].y;
    if (!mapToFrame(t, p[0], p[1], p[2]) || !isSet(p[3].x))
        return vec4(0.0, 0.0, 0.0, opacity);

    vec3 rgb = videoRgb(yPlane, uvPlane, t);
    if (!isSet(p[3].z))
        return vec4(rgb, opacity);

    float d = filteredKeyDistance(yPlane, uvPlane, t, rgb, p[0].xy, p[4].xy);
    float alpha = ramp(d, p[4].z, p[4].w);
    float spillKeep = ramp(d, p[4].z, p[5].x);
    float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    bool blueScreen = int(p[5].y) == 2;
    vec3 cleaned = blueScreen ? removeSpill(rgb.rbg, luma, alpha, spillKeep).rbg
                              : removeGreenFromHair(removeSpill(rgb, luma, alpha, spillKeep), alpha, spillKeep);

    vec3 background = isSet(p[3].w) && isSet(p[5].z) ? textureLod(backdrop, t, 0.0).rgb : checkerboard(windowPixel);
    return vec4(mix(background, cleaned, alpha), opacity);
}

// Full range.
vec4 compositorColor(vec4 p[8], sampler2D yPlane, sampler2D uvPlane, vec2 t)
{
    if (!mapToFrame(t, p[0], p[1], p[2]))
        return vec4(0.0, 0.0, 0.0, 1.0);
    vec3 yuv = sampleYuv(yPlane, uvPlane, t);
    return vec4(bt601(yuv.x, yuv.yz - 0.5), 1.0);
}
