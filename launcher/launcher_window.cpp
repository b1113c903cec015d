/*
 * Runs the launcher window, with LauncherWindow as the state shared by its steps.
 * launcher_window_start must succeed first, then launcher_frame_build and launcher_frame_present
 * alternate until quit is set, and launcher_window_shutdown undoes the setup. A ROM path from the
 * settings, the text field, a dropped file or the dialog goes through set_rom_path, and each frame
 * copies the check back once to choose the status text and enable Play. The dialog callback may
 * run on another thread, so it touches only the DialogHandOff.
 */
#include "launcher_window.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "imgui_impl_sdl3.h"
#include "imgui_impl_sdlrenderer3.h"
#include "launcher_rom_find.h"
#include "launcher_style.h"
#include "plat_fonts.h"
#include "plat_paths.h"

namespace fs = std::filesystem;

namespace {

const char* const kWindowTitle = "Vellantis \xE2\x80\x94 Launcher";
constexpr float kBrowseWidth = 112.0f;
constexpr float kPlayHeight = 40.0f;
constexpr float kMinCardHeight = 135.0f;
constexpr float kScaleThreshold = 0.01f;

// Preferred interface fonts: the Windows faces first, then their usual
// counterparts on Linux desktops.
const char* const kFontFiles[] = {"segoeui.ttf", "arial.ttf", "LiberationSans-Regular.ttf", "DejaVuSans.ttf"};

// Static because the dialog is asynchronous and SDL needs the filters until the callback has run.
// The count of 3 passed in open_browse_dialog must match this array.
const SDL_DialogFileFilter kRomFilters[] = {
    {"N64 ROM (*.z64)", "z64"},
    {"All N64 ROMs (*.z64;*.n64;*.v64)", "z64;n64;v64"},
    {"All Files", "*"},
};

ImVec4 status_color(RomStatus s) {
  using namespace launcher_colors;
  switch (s) {
    case RomStatus::Verified: return kStatusVerified;
    case RomStatus::Warning: return kStatusWarning;
    case RomStatus::ByteSwapped:
    case RomStatus::Error: return kStatusBad;
    // None and Verifying are neither good nor bad, so both take the neutral colour.
    default: return kStatusNeutral;
  }
}

// Both SDL calls return 0 on failure, which launcher_scale treats as no scaling.
float window_scale(SDL_Window* window) {
  return launcher_scale(SDL_GetWindowDisplayScale(window), SDL_GetWindowPixelDensity(window));
}

// Opens in the folder of the current ROM. A path without a folder part has an empty parent and
// falls back to base.
void open_browse_dialog(LauncherWindow* w) {
  std::string location = w->base;
  if (!w->config.rom_path.empty()) {
    fs::path parent = fs::path(w->config.rom_path).parent_path();
    if (!parent.empty()) location = parent.string();
  }
  SDL_ShowOpenFileDialog(on_rom_dialog_result, &w->dialog, w->window, kRomFilters, 3, location.c_str(), false);
}

void handle_event(LauncherWindow* w, const SDL_Event& e) {
  switch (e.type) {
    case SDL_EVENT_QUIT: w->quit = true; break;
    case SDL_EVENT_DROP_FILE:
      if (e.drop.data) set_rom_path(&w->verifier, &w->config, e.drop.data);
      break;
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED: {
      float scale = window_scale(w->window);
      // Compared with the scale last applied, so small drifts add up: from 1.000 a change to 1.008
      // is ignored, but a later 1.016 is applied.
      if (std::fabs(scale - w->scale) > kScaleThreshold) {
        apply_launcher_style(scale);
        int width, height;
        launcher_window_size(scale, &width, &height);
        SDL_SetWindowSize(w->window, width, height);
        w->scale = scale;
      }
      break;
    }
    default: break;
  }
}

void layout_card(LauncherWindow* w, float height) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::BeginChild("##CardPCPort", ImVec2(0, height), ImGuiChildFlags_Borders,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::TextWrapped("The native PC port: the game in its own window.");
  ImGui::Spacing();
  ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
  ImGui::TextWrapped("Its diagnostics go to %s beside it.", kGameLogName);
  ImGui::PopStyleColor();

  // Pins the status row and the Play button to the bottom of the card. At scale 1 they take 25 +
  // 40 = 65, so a card of 135 puts them at 135 - 18 - 65 = 52; text that already reaches lower
  // pushes them down instead.
  float bottom_rows = ImGui::GetTextLineHeightWithSpacing() + kPlayHeight * w->scale;
  float target = height - style.WindowPadding.y - bottom_rows;
  if (ImGui::GetCursorPosY() < target) ImGui::SetCursorPosY(target);

  bool enabled = false;
  if (!w->game.exe.empty()) {
    ImGui::TextDisabled("Ready (%s)", fs::path(w->game.exe).filename().string().c_str());
    // Uses the frame's copy of the check, so the button and the status text agree even if the
    // worker publishes during layout.
    enabled = rom_status_playable(w->frame_check.status) && !w->child.running;
  } else {
    ImGui::TextColored(launcher_colors::kNotFound, "dovrun binary not found");
  }
  w->play_enabled = enabled;
  ImGui::BeginDisabled(!enabled);
  // A width of -FLT_MIN stretches the button to the right edge.
  if (ImGui::Button("Play", ImVec2(-FLT_MIN, kPlayHeight * w->scale))) {
    // Quitting takes effect after this frame has been built and presented.
    if (launcher_play(&w->config, w->game, &w->child, &w->launch)) w->quit = true;
  }
  // These calls describe the last submitted item, so they must directly follow the button. After
  // EndChild the last item is the card itself.
  w->play_min = ImGui::GetItemRectMin();
  w->play_max = ImGui::GetItemRectMax();
  ImGui::EndDisabled();
  ImGui::EndChild();
  w->card_min = ImGui::GetItemRectMin();
  w->card_max = ImGui::GetItemRectMax();
}

void layout(LauncherWindow* w) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::Begin("##LauncherRoot", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);

  // A null font keeps the current one. The size is given unscaled, 16 * 1.45 = 23.2, because the
  // library applies FontScaleDpi on top.
  ImGui::PushFont(nullptr, style.FontSizeBase * 1.45f);
  ImGui::TextColored(launcher_colors::kTitle, "Vellantis");
  ImGui::PopFont();
  ImGui::TextDisabled("Finds and checks your ROM image, then starts the game.");
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();

  ImGui::TextUnformatted("Game ROM (.z64)");
  float browse_width = kBrowseWidth * w->scale;
  // Leaves room for the button and one gap: at scale 1 a content width of 636 gives 636 - 112 - 10
  // = 514.
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - browse_width - style.ItemSpacing.x);
  // Typing edits path_text in place, but only Enter starts a check. The call converts the buffer
  // to a temporary std::string, so set_rom_path can write back into path_text without overlapping
  // its source.
  if (ImGui::InputText("##RomPath", w->verifier.path_text, sizeof w->verifier.path_text,
                       ImGuiInputTextFlags_EnterReturnsTrue))
    set_rom_path(&w->verifier, &w->config, w->verifier.path_text);
  ImGui::SameLine();
  if (ImGui::Button("Browse...", ImVec2(browse_width, 0))) open_browse_dialog(w);
  ImGui::PushStyleColor(ImGuiCol_Text, status_color(w->frame_check.status));
  ImGui::TextWrapped("%s", w->frame_check.message.c_str());
  ImGui::PopStyleColor();
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();

  // Reserves the checkbox row below the card: at scale 1 two gaps of 9 and a frame of 30 make 48.
  // A launch message needs 9 + 16 = 25 more.
  float height = ImGui::GetContentRegionAvail().y - 2 * style.ItemSpacing.y - ImGui::GetFrameHeight();
  if (!w->launch.text.empty()) height -= style.ItemSpacing.y + ImGui::GetFontSize();
  if (height < kMinCardHeight * w->scale) height = kMinCardHeight * w->scale;
  layout_card(w, height);

  ImGui::Spacing();
  if (ImGui::Checkbox("Close launcher when game starts", &w->config.close_on_launch)) save_config(w->config);
  ImGui::SameLine();
  ImGui::TextDisabled("  Tip: drag & drop a .z64 ROM onto this window");
  if (!w->launch.text.empty())
    ImGui::TextColored(w->launch.error ? launcher_colors::kLaunchError : launcher_colors::kLaunchOk, "%s",
                       w->launch.text.c_str());
  ImGui::End();
}

void load_font(LauncherWindow* w, const std::vector<std::string>& font_dirs) {
  ImGuiIO& io = ImGui::GetIO();
  std::string file = launcher_font_file(font_dirs);
  // A file that is found but cannot be loaded falls through to the built-in font and leaves
  // font_path empty.
  if (!file.empty() && io.Fonts->AddFontFromFileTTF(file.c_str(), 16.0f)) {
    w->font_path = file;
    return;
  }
  ImFontConfig config;
  config.SizePixels = 15.0f;
  io.Fonts->AddFontDefault(&config);
}

}  // namespace

void on_rom_dialog_result(void* userdata, const char* const* filelist, int filter) {
  auto* hand_off = static_cast<DialogHandOff*>(userdata);
  if (!hand_off || !filelist || !filelist[0]) return;  // cancelled, or the dialog failed
  std::lock_guard<std::mutex> lock(hand_off->mutex);
  // Copied at once, since SDL owns the list only for the length of the callback. A second answer
  // before the next frame replaces the first.
  hand_off->path = filelist[0];
  hand_off->ready = true;
}

// Trailing slashes are cut but a lone "/" is kept: "/opt/x//" becomes "/opt/x".
std::string launcher_base_folder() {
  std::string base = plat_exe_dir();
  if (base.empty()) {
    std::error_code ec;
    base = fs::current_path(ec).string();
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

std::string launcher_font_file(const std::vector<std::string>& font_dirs) {
  // Names are the outer loop, so a preferred font in the last folder wins over a lesser one in the
  // first.
  for (const char* name : kFontFiles) {
    std::string found = plat_find_font_in(font_dirs, name);
    if (!found.empty()) return found;
  }
  return "";
}

// Each failure undoes the steps before it, because launcher_main returns without calling
// launcher_window_shutdown.
int launcher_window_start(LauncherWindow* w, const LauncherWindowOptions& options) {
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
    return 1;
  }
  w->sdl_ready = true;
  w->base = options.base;
  w->game = find_game_binary(w->base);
  w->config = load_config();
  std::error_code ec;
  // Searches only when the remembered file is unset or gone. If nothing is found, the old path
  // stays and its check reports it as missing.
  if (w->config.rom_path.empty() || !fs::is_regular_file(fs::path(w->config.rom_path), ec)) {
    std::string found = find_rom(w->base);
    if (!found.empty()) w->config.rom_path = found;
  }

  // Hidden until it is resized and centred, because the scale can only be asked of an existing
  // window.
  w->window = SDL_CreateWindow(kWindowTitle, kLauncherBaseWidth, kLauncherBaseHeight,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_HIGH_PIXEL_DENSITY);
  if (!w->window) {
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
    SDL_Quit();
    w->sdl_ready = false;
    return 1;
  }
  w->scale = window_scale(w->window);
  int width, height;
  launcher_window_size(w->scale, &width, &height);
  SDL_SetWindowSize(w->window, width, height);
  SDL_SetWindowPosition(w->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  SDL_ShowWindow(w->window);

  w->renderer = SDL_CreateRenderer(w->window, nullptr);
  if (!w->renderer) {
    std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(w->window);
    w->window = nullptr;
    SDL_Quit();
    w->sdl_ready = false;
    return 1;
  }
  SDL_SetRenderVSync(w->renderer, 1);

  IMGUI_CHECKVERSION();
  // The context must exist before the font and style calls, which work on it, and before the two
  // backends start.
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // the launcher keeps no interface layout
  load_font(w, options.font_dirs);
  apply_launcher_style(w->scale);
  ImGui_ImplSDL3_InitForSDLRenderer(w->window, w->renderer);
  ImGui_ImplSDLRenderer3_Init(w->renderer);
  w->imgui_ready = true;

  // Comes last and also saves the settings, so a ROM found by the search is remembered. An empty
  // path only shows the prompt.
  set_rom_path(&w->verifier, &w->config, w->config.rom_path);
  return 0;
}

void launcher_frame_build(LauncherWindow* w) {
  w->quit = false;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    ImGui_ImplSDL3_ProcessEvent(&e);
    handle_event(w, e);
  }
  std::string chosen;
  {
    std::lock_guard<std::mutex> lock(w->dialog.mutex);
    if (w->dialog.ready) {
      // Only the swap happens under the lock; set_rom_path runs after it is released, so a dialog
      // callback never waits for the settings to be saved.
      chosen.swap(w->dialog.path);
      w->dialog.ready = false;
    }
  }
  if (!chosen.empty()) set_rom_path(&w->verifier, &w->config, chosen);
  launcher_poll_child(&w->child, &w->launch);
  // Taken after every path change of this frame's events, so a new path shows as verifying at
  // once.
  w->frame_check = rom_verifier_snapshot(&w->verifier);

  // The renderer and platform backends must begin their frame before ImGui::NewFrame uses their
  // input and display size.
  ImGui_ImplSDLRenderer3_NewFrame();
  ImGui_ImplSDL3_NewFrame();
  ImGui::NewFrame();
  layout(w);
  ImGui::Render();
  SDL_SetRenderDrawColor(w->renderer, 25, 24, 23, 255);
  SDL_RenderClear(w->renderer);
  ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), w->renderer);
}

void launcher_frame_present(LauncherWindow* w) { SDL_RenderPresent(w->renderer); }

// Teardown runs in reverse order of dependence: the worker ends first, the backends go before
// their context, and the renderer goes before its window. The ready flags and pointers skip
// whatever was never set up.
void launcher_window_shutdown(LauncherWindow* w) {
  rom_verifier_shutdown(&w->verifier);
  if (w->child.running) launcher_release_child(&w->child);
  if (w->imgui_ready) {
    ImGui_ImplSDLRenderer3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    w->imgui_ready = false;
  }
  if (w->renderer) SDL_DestroyRenderer(w->renderer);
  if (w->window) SDL_DestroyWindow(w->window);
  w->renderer = nullptr;
  w->window = nullptr;
  if (w->sdl_ready) SDL_Quit();
  w->sdl_ready = false;
}

int launcher_main() {
  LauncherWindow w;
  LauncherWindowOptions options;
  options.base = launcher_base_folder();
  options.font_dirs = plat_font_dirs();
  if (launcher_window_start(&w, options) != 0) return 1;
  // At least one frame is built, and the frame that sets quit is still presented.
  do {
    launcher_frame_build(&w);
    launcher_frame_present(&w);
  } while (!w.quit);
  launcher_window_shutdown(&w);
  return 0;
}
