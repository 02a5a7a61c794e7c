#version 330 core

// In the widget's logical pixels, from the top left.
layout(location = 0) in vec2 aPos;
uniform vec2 widgetSize;

void main()
{
    gl_Position = vec4(aPos / widgetSize * vec2(2.0, -2.0) + vec2(-1.0, 1.0), 0.0, 1.0);
}
