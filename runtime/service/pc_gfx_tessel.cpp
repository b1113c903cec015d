// The renderer bridge over the real renderer application. Guest memory is
// mapped at fixed host addresses, so every pointer handed to the renderer is
// the guest address itself.
#include "pc_gfx_tessel.h"

#include <SDL3/SDL.h>
// The screenshot writer, private to this file.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc_config.h"
#include "pc_gfx_texdiag.h"
#include "pc_guestmem.h"
#include "pc_run_state.h"
#include "pc_switches.h"
#include "tessel_application.h"
#include "tessel_gbi_kqostra.h"

// The RSP emulation's task history; weak, since not every program has it.
int pc_spdma_task_snapshot(int index, uint32_t* type, uint32_t* ucode, uint32_t* ucode_data) __attribute__((weak));

namespace {

// 8 MiB, the bound for the census and the framebuffer readback; the renderer itself gets the
// larger view below.
constexpr uint32_t kRdramBytes = 0x800000;
// The renderer's view of the mapping reaches the VI registers, which it reads
// at their physical offset (the whole range is mapped guest memory).
constexpr uint32_t kRendererViewBytes = 0x04400000 + 14 * 4;
// Pairs up to this number are remembered and not offered again. Once the list is full, a new pair
// is still offered, but on each later attempt too.
constexpr uint32_t kTriedPairsCap = 32;

std::unique_ptr<Tessel::Application> g_app;
// Not recursive: a function that takes it must not be called with it held. The helpers in this
// namespace that use g_app take no lock themselves and count on their caller to hold it.
std::mutex g_gfx_mu;
// Raised by pc_gfx_shutdown before it asks for the lock, so that calls arriving later turn back at
// once. Nothing here lowers it again.
std::atomic<uint8_t> g_gfx_closing{0};
std::atomic<uint32_t> g_submitted{0};
std::atomic<uint32_t> g_dl_walked{0};
std::atomic<uint32_t> g_dl_skipped_null_gbi{0};
std::atomic<int> g_widescreen_mode{0};
std::atomic<float> g_widescreen_aspect_scale{1.0f};
uint32_t s_last_hz = 0;
struct UcodePair {
  uint32_t code, data;
};
std::vector<UcodePair> g_tried_pairs;
// -1 before the forced choice was tried, 0 when it was tried without success, 1 when it took
// effect.
int g_forced_state = -1;

void noInterrupts() {}

template <typename T>
T* guest(uint32_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

bool closing() { return g_gfx_closing.load() != 0; }

// Set once the renderer can no longer draw (its device was lost).
std::atomic<int> g_gfx_failed{0};

// After work handed to the renderer: a lost device ends the run the way a
// quit does, so the usual end lines follow; the exit status tells of the
// failure. Called with the lock held.
void check_renderer_failed_locked() {
  // The exchange comes last, so the flag is set only for a real loss, and only the first caller to
  // see it prints and stops the run.
  if (!g_app || !g_app->checkDeviceLost() || g_gfx_failed.exchange(1) != 0) return;
  std::fprintf(stderr, "[pc_gfx] renderer device lost after %u submits; stopping the run\n", g_submitted.load());
  g_run = 0;
  pc_run_wake_driver_loop();
}

// The mode-1 widening follows the window's shape.
void recompute_aspect_scale() {
  // The scale is the picture's width relative to 4:3. Mode 2 is fixed at 16:9, which is 4/3 as
  // wide; mode 0 stays at 1.
  const int mode = g_widescreen_mode.load();
  float scale = 1.0f;
  if (mode == 2) {
    scale = 4.0f / 3.0f;
  } else if (mode == 1) {
    double ratio = 0.0;
    // The swap chain's size is preferred, and the window's size serves until there is one. If
    // neither is known the ratio stays 0 and the 16:9 value is used below.
    if (g_app && g_app->swapChain && g_app->swapChain->getWidth() != 0 && g_app->swapChain->getHeight() != 0) {
      ratio = double(g_app->swapChain->getWidth()) / double(g_app->swapChain->getHeight());
    } else if (g_app && g_app->appWindow && g_app->appWindow->sdlWindow != nullptr) {
      int w = 0, h = 0;
      SDL_GetWindowSize(g_app->appWindow->sdlWindow, &w, &h);
      if (w > 0 && h > 0) ratio = double(w) / double(h);
    }
    // A 2560x1080 window has the ratio 2.370, which gives 1.778. A square window would give 0.75
    // and is held at 1, so the view never gets narrower than 4:3.
    scale = ratio > 0.0 ? float(std::clamp(ratio / (4.0 / 3.0), 1.0, 3.0)) : 4.0f / 3.0f;
  }
  g_widescreen_aspect_scale = scale;
}

SDL_Window* window_locked() {
  if (!g_app || !g_app->appWindow) return nullptr;
  return g_app->appWindow->sdlWindow;
}

struct ForcedUcode {
  const char* name;
  Tessel::GBIUCode ucode;
};
constexpr ForcedUcode kForcedUcodes[] = {{"F3D", Tessel::GBIUCode::F3D},
                                         {"F3DEX", Tessel::GBIUCode::F3DEX},
                                         {"F3DEX2", Tessel::GBIUCode::F3DEX2},
                                         {"F3DZEX2", Tessel::GBIUCode::F3DZEX2},
                                         {"OSTRA", Tessel::GBIUCode::KQOSTRA}};

void force_gbi(Tessel::Interpreter& interpreter, const char* name) {
  if (g_forced_state != -1) return;
  // Marked as tried before the name is looked up, so a wrong name is reported once and not again
  // with each list.
  g_forced_state = 0;
  const ForcedUcode* found = nullptr;
  for (const ForcedUcode& f : kForcedUcodes) {
    if (std::strcmp(f.name, name) == 0) found = &f;
  }
  if (found == nullptr) {
    std::fprintf(stderr, "[pc_gfx] QAVO_FORCE_GBI=%s unknown (want F3D|F3DEX|F3DEX2|F3DZEX2)\n", name);
    return;
  }
  Tessel::GBI* gbi = interpreter.manager.setupGBI(found->ucode);
  if (gbi == nullptr) return;
  // The interpreter and the state each hold the current GBI. Both are set before the reset hook
  // runs on the state; leaving one out would have them disagree about the command set.
  interpreter.currentGBI = gbi;
  g_app->state->setGBI(gbi);
  if (gbi->resetFromTask != nullptr) gbi->resetFromTask(g_app->state.get());
  g_forced_state = 1;
  std::fprintf(stderr,
               "[pc_gfx] GBI FORCE-SELECTED via QAVO_FORCE_GBI=%s ucode=%u (hash DB miss; census-based dialect "
               "choice)\n",
               name, uint32_t(found->ucode));
}

// Offers the microcodes of recent tasks to the renderer's identification
// until one is known.
void ensure_gbi(Tessel::Interpreter& interpreter) {
  std::vector<UcodePair> candidates;
  auto collect = [&](uint32_t code, uint32_t data) {
    // Reduces an address to its physical form, so that 0x80012340 and 0x00012340 count as the same
    // microcode. A code address of 0 means there is no task to offer.
    code &= 0x1FFFFFFF;
    data &= 0x1FFFFFFF;
    if (code == 0) return;
    for (const UcodePair& p : candidates) {
      if (p.code == code && p.data == data) return;
    }
    candidates.push_back({code, data});
  };
  // The weak function has a null address when the program doesn't contain it, so it must be tested
  // before the call.
  if (pc_spdma_task_snapshot != nullptr) {
    // Takes up to nine distinct pairs from the history, ending early when the snapshot returns 0.
    // The task in DMEM is added after them, so it is tried last.
    for (int i = 0; i < 16 && candidates.size() < 9; i++) {
      uint32_t type = 0, code = 0, data = 0;
      if (pc_spdma_task_snapshot(i, &type, &code, &data) == 0) break;
      collect(code, data);
    }
  }
  // The task header lies at the end of DMEM, which is mapped at 0x44000000; these two words are
  // its microcode code and data addresses.
  collect(*guest<uint32_t>(0x44000FD0), *guest<uint32_t>(0x44000FD8));

  // A forced name replaces identification altogether: even when it fails, the collected pairs are
  // not tried.
  const char* forced = pc_switch_text(PcSwitch::QAVO_FORCE_GBI);
  if (forced != nullptr && forced[0] != '\0') {
    force_gbi(interpreter, forced);
    return;
  }
  for (const UcodePair& p : candidates) {
    bool tried = false;
    for (const UcodePair& t : g_tried_pairs) tried = tried || (t.code == p.code && t.data == p.data);
    if (tried) continue;
    if (g_tried_pairs.size() < kTriedPairsCap) g_tried_pairs.push_back(p);
    std::fprintf(stderr, "[pc_gfx] ensure_gbi try: ucode=0x%x ucode_data=0x%x -> loadUCodeGBI\n", p.code, p.data);
    // Success shows only in currentGBI, which stays null when the microcode isn't recognised; the
    // next candidate then gets its turn.
    interpreter.loadUCodeGBI(p.code, p.data, true);
    if (interpreter.currentGBI != nullptr) {
      std::fprintf(stderr, "[pc_gfx] GBI SELECTED ucode=%u (Tessel GBIUCode)\n",
                   uint32_t(interpreter.currentGBI->ucode));
      return;
    }
  }
}

// The display-list census: opcode and low-byte counts of the submitted
// lists as flat command arrays, the game's word-write offsets and a few
// samples of its own commands.
struct Census {
  // Indexed by the top byte of each command's first word, while lowBytes is indexed by the bottom
  // byte of the same word.
  uint32_t opcodes[256] = {};
  uint32_t lowBytes[256] = {};
  uint32_t words = 0;
  std::vector<std::pair<uint32_t, uint32_t>> moveWordOffsets;  // offset, count
  uint32_t samples[256] = {};
};
Census g_census;

// Called with the lock held, which also guards the shared counts. A length of 0 makes the end
// equal the start, so nothing is read here, although the renderer takes 0 as an open end.
void census(uint32_t phys, uint32_t length, uint32_t submit) {
  Census& c = g_census;
  // The list is read as far as its length and guest RAM allow.
  const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(phys) + length, kRdramBytes));
  const uint32_t* base = guest<uint32_t>(PC_KSEG0_BASE);
  if (submit <= 3) {
    std::fprintf(stderr, "[pc_gfx-census] submit #%u phys=0x%x len=0x%zx first words:", submit, phys, size_t(length));
    for (uint32_t a = phys, n = 0; a + 4 <= end && n < 16; a += 4, n++) std::fprintf(stderr, " %08x", base[a / 4]);
    std::fprintf(stderr, "\n");
  }
  // Commands are eight bytes long and aligned, so a start at 0x100004 is rounded up to 0x100008,
  // and a last command cut short by the end is left out.
  for (uint32_t a = (phys + 7) & ~7u; a + 8 <= end; a += 8) {
    const uint32_t w0 = base[a / 4], w1 = base[a / 4 + 1];
    const uint32_t op = w0 >> 24;
    c.opcodes[op]++;
    c.lowBytes[w0 & 0xFF]++;
    c.words++;
    if (pc_switch_on(PcSwitch::QAVO_TEXDIAG)) pc_gfx_texdiag_command(w0, w1);
    if (op == 0xBC) {
      const uint32_t offset = w0 & 0xFFFFFF;
      auto it = std::find_if(c.moveWordOffsets.begin(), c.moveWordOffsets.end(),
                             [&](const auto& e) { return e.first == offset; });
      if (it != c.moveWordOffsets.end()) {
        // The first 64 distinct offsets get a counter and one line each when they first appear;
        // further ones are neither counted nor printed.
        it->second++;
      } else if (c.moveWordOffsets.size() < 64) {
        c.moveWordOffsets.push_back({offset, 1});
        std::fprintf(stderr, "[ostra] MOVEWORD new offset 0x%06x w1=0x%08x (submit #%u)\n", offset, w1, submit);
      }
    }
    static const uint8_t kSampled[] = {0x01, 0x06, 0xB5, 0xB8, 0xBA, 0xBB, 0xE4, 0xE5};
    if (std::find(std::begin(kSampled), std::end(kSampled), op) != std::end(kSampled) && c.samples[op] < 6) {
      c.samples[op]++;
      uint32_t next[4] = {};
      // The look-ahead is bounded by guest RAM and not by the list, so the words shown may lie
      // past the list's end. Those beyond RAM stay 0.
      for (uint32_t k = 0; k < 4 && a + 8 + 4 * (k + 1) <= kRdramBytes; k++) next[k] = base[a / 4 + 2 + k];
      std::fprintf(stderr, "[ostra] sample op=%02x w0=%08x w1=%08x next=%08x %08x %08x %08x (submit #%u)\n", op, w0, w1,
                   next[0], next[1], next[2], next[3], submit);
    }
  }
  // The counts are never reset, so each report covers the whole run so far and not just the last
  // 100 lists.
  if (submit % 100 == 0) {
    std::fprintf(stderr, "[pc_gfx-census] after %u submits (%u words):", submit, c.words);
    for (uint32_t i = 0; i < 256; i++)
      if (c.opcodes[i] != 0) std::fprintf(stderr, " %02x:%u", i, c.opcodes[i]);
    std::fprintf(stderr, " | lowbyte:");
    for (uint32_t i = 0; i < 256; i++)
      if (c.lowBytes[i] != 0) std::fprintf(stderr, " %02x:%u", i, c.lowBytes[i]);
    std::fprintf(stderr, "\n[ostra] MOVEWORD offsets after %u submits:", submit);
    for (const auto& [offset, count] : c.moveWordOffsets) std::fprintf(stderr, " %03x:%u", offset, count);
    std::fprintf(stderr, "\n");
    if (pc_switch_on(PcSwitch::QAVO_TEXDIAG)) pc_gfx_texdiag_report(submit);
  }
  std::fflush(stderr);
}

struct DoorDiag {
  uint32_t walks = 0;
  double sum = 0, max = 0;
  uint32_t hist[5] = {};
};
DoorDiag g_door_diag;

void note_walk_time(double ms, size_t len) {
  DoorDiag& d = g_door_diag;
  d.walks++;
  d.sum += ms;
  d.max = std::max(d.max, ms);
  // Each bucket takes its lower bound: 5 ms falls in bucket 2 (5 to 20), 4.9 ms in bucket 1, and
  // 100 ms or more in bucket 4.
  d.hist[ms < 1 ? 0 : ms < 5 ? 1 : ms < 20 ? 2 : ms < 100 ? 3 : 4]++;
  if (d.walks % 100 == 0) {
    std::fprintf(stderr,
                 "[door-diag] walks=%u mean=%.3fms max=%.3fms hist(<1ms=%u 1-5=%u 5-20=%u 20-100=%u >100=%u) "
                 "last=%.3fms len=%zu submit#%u\n",
                 d.walks, d.sum / d.walks, d.max, d.hist[0], d.hist[1], d.hist[2], d.hist[3], d.hist[4], ms, len,
                 g_submitted.load());
  }
}

}  // namespace

// Hands the renderer the guest's memory and register addresses, sets it up, applies the saved
// frame rate and widescreen choices, and leaves first values in guest memory. Returns 0, or -1
// when setup fails; g_app is then null again and submissions turn back.
int pc_gfx_init(void) {
  Tessel::Application::Core core;
  core.window = nullptr;
  core.rdram = guest<uint8_t>(PC_KSEG0_BASE);
  // Larger than RAM, so that the VI registers at physical 0x04400000 fall inside the view. Its
  // last 56 bytes are the 14 registers handed over below.
  core.rdramSize = kRendererViewBytes;
  core.dmem = guest<uint8_t>(0x44000000);
  core.imem = guest<uint8_t>(0x44100000);
  core.miInterruptReg = guest<uint32_t>(0xA430000C);
  for (uint32_t i = 0; i < 8; i++) core.dpRegs[i] = guest<uint32_t>(0xA4100000 + 4 * i);
  for (uint32_t i = 0; i < 14; i++) core.viRegs[i] = guest<uint32_t>(0xA4400000 + 4 * i);
  core.checkInterrupts = noInterrupts;
  Tessel::ApplicationConfiguration configuration;
  configuration.appId = "qavo_pc_port";
  configuration.forceDeveloperMode = true;
  configuration.deferRasterShaders = pc_switch_on(PcSwitch::QAVO_TESSEL_LAZY_SHADERS);

  std::lock_guard<std::mutex> lock(g_gfx_mu);
  // Destroys an earlier renderer before the new one is built; the assignment alone would build the
  // new one while the old still lived.
  g_app.reset();
  g_app = std::make_unique<Tessel::Application>(core, configuration);
  const char* api = pc_switch_text(PcSwitch::QAVO_TESSEL_API);
  // Anything but "d3d12" selects Vulkan and ignores the renderer's configuration file. With
  // "d3d12" both are left as the renderer has them.
  if (api == nullptr || std::strcmp(api, "d3d12") != 0) {
    g_app->useConfigurationFile = false;
    g_app->userConfig.graphicsAPI = Tessel::UserConfiguration::GraphicsAPI::Vulkan;
  }
  const uint32_t result = g_app->setup(0);
  if (result != 0) {
    std::fprintf(stderr, "[pc_gfx] Tessel setup FAILED (result %d); refusing to fall back to stub rendering\n",
                 int(result));
    g_app.reset();
    return -1;
  }
  std::fprintf(stderr, "[pc_gfx] Tessel backend initialised\n");
  if (SDL_Window* window = window_locked()) SDL_SetWindowTitle(window, "Vellantis");
  // Both apply functions take this lock themselves and would deadlock under it. It must be taken
  // again afterwards because the guard releases it on return, and g_app is tested again since a
  // shutdown may have run in between.
  g_gfx_mu.unlock();
  pc_gfx_apply_fps_config(pc_physics_fps_mode(), pc_max_fps_cap());
  pc_gfx_apply_widescreen_config(pc_config_get()->widescreen);
  g_gfx_mu.lock();
  if (g_app) g_app->processDeveloperShortcut(Tessel::Application::DeveloperShortcut::Inspector);

  // First values for the VI: origin at physical 0x100000, a width of 640, 525 half-lines, and
  // 0x400 for both scales, which is 1.0 with ten fraction bits.
  uint32_t* vi = guest<uint32_t>(0xA4400000);
  vi[0] = 0;
  vi[1] = 0x100000;
  vi[2] = 640;
  vi[6] = 525;
  vi[12] = 0x400;
  vi[13] = 0x400;
  uint32_t* end = guest<uint32_t>(0x80100000);
  // 0xDF is the F3DEX2 opcode that ends a display list, so a list read from this address ends at
  // its first command.
  end[0] = 0xDF000000;
  end[1] = 0;
  return 0;
}

// Runs one list through the renderer under the lock, from the census to the present. The list is
// walked only when the submit switch is on and a GBI is known or can be found now; otherwise it is
// counted as skipped.
void pc_gfx_submit_dl(uint32_t phys, uint32_t length) {
  if (closing()) return;
  std::lock_guard<std::mutex> lock(g_gfx_mu);
  // Tested again because a shutdown may have finished while this call waited for the lock.
  if (closing() || !g_app) return;
  // Done for each list, so the scale follows a window that was resized since the last one.
  recompute_aspect_scale();
  const uint32_t submit = ++g_submitted;
  if (pc_switch_on(PcSwitch::QAVO_DL_CENSUS)) census(phys, length, submit);
  Tessel::Interpreter* interpreter = g_app->interpreter.get();
  bool walk = pc_switch_on(PcSwitch::QAVO_TESSEL_SUBMIT_DL) && interpreter != nullptr;
  if (walk && interpreter->currentGBI == nullptr) ensure_gbi(*interpreter);
  walk = walk && interpreter->currentGBI != nullptr;
  if (walk) {
    // The lists point at the KSEG0 mirrors of these two records.
    std::memcpy(guest<void>(0x80056BF0), guest<void>(0x40056BF0), 16);
    std::memcpy(guest<void>(0x800542B8), guest<void>(0x400542B8), 8);
    const uint32_t walked = ++g_dl_walked;
    if (walked <= 5 || walked % 100 == 0) {
      std::fprintf(stderr, "[pc_gfx] DL walk #%u phys=0x%x len=0x%zx gbi=%u\n", walked, phys, size_t(length),
                   uint32_t(interpreter->currentGBI->ucode));
    }
    const auto start = std::chrono::steady_clock::now();
    // The end is an address, not a length: 256 bytes at 0x100008 end at 0x100108. A length of 0 is
    // passed on as 0 and not as phys, which would mean an empty list.
    g_app->processDisplayLists(guest<uint8_t>(PC_KSEG0_BASE), phys, length != 0 ? phys + length : 0, true);
    if (pc_switch_on(PcSwitch::QAVO_DOOR_DIAG)) {
      note_walk_time(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                     length);
    }
  } else {
    const uint32_t skipped = ++g_dl_skipped_null_gbi;
    if (skipped <= 5) {
      std::fprintf(stderr, "[pc_gfx] DL skip #%u: no GBI selected yet (phys=0x%x len=0x%zx)\n", skipped, phys,
                   size_t(length));
    }
  }
  // Presents for skipped lists too, so the window is still updated while no GBI is known.
  if (pc_switch_on(PcSwitch::QAVO_TESSEL_PRESENT) || pc_switch_on(PcSwitch::QAVO_PCINTERACTIVE_PRESENT)) {
    g_app->updateScreen();
  }
  check_renderer_failed_locked();
}

int pc_gfx_failed(void) { return g_gfx_failed.load(); }

uint32_t pc_gfx_submitted_count(void) { return g_submitted.load(); }
uint32_t pc_gfx_walked_count(void) { return g_dl_walked.load(); }
uint32_t pc_gfx_skipped_count(void) { return g_dl_skipped_null_gbi.load(); }

int pc_gfx_shutdown(void) {
  // The flag goes up first, so waiting submitters turn back once they get the lock. A submission
  // already under way holds the lock and finishes before the renderer is ended.
  g_gfx_closing.exchange(1);
  std::lock_guard<std::mutex> lock(g_gfx_mu);
  if (g_app) {
    g_app->end();
    g_app.reset();
  }
  return 0;
}

int pc_gfx_set_fullscreen(int on) {
  if (closing()) return -1;
  SDL_Window* window = nullptr;
  {
    // The lock is held only to fetch the window. SDL_SyncWindow below can wait for the window
    // system, and holding the lock there would stall submissions.
    std::lock_guard<std::mutex> lock(g_gfx_mu);
    window = window_locked();
  }
  if (window == nullptr) {
    std::fprintf(stderr, "[pc_gfx] set_fullscreen(%d) REFUSED: no Tessel window\n", on);
    return -1;
  }
  bool modeCall = true;
  // A null mode asks SDL for borderless fullscreen at the desktop's resolution. A failure here is
  // only logged and doesn't decide the result.
  if (on) modeCall = SDL_SetWindowFullscreenMode(window, nullptr);
  const bool call = SDL_SetWindowFullscreen(window, on != 0);
  // SDL may carry out the change later, so the window is synchronised before its flags are read.
  // The result is 0 only when the call succeeded and the flags show the wanted state.
  SDL_SyncWindow(window);
  const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
  const bool matched = ((flags & SDL_WINDOW_FULLSCREEN) != 0) == (on != 0);
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  const char* driver = SDL_GetCurrentVideoDriver();
  std::fprintf(stderr, "[pc_gfx] set_fullscreen(on=%d) mode=%d call=%d flags=0x%llx stuck=%d size=%dx%d driver=%s err=%s\n",
               on, int(modeCall), int(call), static_cast<unsigned long long>(flags), int(matched), w, h,
               driver != nullptr ? driver : "", call ? "" : SDL_GetError());
  return call && matched ? 0 : -1;
}

int pc_gfx_set_window_size(int width, int height) {
  if (closing() || width <= 0 || height <= 0) return -1;
  SDL_Window* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_gfx_mu);
    window = window_locked();
  }
  if (window == nullptr) return -1;
  const bool ok = SDL_SetWindowSize(window, width, height);
  std::fprintf(stderr, "[pc_gfx] set_window_size(%dx%d) ok=%d err=%s\n", width, height, int(ok),
               ok ? "" : SDL_GetError());
  // Success means that SDL took the request; the size the window really gets isn't checked.
  return ok ? 0 : -1;
}

uint32_t pc_gfx_window_id(void) {
  if (closing()) return 0;
  std::lock_guard<std::mutex> lock(g_gfx_mu);
  SDL_Window* window = window_locked();
  // 0 is never a valid SDL window ID, so it stands for "no window".
  return window != nullptr ? SDL_GetWindowID(window) : 0;
}

void pc_gfx_apply_fps_config(int physics_rate, int render_cap) {
  if (closing()) return;
  std::lock_guard<std::mutex> lock(g_gfx_mu);
  if (!g_app) return;
  const int cap = std::clamp(render_cap, 30, 120);
  // Rates up to 30 count as 30 and all above as 60. Physics 30 with a cap of 60 selects Manual at
  // 60, while physics 60 with a cap of 60 selects Original.
  const int physics = physics_rate <= 30 ? 30 : 60;
  using RR = Tessel::UserConfiguration::RefreshRate;
  g_app->userConfig.refreshRateTarget = cap;
  g_app->userConfig.refreshRate = physics < cap ? RR::Manual : RR::Original;
  g_app->updateUserConfig(false);
  std::fprintf(stderr, "[pc_gfx] fps config: physics=%d max_fps=%d mode=%s target=%d display=%uHz\n", physics, cap,
               physics < cap ? "Manual" : "Original", cap, g_app->detectedRefreshRate());
}

void pc_gfx_apply_widescreen_config(int mode) {
  const int clamped = std::clamp(mode, 0, 2);
  // Stored before the early returns, so the choice holds even without a renderer and
  // pc_widescreen_enabled answers by it.
  g_widescreen_mode = clamped;
  if (closing()) return;
  std::lock_guard<std::mutex> lock(g_gfx_mu);
  if (!g_app) {
    recompute_aspect_scale();
    return;
  }
  using AR = Tessel::UserConfiguration::AspectRatio;
  Tessel::UserConfiguration& c = g_app->userConfig;
  // The branches test the raw mode but agree with the clamped one: 5 lands in the 16:9 branch and
  // -1 in the original one.
  if (mode == 1) {
    c.aspectRatio = AR::Expand;
    c.extAspectRatio = AR::Expand;
  } else if (mode >= 2) {
    c.aspectRatio = AR::Manual;
    c.aspectTarget = 16.0 / 9.0;
    c.extAspectRatio = AR::Expand;
  } else {
    c.aspectRatio = AR::Original;
    c.extAspectRatio = AR::Original;
  }
  g_app->updateUserConfig(true);
  recompute_aspect_scale();
  std::fprintf(stderr, "[pc_gfx] widescreen config: mode=%d (%s) aspectScale=%.3f\n", clamped,
               clamped == 1 ? "Expand" : clamped == 2 ? "16:9" : "4:3", double(g_widescreen_aspect_scale.load()));
}

int pc_widescreen_enabled(void) { return g_widescreen_mode.load() != 0; }
float pc_widescreen_aspect_scale(void) { return g_widescreen_aspect_scale.load(); }

void pc_gfx_bridge_refresh_rate(uint32_t hz) {
  if (hz == 0 || hz == s_last_hz || closing()) return;
  std::lock_guard<std::mutex> lock(g_gfx_mu);
  if (!g_app || !g_app->state) return;
  g_app->state->setRefreshRate(uint16_t(hz));
  // Remembered only once the state has taken it. A rate offered before the renderer exists is
  // therefore not lost when the caller repeats it.
  s_last_hz = hz;
  std::fprintf(stderr, "[pc_gfx] guest logical refresh rate -> %u Hz\n", hz);
}

int pc_gfx_readback_fb_to_rdram(uint32_t front, uint32_t back, uint32_t width, uint32_t height) {
  width &= 0xFFFF;
  height &= 0xFFFF;
  if (closing() || !g_app || front == 0 || width == 0 || height == 0) return 0;
  // These are physical address bits 23 to 28, so any address at or above 8 MiB is refused.
  if ((front & 0x1F800000u) != 0) return 0;
  const uint32_t physical = front & 0x1FFFFFFFu;
  // Two bytes a pixel: 320x240 needs 153600 bytes. The 64-bit product and sum can't wrap, so the
  // bound check below holds for the largest sizes too.
  const uint64_t bytes = uint64_t(width) * height * 2;
  if (physical + bytes > kRdramBytes) return 0;
  std::vector<uint16_t> pixels(size_t(width) * height);
  const bool ok =
      g_app->readbackFramebufferToRDRAM(physical, back & 0x1FFFFFFFu, width, height, pixels.data());
  if (ok) {
    // Framebuffer pixels are image data: each 16-bit pixel lies at its own
    // address, most significant byte first, as the RDP would have written it.
    uint8_t* dst = guest<uint8_t>(kseg0_alias(front));
    for (size_t i = 0; i < pixels.size(); i++) {
      dst[2 * i] = uint8_t(pixels[i] >> 8);
      dst[2 * i + 1] = uint8_t(pixels[i]);
    }
  }
  std::fprintf(stderr, "[pc_gfx] fb_readback_to_rdram front=0x%x back=0x%x %ux%u ok=%d\n", front, back, width,
               height, int(ok));
  return ok ? 1 : 0;
}

uint64_t pc_gfx_presented_count(void) {
  std::lock_guard<std::mutex> lock(g_gfx_mu);
  return g_app ? g_app->presentedFrameCount() : 0;
}

uint32_t pc_gfx_display_refresh_hz(void) {
  std::lock_guard<std::mutex> lock(g_gfx_mu);
  return g_app ? g_app->detectedRefreshRate() : 0;
}

int pc_gfx_capture_png(const char* prefix, int index) {
  if (closing() || prefix == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_gfx_mu);
  if (!g_app) return -1;
  // Read before the request, so that the wait below accepts only a picture newer than this and not
  // one captured earlier.
  const uint64_t after = g_app->presentedCaptureSeq();
  g_app->requestPresentedCapture();
  g_app->updateScreen();
  check_renderer_failed_locked();
  // A lost device presents nothing more, so this returns at once and spares the five-second wait.
  if (g_gfx_failed.load() != 0) return -1;
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  if (!g_app->waitPresentedCapture(after, pixels, w, h, 5000)) {
    std::fprintf(stderr, "[pc_gfx] capture: no presented picture within 5 s\n");
    return -1;
  }
  // B8G8R8A8 to RGB; the window is opaque.
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < size_t(w) * h; i++) {
    rgb[3 * i + 0] = pixels[4 * i + 2];
    rgb[3 * i + 1] = pixels[4 * i + 1];
    rgb[3 * i + 2] = pixels[4 * i + 0];
  }
  char path[4096];
  // Prefix "shot" and index 7 give shot_007.png.
  std::snprintf(path, sizeof(path), "%s_%03d.png", prefix, index);
  const int written = stbi_write_png(path, int(w), int(h), 3, rgb.data(), int(w * 3));
  std::fprintf(stderr, "[pc_gfx] capture: %s %ux%u ok=%d\n", path, w, h, written != 0);
  return written != 0 ? 0 : -1;
}

std::mutex& pc_gfx_bridge_lock() { return g_gfx_mu; }

// The entry points the game's own code calls (weakly, with C linkage). They
// are weak here too, so that a test of the game's code may bring its own.
__attribute__((weak)) void pc_gfx_set_game_refresh_rate(uint32_t hz) { pc_gfx_bridge_refresh_rate(hz); }

// The lock keeps the tag from changing in the middle of a list, since pc_gfx_submit_dl holds it
// for the whole walk. The same goes for the three functions below; none of them needs g_app to
// exist.
__attribute__((weak)) void pc_gfx_tag_matrix(uint32_t address, uint32_t id) {
  std::lock_guard<std::mutex> lock(pc_gfx_bridge_lock());
  Tessel::GBI_KQOSTRA::setMatrixTag(address, id);
}

__attribute__((weak)) uint32_t pc_gfx_set_camera_segment(uint32_t segment, const float view[16],
                                                         const float proj[16]) {
  std::lock_guard<std::mutex> lock(pc_gfx_bridge_lock());
  return Tessel::GBI_KQOSTRA::setCameraSegment(segment, view, proj);
}

__attribute__((weak)) void pc_gfx_tag_matrix_split(uint32_t address, uint32_t id, uint32_t split_id,
                                                  const float matrix[16], int flag) {
  std::lock_guard<std::mutex> lock(pc_gfx_bridge_lock());
  Tessel::GBI_KQOSTRA::setMatrixSplit(address, id, split_id, matrix, flag != 0);
}

__attribute__((weak)) void pc_gfx_tag_texrect_stretch(uint32_t address, int flag) {
  std::lock_guard<std::mutex> lock(pc_gfx_bridge_lock());
  Tessel::GBI_KQOSTRA::setTexRectStretch(address, flag != 0);
}
