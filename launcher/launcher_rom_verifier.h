// The current ROM check and the one worker thread that computes it, so the
// window keeps drawing while a whole image is hashed.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "launcher_config.h"
#include "launcher_rom_check.h"

using RomCheckFunction = std::function<RomCheck(const std::string& path, const std::function<bool()>& cancelled)>;

// The refusal shown for a path that the settings file cannot hold.
extern const char* const kRomPathLineBreakMessage;

struct RomVerifier {
  std::mutex mutex;
  RomCheck current;  // guarded by mutex
  // Raised by every path change; a result of an older generation is dropped.
  std::atomic<uint64_t> generation{0};
  char path_text[1024] = {};  // the window's path field
  RomCheckFunction check = check_rom_cancellable;

  // The worker's one request slot: only the newest path waits, so a path
  // change never waits for the check it replaces.
  std::mutex request_mutex;
  std::condition_variable wake;
  bool has_request = false;  // guarded by request_mutex, as are the next three
  bool stop = false;
  std::string request_path;
  uint64_t request_generation = 0;
  std::thread worker;
};

// Called on the window's thread whenever the ROM path changes: fills the
// path field, remembers the path in the settings (saving them), marks the
// check as running (or shows the prompt for an empty path) and hands the
// path to the worker. Returns at once. A path holding a line break is
// refused: it is shown with an error and neither remembered nor checked.
void set_rom_path(RomVerifier* verifier, LauncherConfig* config, const std::string& path);
// A copy of the current check.
RomCheck rom_verifier_snapshot(RomVerifier* verifier);
// Stops the worker, abandoning a running check, and waits for it to end.
void rom_verifier_shutdown(RomVerifier* verifier);
// The worker's body: checks requested paths one at a time and publishes a
// result only while its generation is still the current one.
void verify_worker(RomVerifier* verifier);
