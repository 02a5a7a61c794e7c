#pragma once

namespace rerovo_vuz::overlay_style {

inline constexpr float kOutlineDevicePixels = 3;
inline constexpr float kSelectedBorderLogicalPixels = 6;
inline constexpr float kBadgeRadiusLogicalPixels = 20;
inline constexpr float kCheckStrokeLogicalPixels = 4;
inline constexpr int kBadgeSegments = 32;

} // namespace rerovo_vuz::overlay_style
