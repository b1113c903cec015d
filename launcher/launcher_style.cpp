/*
 * Turns display figures into one interface scale and applies it to the window size, spacing and
 * fonts. launcher_scale yields the factor that the other two functions take.
 */
#include "launcher_style.h"

#include <cmath>

// Display scale 2 at density 2 gives 1; display scale 1.5 at density 1 gives 1.5.
float launcher_scale(float display_scale, float pixel_density) {
  float scale = display_scale > 0.0f ? display_scale : 1.0f;
  if (pixel_density > 0.0f) scale /= pixel_density;
  return scale < 0.5f ? 1.0f : scale;
}

// At scale 1.5 the window is 1020 by 668: 445 * 1.5 is 667.5, and lround rounds halves away from
// zero.
void launcher_window_size(float scale, int* width, int* height) {
  *width = int(std::lround(kLauncherBaseWidth * scale));
  *height = int(std::lround(kLauncherBaseHeight * scale));
}

void apply_launcher_style(float scale) {
  ImGuiStyle& style = ImGui::GetStyle();
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(22, 18);
  style.WindowRounding = 0;
  style.ChildRounding = 8;
  style.FramePadding = ImVec2(10, 7);
  style.FrameRounding = 5;
  style.ItemSpacing = ImVec2(10, 9);
  style.GrabRounding = 4;
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = ImVec4(0.95f, 0.92f, 0.86f, 1.0f);
  c[ImGuiCol_TextDisabled] = ImVec4(0.60f, 0.56f, 0.50f, 1.0f);
  c[ImGuiCol_WindowBg] = ImVec4(0.10f, 0.095f, 0.09f, 1.0f);
  c[ImGuiCol_ChildBg] = ImVec4(0.145f, 0.135f, 0.125f, 1.0f);
  c[ImGuiCol_Border] = ImVec4(0.32f, 0.27f, 0.20f, 0.70f);
  c[ImGuiCol_FrameBg] = ImVec4(0.18f, 0.165f, 0.15f, 1.0f);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.24f, 0.22f, 0.19f, 1.0f);
  c[ImGuiCol_FrameBgActive] = ImVec4(0.28f, 0.25f, 0.21f, 1.0f);
  c[ImGuiCol_CheckMark] = ImVec4(0.95f, 0.75f, 0.30f, 1.0f);
  c[ImGuiCol_Button] = ImVec4(0.64f, 0.45f, 0.17f, 1.0f);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.76f, 0.55f, 0.22f, 1.0f);
  c[ImGuiCol_ButtonActive] = ImVec4(0.52f, 0.36f, 0.13f, 1.0f);
  c[ImGuiCol_Separator] = ImVec4(0.32f, 0.27f, 0.20f, 0.65f);
  // Must follow the size assignments, because it multiplies the values already set: a padding of
  // 22 becomes 33 at 1.5. It leaves fonts alone, so FontScaleDpi carries the scale to them, 16 to
  // 24.
  style.ScaleAllSizes(scale);
  style.FontSizeBase = 16.0f;
  style.FontScaleDpi = scale;
}
