attribute vec2 corner;
varying vec2 coord;

void main()
{
    coord = corner * 0.5 + 0.5;
    gl_Position = vec4(corner, 0.0, 1.0);
}
