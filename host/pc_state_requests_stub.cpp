// Save and load requests before the snapshot and full-state code exist:
// requests are checked as far as the file itself can tell (missing or of
// an unknown format), and nothing is ever queued.
#include "pc_interactive.h"
#include "pc_state_requests_stub.h"
#include "plat_files.h"

#include <cerrno>
#include <string>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Save and load of either kind are not in this build yet.
constexpr const char* kNotBuilt = "not supported by this build";

std::mutex g_hooks_mu;
PcSavestateHooks g_hooks{};

// "Save failed: ..." for a user path, "Save Slot 3 failed: ..." for a slot.
void report_failure(const char* what, int32_t slot, const char* reason) {
  char text[256];
  if (slot < 0) std::snprintf(text, sizeof text, "%s failed: %s", what, reason);
  else std::snprintf(text, sizeof text, "%s Slot %d failed: %s", what, slot, reason);
  std::fprintf(stderr, "[pc_savestate] ERROR: %s\n", text);
}

}  // namespace

extern "C" void pc_savestate_register_hooks(const PcSavestateHooks* hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks = hooks ? *hooks : PcSavestateHooks{};
}

PcSavestateHooks pc_savestate_registered_hooks(void) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_hooks;
}

extern "C" void pc_state_request_save(const char* path, int32_t slot) {
  if (!path || !*path) return;
  report_failure("Save", slot, kNotBuilt);
}

extern "C" void pc_state_request_load(const char* path, int32_t slot) {
  if (!path || !*path) return;
  // A state file is the user's: a FIFO or device is refused before it is
  // read (opening one would hold up the run), as is one past any state's size.
  FILE* f = nullptr;
  const PlatOpen opened = plat_open_regular(path, kPlatStateFileMaxBytes, &f);
  if (opened != PlatOpen::kOk) {
    const int error = errno;
    if (opened == PlatOpen::kCannotOpen && error == ENOENT) {
      report_failure("Load", slot, "not found");
    } else {
      report_failure("Load", slot, plat_open_failure_text(opened, kPlatStateFileMaxBytes, error).c_str());
    }
    return;
  }
  char magic[8] = {};
  const size_t got = std::fread(magic, 1, sizeof magic, f);
  std::fclose(f);
  const bool world = got == 8 && std::memcmp(magic, "QVWORLD1", 8) == 0;
  const bool machine = got == 8 && std::memcmp(magic, "QVPCSTAT", 8) == 0;
  report_failure("Load", slot, (world || machine) ? kNotBuilt : "unrecognized save format");
}

extern "C" int pc_state_request_pending(void) { return 0; }
extern "C" void pc_state_service_pending(void) {}
extern "C" int pc_worldsnap_prepare_boot_jump(int32_t* current_level) { return 0; }
extern "C" int pc_worldsnap_is_hydrating(void) { return 0; }
