// OpenGL links both stages into one program, so they must declare the block alike.
layout(std140, binding = 0) uniform buf {
    mat4 matrix;
    vec4 p[8];
} uniforms;
