// The Controls & Gamepad window: binding texts, its actions, and one frame
// drawn in a headless ImGui context.
#include "support/host_test_support.h"
#include "pc_config.h"
#include "pc_interactive_controls.h"
#include "pc_interactive_state.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace {

// Checks the binding texts, the actions behind the controls window and the window's drawing by
// comparing the shared atomics, the configuration, the status line and the saved file after the
// steps that change them. A finished capture is played by storing key, pad code and action in the
// g_cap_pending_* values. Then controls_capture_apply(), or a drawn frame, turns them into a
// binding and a status text.
std::string binding_text(int action) {
  char text[128];
  pc_pad_binding_text(action, text, sizeof text);
  return text;
}

std::string config_file() { return host_test_file_text(pc_config_path()); }

class ControlsTest : public testing::Test {
 protected:
  void SetUp() override { host_test_private_config(); }
};

TEST_F(ControlsTest, BindingTextsNameKeyExtraAndPad) {
  PcConfig* cfg = pc_config_mut();
  cfg->pad_bind[PC_BIND_L] = PC_PAD_LEFT_TRIGGER;
  cfg->key_bind[PC_BIND_START] = -1;
  cfg->pad_bind[PC_BIND_START] = -1;
  // 600 is past SDL's 512 scancodes and 50 names no pad input, so R must read "-" just as START
  // does with both halves at -1.
  cfg->key_bind[PC_BIND_R] = 600;
  cfg->pad_bind[PC_BIND_R] = 50;
  struct Case {
    int action;
    const char* want;
  };
  const Case cases[] = {
      {PC_BIND_A, "Space / J  |  Pad: a"},
      {PC_BIND_B, "K / Left Ctrl  |  Pad: b"},
      {PC_BIND_Z, "Left Shift / Z  |  Pad: y"},
      {PC_BIND_START, "-"},
      {PC_BIND_L, "Q  |  Pad: LT"},
      {PC_BIND_R, "-"},
      {PC_BIND_DUP, "Up  |  Pad: dpup"},
      {PC_BIND_CU, ";  |  Pad: R-Stick Up"},
      {PC_BIND_CR, "/  |  Pad: R-Stick Right"},
  };
  for (const Case& c : cases) EXPECT_EQ(binding_text(c.action), c.want) << c.action;
  // Six bytes hold "Space" and its terminator exactly, so the longer text has to be cut to fit and
  // still be terminated.
  char small[6];
  pc_pad_binding_text(PC_BIND_A, small, sizeof small);
  EXPECT_STREQ(small, "Space");
}

TEST_F(ControlsTest, ActionsChangeAndSaveTheConfiguration) {
  controls_window_set_open(true);
  controls_start_capture(PC_BIND_B);
  EXPECT_EQ(g_capture_act.load(), PC_BIND_B);
  controls_cancel_capture();
  EXPECT_EQ(g_capture_act.load(), -1);

  controls_set_device_mode(1);
  EXPECT_EQ(g_device_mode.load(), 1);
  EXPECT_STREQ(pc_interactive_controls_status(), "Saved");
  EXPECT_NE(config_file().find("device_mode=1"), std::string::npos);

  PcConfig* cfg = pc_config_mut();
  cfg->key_bind[PC_BIND_A] = SDL_SCANCODE_X;
  cfg->pad_bind[PC_BIND_CU] = SDL_GAMEPAD_BUTTON_BACK;
  // The capture is left running so that the reset has one to end; left alive, it could bind the
  // next input over a restored default.
  controls_start_capture(PC_BIND_A);
  controls_reset_defaults();
  EXPECT_EQ(cfg->key_bind[PC_BIND_A], SDL_SCANCODE_SPACE);
  EXPECT_EQ(cfg->pad_bind[PC_BIND_CU], PC_PAD_RSTICK_UP);
  EXPECT_EQ(g_capture_act.load(), -1);
  EXPECT_STREQ(pc_interactive_controls_status(), "Defaults restored + saved");
  // Bindings are saved as numbers: 44 is SDL_SCANCODE_SPACE.
  EXPECT_NE(config_file().find("key_a=44"), std::string::npos);

  controls_start_capture(PC_BIND_Z);
  controls_window_set_open(false);
  EXPECT_EQ(g_capture_act.load(), -1);
}

TEST_F(ControlsTest, RefusedSaveIsNotReportedAsSaved) {
  setenv("QAVO_PC_CONFIG", "off", 1);  // the file is turned off: every save is refused
  g_cap_pending_key.store(SDL_SCANCODE_V);
  g_cap_pending_pad.store(-1);
  g_cap_pending_act.store(PC_BIND_Z);
  controls_capture_apply();
  // The refused save does not undo the binding: V is in effect in memory, and the status has to
  // tell the difference.
  EXPECT_EQ(pc_config_get()->key_bind[PC_BIND_Z], SDL_SCANCODE_V);
  EXPECT_STREQ(pc_interactive_controls_status(), "Bound Z (not saved)");
}

// A headless ImGui frame around the window.
void draw_one_frame() {
  // No platform backend runs here, so the display size and frame time that ImGui needs before
  // NewFrame() are set by hand.
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  draw_controls_window();
  ImGui::Render();
}

TEST_F(ControlsTest, WindowIsDrawnScaledAndCapturesApplyWhileClosed) {
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  // Tells ImGui that the renderer manages textures; otherwise NewFrame() would demand a font atlas
  // built beforehand.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasTextures;

  // A capture reaches the bindings even with the window closed.
  g_cap_pending_key.store(-1);
  g_cap_pending_pad.store(SDL_GAMEPAD_BUTTON_LEFT_STICK);
  g_cap_pending_act.store(PC_BIND_START);
  draw_one_frame();
  EXPECT_EQ(pc_config_get()->pad_bind[PC_BIND_START], SDL_GAMEPAD_BUTTON_LEFT_STICK);
  EXPECT_EQ(pc_config_get()->key_bind[PC_BIND_START], SDL_SCANCODE_RETURN);
  EXPECT_STREQ(pc_interactive_controls_status(), "Bound START (saved)");
  EXPECT_EQ(ImGui::FindWindowByName("Controls & Gamepad"), nullptr);

  g_ui_scale.store(1.5f);
  controls_window_set_open(true);
  controls_start_capture(PC_BIND_R);
  draw_one_frame();
  // ImGui sets WasActive in NewFrame() from the frame before, so it takes a second frame to become
  // true.
  draw_one_frame();
  ImGuiWindow* win = ImGui::FindWindowByName("Controls & Gamepad");
  ASSERT_NE(win, nullptr);
  EXPECT_TRUE(win->WasActive);
  // Both sides are 540 * 1.5 = 810; the height is not clamped to the display's 720.
  EXPECT_FLOAT_EQ(win->SizeFull.x, 810.0f);
  EXPECT_FLOAT_EQ(win->SizeFull.y, 810.0f);
  ImGui::DestroyContext();
}

}  // namespace
