// The launcher's window: start-up, one frame at a time, and shutdown.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "imgui.h"
#include "launcher_child.h"
#include "launcher_config.h"
#include "launcher_game_binary.h"
#include "launcher_rom_verifier.h"

// Where the open-file dialog, which may answer on another thread, leaves the
// chosen path for the frame loop.
struct DialogHandOff {
  std::mutex mutex;
  bool ready = false;  // guarded by mutex, as is path
  std::string path;
};

struct LauncherWindowOptions {
  std::string base;                    // the launcher's folder, no trailing separator
  std::vector<std::string> font_dirs;  // where the interface font is looked for
};

struct LauncherWindow {
  std::string base;
  LauncherConfig config;
  GameBinary game;
  RomVerifier verifier;
  ChildProcess child;
  LaunchStatus launch;
  DialogHandOff dialog;
  float scale = 1.0f;
  bool quit = false;
  RomCheck frame_check;  // this frame's copy of the current check

  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  bool imgui_ready = false;
  bool sdl_ready = false;
  std::string font_path;  // the font in use; empty for the library's own

  // What the last frame laid out, in window pixels.
  ImVec2 card_min, card_max, play_min, play_max;
  bool play_enabled = false;
};

// The open-file dialog's answer (SDL's callback, possibly on another thread):
// the first chosen file goes to the hand-off in `userdata`; a cancelled or
// failed dialog leaves it alone.
void on_rom_dialog_result(void* userdata, const char* const* filelist, int filter);
// The launcher's folder: the program's own folder, else the working folder.
std::string launcher_base_folder();
// The interface font: the first of the preferred font files found in the
// folders; empty when none is there.
std::string launcher_font_file(const std::vector<std::string>& font_dirs);
// Sets up SDL, the settings, the game search, the window, the renderer and
// the interface, and starts the first ROM check. 0 on success; 1 after
// printing why SDL, the window or the renderer could not be set up.
int launcher_window_start(LauncherWindow* w, const LauncherWindowOptions& options);
// One frame up to the finished picture: events, the dialog's answer, the
// child's poll, the layout and the drawing, not yet shown.
void launcher_frame_build(LauncherWindow* w);
// Shows the frame built last; vertical sync paces the loop.
void launcher_frame_present(LauncherWindow* w);
// Ends the check, lets go of a running game (it keeps running), tears down
// the interface, the renderer, the window and SDL.
void launcher_window_shutdown(LauncherWindow* w);
// The whole program: start, frames until a quit is asked, shutdown.
int launcher_main();
