/*
 * Sets up the surroundings that front-end tests run in: temporary folders, a private
 * configuration, guest memory and a recording bridge. The bridge's callbacks append to one global
 * FakeBridge, which tests read and adjust through fake_bridge(). That record is not cleared on
 * install, so calls logged by one test remain for the next in the same process.
 */
#include "host_test_support.h"

#include <sys/mman.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

bool host_test_display_required() {
  const char* v = std::getenv("DOV_REQUIRE_DISPLAY");
  return v && v[0] == '1';
}

std::string host_test_temp_dir() {
  // mkdtemp replaces the X characters in place, so the string must be writable and then holds the
  // real folder name.
  std::string templ = (std::filesystem::temp_directory_path() / "dovhost-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

void host_test_private_config() {
  // The file exists from the start, so saves go to it and nowhere else.
  static const std::string path = host_test_temp_dir() + "/qavo_pc.cfg";
  // The static path keeps one folder per process; a repeated call truncates the same file back to
  // this line.
  std::ofstream(path) << "# test settings\n";
  setenv("QAVO_PC_CONFIG", path.c_str(), 1);
}

std::string host_test_file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void host_test_map_guest_ram() {
  void* want = reinterpret_cast<void*>(uintptr_t{0x80000000u});
  // NOREPLACE makes an occupied range fail instead of overwriting it, so a second call in one
  // process throws.
  void* got = mmap(want, 0x800000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got != want) throw std::runtime_error("guest RAM window not mapped");
}

namespace {
FakeBridge g_fake;
// The lambdas capture nothing so that they convert to plain function pointers, which is why their
// state lives in g_fake.
const PcHostBridge kFake = {
    [] { return g_fake.window; },
    [](int on) {
      g_fake.fullscreen_calls.push_back(on);
      return 0;
    },
    [](int w, int h) {
      g_fake.size_calls.emplace_back(w, h);
      return 0;
    },
    [](int physics, int cap) { g_fake.fps_calls.emplace_back(physics, cap); },
    [](int mode) { g_fake.wide_calls.push_back(mode); },
    [] { return g_fake.presented; },
};
}  // namespace

FakeBridge& fake_bridge() { return g_fake; }
void install_fake_bridge() { pc_interactive_set_bridge(&kFake); }

void host_test_silent_front_end(const char* video_driver) {
  host_test_private_config();
  setenv("SDL_VIDEO_DRIVER", video_driver, 1);
  setenv("QAVO_AUDIO", "0", 1);
  install_fake_bridge();
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  // Stepping by the needle's length counts matches without overlap: "aa" in "aaa" gives 1. The
  // needle must not be empty, or the search would never advance.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

void push_window_event(SDL_EventType type, uint32_t window, int data1, int data2) {
  SDL_Event ev{};
  ev.type = type;
  ev.window.windowID = window;
  ev.window.data1 = data1;
  ev.window.data2 = data2;
  SDL_PushEvent(&ev);
}
