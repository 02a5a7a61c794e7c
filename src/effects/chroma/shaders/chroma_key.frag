// Keys one picture: RGBA when RGBA_INPUT is defined, else the planes of an upload.

#ifdef RGBA_INPUT
uniform sampler2D rgbaTexture;

vec3 foregroundAt(vec2 coord)
{
    return texture2D(rgbaTexture, coord).rgb;
}
#else
#include "colour.glsl"
#include "nv12_planes.glsl"

vec3 foregroundAt(vec2 coord)
{
    return yuvToRgb(sampleLuma(coord), sampleChroma(coord));
}
#endif

uniform vec2 foregroundTexelSize;
uniform sampler2D backgroundTexture;
// Without one, the output is premultiplied by its alpha.
uniform bool backgroundEnabled;

uniform bool keyEnabled;
uniform vec2 keyChroma;
uniform float primaryKeyLuma;
// 1 for green, 2 for blue.
uniform int keyDominantChannel;
// The backdrop where it lies in shadow.
uniform bool secondaryKeyEnabled;
uniform vec2 secondaryKeyChroma;
uniform float secondaryKeyLuma;

uniform float similarity;
uniform float smoothness;
uniform float spill;
uniform float opacity;
uniform float contrast;
uniform float brightness;

varying vec2 textureCoord;

// Keys are compared in BT.709, as in key_color.h.

float lumaOf(vec3 rgb)
{
    return dot(rgb, vec3(0.2126, 0.7152, 0.0722));
}

vec2 chromaOf(vec3 rgb)
{
    return vec2(dot(rgb, vec3(-0.100644, -0.338572, 0.439216)), dot(rgb, vec3(0.439216, -0.398942, -0.040274)))
         + 0.501961;
}

// Swaps the backdrop's channel into the middle, or back.
vec3 keyInMiddle(vec3 rgb)
{
    return keyDominantChannel == 2 ? rgb.rbg : rgb;
}

float middleLead(vec3 channels)
{
    return channels.y - max(channels.x, channels.z);
}

float distanceAt(vec2 offset)
{
    return distance(chromaOf(foregroundAt(textureCoord + offset * foregroundTexelSize)), keyChroma);
}

// Averaged with four points around the pixel, which hides the blocks of subsampled chroma.
float keyDistance(vec3 colour)
{
    float around = distanceAt(vec2(-1.0, -0.5)) + distanceAt(vec2(1.0, 0.5)) + distanceAt(vec2(-0.5, 1.0))
                 + distanceAt(vec2(0.5, -1.0));
    float primary = (distance(chromaOf(colour), keyChroma) + 2.0 * around) / 9.0;

    float luma = lumaOf(colour);
    bool inShadow = secondaryKeyEnabled && middleLead(keyInMiddle(colour)) >= 12.0 / 255.0
                 && luma <= primaryKeyLuma - 0.025 && abs(luma - secondaryKeyLuma) <= 0.18;
    return inShadow ? min(primary, distance(chromaOf(colour), secondaryKeyChroma)) : primary;
}

float softRamp(float value, float threshold, float width)
{
    if (value <= threshold)
        return 0.0;
    if (width <= 0.00001)
        return 1.0;
    float along = min((value - threshold) / width, 1.0);
    return along * sqrt(along);
}

// The faint green that is left in nearly opaque hair.
float residualGreen(float lead, float alpha)
{
    float opacityGate = smoothstep(0.62, 0.80, alpha) * (1.0 - smoothstep(0.94, 0.985, alpha));
    float greenGate = smoothstep(2.0, 8.0, lead * 255.0) * (1.0 - smoothstep(32.0, 52.0, lead * 255.0));
    return lead * opacityGate * greenGate;
}

// `spilled` is how much of the backdrop's light the pixel is taken to hold.
vec3 despill(vec3 colour, float alpha, float spilled)
{
    float luma = lumaOf(colour);
    float edgeBand = 1.0 - abs(2.0 * alpha - 1.0);
    vec3 source = keyInMiddle(colour);

    vec3 cleaned = mix(source, vec3(luma), 0.65 * spilled);
    float neutral = min(source.y, max(luma, max(source.x, source.z)));
    cleaned.y = mix(source.y, neutral, spilled * (0.35 + 0.65 * edgeBand));
    cleaned.y -= max(middleLead(cleaned), 0.0) * spilled * edgeBand * 0.5;
    if (keyDominantChannel != 2)
        cleaned.y -= residualGreen(max(middleLead(cleaned), 0.0), alpha) * spilled * 0.5;
    return keyInMiddle(cleaned);
}

void main()
{
    vec3 colour = foregroundAt(textureCoord);
    if (!keyEnabled) {
        gl_FragColor = vec4(colour, 1.0);
        return;
    }

    float away = keyDistance(colour);
    float alpha = softRamp(away, similarity, smoothness) * opacity;
    vec3 cleaned = despill(colour, alpha, 1.0 - softRamp(away, similarity, spill));
    cleaned = clamp(cleaned * contrast + brightness, 0.0, 1.0);
    gl_FragColor = backgroundEnabled ? vec4(mix(texture2D(backgroundTexture, textureCoord).rgb, cleaned, alpha), 1.0)
                                     : vec4(cleaned * alpha, alpha);
}
