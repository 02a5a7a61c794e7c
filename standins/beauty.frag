precision highp float;

// With all of these at 0 the picture passes unchanged.
uniform float smoothing;
uniform float sharpness;
uniform float clarity;
uniform vec3 whitening;
// By how much the middle of the picture is magnified along each axis.
uniform vec2 bulge;

uniform sampler2D picture;
uniform vec2 pixel;
varying vec2 coord;

// Fades out towards the borders, which stay where they are.
vec2 warp(vec2 position)
{
    vec2 offset = position - 0.5;
    return 0.5 + offset * (1.0 - bulge * (1.0 - smoothstep(0.0, 0.5, length(offset))));
}

// A neighbour counts the less the more it differs, by `edgeRespect`, so that skin can be blurred and edges kept.
vec3 ringAverage(vec2 centre, vec3 colour, float radius, float edgeRespect)
{
    vec4 sum = vec4(colour, 1.0);
    for (int i = 0; i < 6; ++i) {
        float angle = float(i) * radians(60.0);
        vec3 neighbour = texture2D(picture, centre + radius * pixel * vec2(cos(angle), sin(angle))).rgb;
        sum += vec4(neighbour, 1.0) * max(0.0, 1.0 - edgeRespect * distance(neighbour, colour));
    }
    return sum.rgb / sum.a;
}

void main()
{
    vec2 centre = warp(coord);
    vec4 source = texture2D(picture, centre);
    vec3 colour = source.rgb;
    if (smoothing > 0.0)
        colour = mix(colour, ringAverage(centre, source.rgb, 3.0, 2.5), smoothing);
    if (sharpness > 0.0)
        colour += 1.5 * sharpness * (source.rgb - ringAverage(centre, source.rgb, 1.0, 0.0));
    if (clarity > 0.0)
        colour += 0.5 * clarity * (source.rgb - ringAverage(centre, source.rgb, 6.0, 0.0));
    colour = clamp(colour, 0.0, 1.0);
    gl_FragColor = vec4(colour + whitening * colour * (1.0 - colour), source.a);
}
