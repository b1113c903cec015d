// The launcher window's look and size rules.
#pragma once
#include "imgui.h"

constexpr int kLauncherBaseWidth = 680;
constexpr int kLauncherBaseHeight = 445;

// The interface scale for a display scale and pixel density: a display scale
// of 0 or less counts as 1, a positive density divides it, and a result
// below 0.5 becomes 1.
float launcher_scale(float display_scale, float pixel_density);
// The window size at a scale, each side rounded to the nearest integer.
void launcher_window_size(float scale, int* width, int* height);
// Rebuilds the whole style for a scale from the library's dark defaults, so
// repeated calls never compound.
void apply_launcher_style(float scale);

// Text colours picked per frame.
namespace launcher_colors {
constexpr ImVec4 kTitle{0.95f, 0.77f, 0.34f, 1.0f};
constexpr ImVec4 kStatusNeutral{0.65f, 0.62f, 0.56f, 1.0f};
constexpr ImVec4 kStatusVerified{0.36f, 0.85f, 0.45f, 1.0f};
constexpr ImVec4 kStatusWarning{0.95f, 0.76f, 0.28f, 1.0f};
constexpr ImVec4 kStatusBad{0.95f, 0.36f, 0.34f, 1.0f};
constexpr ImVec4 kNotFound{0.95f, 0.40f, 0.36f, 1.0f};
constexpr ImVec4 kLaunchError{0.95f, 0.38f, 0.35f, 1.0f};
constexpr ImVec4 kLaunchOk{0.55f, 0.85f, 0.60f, 1.0f};
}  // namespace launcher_colors
