attribute vec2 vertexPosition;
attribute vec2 vertexTexCoord;
varying vec2 textureCoord;

void main()
{
    textureCoord = vertexTexCoord;
    gl_Position = vec4(vertexPosition, 0.0, 1.0);
}
