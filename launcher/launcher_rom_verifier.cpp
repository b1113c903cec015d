/*
 * Runs ROM checks on a worker thread and keeps the shown result in step with the newest path.
 * set_rom_path raises generation, fills the request slot and wakes verify_worker, which publishes
 * under mutex only if generation still matches; the window reads through rom_verifier_snapshot.
 * Once the worker has started, rom_verifier_shutdown must run before the RomVerifier is destroyed,
 * because destroying a joinable std::thread terminates the program.
 */
#include "launcher_rom_verifier.h"

#include <cstring>

const char* const kRomPathLineBreakMessage = "The ROM path contains a line break and cannot be used.";

void set_rom_path(RomVerifier* v, LauncherConfig* config, const std::string& path) {
  size_t shown = path.size() < sizeof v->path_text - 1 ? path.size() : sizeof v->path_text - 1;
  std::memcpy(v->path_text, path.data(), shown);
  v->path_text[shown] = '\0';

  bool refused = has_line_break(path);
  if (!refused) {
    config->rom_path = path;
    save_config(*config);
  }
  // Raised before current is written: an older check that finishes in between sees a different
  // number and cannot overwrite the new status.
  uint64_t g = v->generation.fetch_add(1) + 1;
  {
    std::lock_guard<std::mutex> lock(v->mutex);
    v->current.path = path;
    if (refused) {
      v->current.status = RomStatus::Error;
      v->current.message = kRomPathLineBreakMessage;
    } else if (!path.empty()) {
      v->current.status = RomStatus::Verifying;
      v->current.message = "Verifying ROM (computing MD5)...";
    } else {
      v->current.status = RomStatus::None;
      v->current.message = rom_prompt();
    }
  }
  if (refused || path.empty()) return;
  {
    std::lock_guard<std::mutex> lock(v->request_mutex);
    v->has_request = true;
    v->request_path = path;
    v->request_generation = g;
  }
  v->wake.notify_one();
  if (!v->worker.joinable()) v->worker = std::thread(verify_worker, v);
}

RomCheck rom_verifier_snapshot(RomVerifier* v) {
  std::lock_guard<std::mutex> lock(v->mutex);
  return v->current;
}

void rom_verifier_shutdown(RomVerifier* v) {
  {
    std::lock_guard<std::mutex> lock(v->request_mutex);
    v->stop = true;
  }
  v->wake.notify_one();
  if (v->worker.joinable()) v->worker.join();
}

void verify_worker(RomVerifier* v) {
  for (;;) {
    std::string path;
    uint64_t g;
    {
      std::unique_lock<std::mutex> lock(v->request_mutex);
      v->wake.wait(lock, [v] { return v->stop || v->has_request; });
      if (v->stop) return;
      path = v->request_path;
      g = v->request_generation;
      v->has_request = false;
    }
    auto superseded = [v, g] {
      if (v->generation.load() != g) return true;
      std::lock_guard<std::mutex> lock(v->request_mutex);
      return v->stop;
    };
    // No lock is held here: superseded takes request_mutex itself, and the window's thread needs
    // both mutexes while a file is hashed. If path A has generation 1 and B arrives as 2, A's next
    // poll returns true and B is then taken from the slot.
    RomCheck result = v->check(path, superseded);
    {
      std::lock_guard<std::mutex> lock(v->request_mutex);
      if (v->stop) return;  // an abandoned check publishes nothing
    }
    std::lock_guard<std::mutex> lock(v->mutex);
    if (v->generation.load() == g) v->current = std::move(result);
  }
}
