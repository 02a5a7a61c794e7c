uniform bool flipHorizontal;
uniform bool flipVertical;
// 0, 90, 180 or 270, counter-clockwise.
uniform int rotationDegrees;

// Where an output coordinate comes from. The picture is mirrored and then rotated, so this undoes the rotation first.
vec2 sourceCoord(vec2 coord)
{
    if (rotationDegrees == 90)
        coord = vec2(1.0 - coord.y, coord.x);
    else if (rotationDegrees == 180)
        coord = 1.0 - coord;
    else if (rotationDegrees == 270)
        coord = vec2(coord.y, 1.0 - coord.x);
    return vec2(flipHorizontal ? 1.0 - coord.x : coord.x, flipVertical ? 1.0 - coord.y : coord.y);
}
