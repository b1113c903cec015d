/*
 * Draws the window that lists the bindings and turns its buttons into configuration changes.
 * Rebinding works with the input code through shared atomics: Rebind stores the action to capture,
 * the input scan answers with pending values, and a later overlay frame takes them into the
 * configuration and ends the capture. Each change is saved at once, and the status line tells
 * whether the save succeeded.
 */
#include "pc_interactive_controls.h"

#include "pc_config.h"
#include "pc_interactive_input.h"
#include "pc_interactive_state.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <atomic>
#include <cstdio>

namespace {

// Written and read on the overlay's thread only.
char g_controls_status[160] = "";
std::atomic<bool> g_show_controls{false};

const ImVec4 kListenColour(1.0f, 0.85f, 0.25f, 1.0f);
const ImVec4 kStatusColour(0.55f, 0.9f, 0.55f, 1.0f);

void set_status(const char* text) { std::snprintf(g_controls_status, sizeof g_controls_status, "%s", text); }

const char* key_name(int code) {
  // Codes outside the range the capture scan covers show as a dash, and so do keys for which SDL
  // has no name.
  if (code < 0 || code >= PC_PAD_CAPTURE_KEYS) return "-";
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return (name && *name) ? name : "-";
}

// The fixed keys that work beside the A, B and Z bindings.
const char* fixed_extra(int action) {
  // Must match the fixed extra keys in the input code; this text is all that tells the user about
  // them.
  switch (action) {
    case PC_BIND_A: return " / J";
    case PC_BIND_B: return " / Left Ctrl";
    case PC_BIND_Z: return " / Z";
    default: return "";
  }
}

const char* pad_name(int code) {
  // In the order of the codes from PC_PAD_LEFT_TRIGGER on, which is also the order of the capture
  // scan: the third entry, "R-Stick Up", is that code plus 2.
  static const char* const kVirtual[] = {"LT", "RT", "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"};
  if (code >= 0 && code < PC_PAD_BUTTONS) {
    const char* name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(code));
    return (name && *name) ? name : nullptr;
  }
  if (code >= PC_PAD_LEFT_TRIGGER && code <= PC_PAD_RSTICK_RIGHT) return kVirtual[code - PC_PAD_LEFT_TRIGGER];
  // Null rather than a dash, so that the binding text can leave out its pad part.
  return nullptr;
}

void save_with_status(const char* saved, const char* not_saved) {
  set_status(pc_config_save() == 0 ? saved : not_saved);
}

}  // namespace

void controls_window_set_open(bool open) {
  // A capture that outlived the window would bind the next key pressed in the game.
  g_capture_act.exchange(-1);
  g_show_controls.store(open);
}

bool controls_window_open(void) { return g_show_controls.load(); }

void controls_capture_apply(void) {
  // The exchange takes each capture once. The scan stores key and pad code before the action, so a
  // valid action here means that both are in place.
  const int act = g_cap_pending_act.exchange(-1);
  if (act < 0 || act >= PC_PAD_ACTIONS) return;
  const int key = g_cap_pending_key.load();
  const int padcode = g_cap_pending_pad.load();
  PcConfig* cfg = pc_config_mut();
  // A negative code means that this side saw no input, and its old binding stays. Other actions
  // are not checked for the same code, so one key may end up pressing two of them.
  if (key >= 0) cfg->key_bind[act] = key;
  if (padcode >= 0) cfg->pad_bind[act] = padcode;
  const bool saved = pc_config_save() == 0;
  std::snprintf(g_controls_status, sizeof g_controls_status, "Bound %s (%s)", kPcBindLabels[act],
                saved ? "saved" : "not saved");
  // Stops the listening after the first input; otherwise each further press would rebind the
  // action again.
  g_capture_act.exchange(-1);
}

void controls_start_capture(int action) {
  if (action < 0 || action >= PC_PAD_ACTIONS) return;
  g_capture_act.exchange(action);
  // Clears the result of the last change, which would otherwise stand beside the new prompt.
  set_status("");
}

void controls_cancel_capture(void) {
  g_capture_act.exchange(-1);
  set_status("");
}

void controls_set_device_mode(int mode) {
  // Any value but 0 becomes 1, keyboard only. The atomic takes effect at the next pad latch, and
  // the configuration copy is what gets saved.
  mode = mode != 0 ? 1 : 0;
  g_device_mode.exchange(mode);
  pc_config_mut()->device_mode = mode;
  save_with_status("Saved", "Not saved");
}

void controls_reset_defaults(void) {
  pc_config_reset_bindings();
  g_capture_act.exchange(-1);
  save_with_status("Defaults restored + saved", "Defaults restored (not saved)");
}

void pc_pad_binding_text(int action, char* out, size_t size) {
  if (!out || size == 0) return;
  if (action < 0 || action >= PC_PAD_ACTIONS) {
    out[0] = '\0';
    return;
  }
  const PcConfig& cfg = *pc_config_get();
  const char* pad = pad_name(cfg.pad_bind[action]);
  // An action without a usable pad code ends after the key part; text too long for the buffer is
  // cut and still terminated.
  std::snprintf(out, size, "%s%s%s%s", key_name(cfg.key_bind[action]), fixed_extra(action), pad ? "  |  Pad: " : "",
                pad ? pad : "");
}

const char* pc_interactive_controls_status(void) { return g_controls_status; }

void draw_controls_window(void) {
  // Comes before the visibility test, so an input caught just before the window closed is still
  // taken.
  controls_capture_apply();
  if (!g_show_controls.load()) return;

  const float scale = g_ui_scale.load();
  ImGui::SetNextWindowSize(ImVec2(540.0f * scale, 540.0f * scale), ImGuiCond_FirstUseEver);
  bool open = true;
  if (!ImGui::Begin("Controls & Gamepad", &open, ImGuiWindowFlags_NoCollapse)) {
    // ImGui wants End even when Begin returns false, as it does for a window with nothing to draw.
    ImGui::End();
    if (!open) controls_window_set_open(false);
    return;
  }

  char pad[128];
  pc_interactive_pad_name(pad, sizeof pad);
  ImGui::Text("Connected Gamepad: %s", pad[0] ? pad : "None (plug in anytime)");
  ImGui::TextUnformatted("Active Input Mode:");
  ImGui::SameLine();
  const int mode = g_device_mode.load();
  // The second test keeps a click on the mode already in use from saving the configuration again.
  if (ImGui::RadioButton("Gamepad + Keyboard", mode == 0) && mode != 0) controls_set_device_mode(0);
  ImGui::SameLine();
  if (ImGui::RadioButton("Keyboard Only", mode == 1) && mode != 1) controls_set_device_mode(1);
  ImGui::Separator();

  // Read once, so the prompt and all table rows agree within this frame even when a button below
  // changes the capture.
  const int capturing = g_capture_act.load();
  if (capturing >= 0 && capturing < PC_PAD_ACTIONS)
    ImGui::TextColored(kListenColour,
                       "Listening for [%s]: press a key, gamepad button, trigger, or right stick (ESC cancels)...",
                       kPcBindLabels[capturing]);
  else
    ImGui::TextDisabled("Click Rebind on any action to map a key, gamepad button, trigger, or right stick.");

  if (ImGui::BeginTable("bindings_tbl", 3, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn("N64 Action", ImGuiTableColumnFlags_WidthFixed, 92.0f * scale);
    ImGui::TableSetupColumn("Current Binding", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Map", ImGuiTableColumnFlags_WidthFixed, 92.0f * scale);
    ImGui::TableHeadersRow();
    for (int i = 0; i < PC_PAD_ACTIONS; ++i) {
      // The rows share the button labels, and ImGui tells equal labels apart by the pushed id.
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(kPcBindLabels[i]);
      ImGui::TableSetColumnIndex(1);
      char text[128];
      pc_pad_binding_text(i, text, sizeof text);
      ImGui::TextUnformatted(text);
      ImGui::TableSetColumnIndex(2);
      if (capturing == i) {
        if (ImGui::Button("Cancel")) controls_cancel_capture();
      } else if (ImGui::Button("Rebind")) {
        controls_start_capture(i);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  ImGui::TextDisabled("Analog Stick: Gamepad Left Stick or WASD / Numpad (2/4/6/8)");
  if (ImGui::Button("Reset Defaults")) controls_reset_defaults();
  ImGui::SameLine();
  if (ImGui::Button("Close")) open = false;
  if (g_controls_status[0]) {
    ImGui::SameLine();
    ImGui::TextColored(kStatusColour, "%s", g_controls_status);
  }
  ImGui::End();
  // The title bar's close button and the Close button both end here, so either one also stops a
  // capture.
  if (!open) controls_window_set_open(false);
}
