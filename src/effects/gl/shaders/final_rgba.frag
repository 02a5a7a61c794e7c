#include "colour.glsl"
#include "nv12_planes.glsl"
#include "orientation.glsl"

uniform sampler2D rgbaTexture;
uniform bool rgbaInput;
varying vec2 textureCoord;

void main()
{
    vec2 coord = sourceCoord(textureCoord);
    // Alpha passes through: the checkerboard behind a keyed picture is drawn from it later.
    gl_FragColor = rgbaInput ? texture2D(rgbaTexture, coord)
                             : vec4(yuvToRgb(sampleLuma(coord), sampleChroma(coord)), 1.0);
}
