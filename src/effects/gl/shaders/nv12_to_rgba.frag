#include "nv12_planes.glsl"

varying vec2 textureCoord;

// What the beauty stage sees. Unlike yuvToRgb, this lifts luma below black to black and centres chroma on 0.5.
void main()
{
    float y = max(0.0, 1.16438356 * (sampleLuma(textureCoord) - 16.0 / 255.0));
    vec2 uv = sampleChroma(textureCoord) - 0.5;
    gl_FragColor = vec4(y + vec3(1.59602678 * uv.y, -0.39176229 * uv.x - 0.81296764 * uv.y, 2.01723214 * uv.x), 1.0);
}
