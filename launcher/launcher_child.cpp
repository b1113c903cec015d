/*
 * Starts the game as a child process with an edited environment and a fresh log, and turns its end
 * into a status line. launcher_play saves the settings and spawns the game; the ChildProcess it
 * fills then goes to launcher_poll_child once per frame. The running flag is the state they share:
 * set after a successful spawn, cleared when an end is seen or the process is released.
 */
#include "launcher_child.h"

#include "plat_memory.h"

#include <cstdint>

const char* const kGameLogName = "pcport_stderr.log";
const char* const kGameDisplayName = "PC Port";

namespace {

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds ASCII letters by hand, so the result does not depend on the locale; other bytes must
    // match exactly.
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string join_path(const std::string& folder, const char* name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::vector<std::string> child_environment(const std::vector<std::string>& inherited, const EnvPairs& set_variables,
                                           const std::vector<std::string>& removed_variables) {
  std::vector<std::string> out;
  for (const std::string& entry : inherited) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) {  // no name to compare: kept whole
      out.push_back(entry);
      continue;
    }
    std::string name = entry.substr(0, eq);
    bool drop = false;
    for (const std::string& r : removed_variables) drop = drop || equal_ignoring_case(name, r);
    // Inherited entries for the set names go too, so the pairs appended below do not end up beside
    // an older value. With PATH=/a inherited and PATH set to /b, the result holds PATH=/b alone.
    for (const auto& s : set_variables) drop = drop || equal_ignoring_case(name, s.first);
    if (!drop) out.push_back(entry);
  }
  for (const auto& s : set_variables) out.push_back(s.first + "=" + s.second);
  return out;
}

bool spawn_process(const std::string& name, const std::string& exe, const std::string& folder,
                   const std::vector<std::string>& arguments, const EnvPairs& set_variables,
                   const std::vector<std::string>& removed_variables, const std::string& log, ChildProcess* child,
                   std::string* error) {
  child->name = name;
  child->log_path = log;
  int null_out = plat_open_null_output();  // a failure only sends stdout to the log as well
  unsigned long code = 0;
  // The log is opened before the spawn because the child needs its descriptor. If this fails
  // nothing is started, and the null output has to be closed on the way out.
  int log_fd = plat_create_truncated(log, &code);
  if (log_fd < 0) {
    plat_close_handle(null_out);
    *error = "Failed to open log file: " + log;
    return false;
  }
  PlatSpawnRequest request;
  request.exe = exe;
  request.args = arguments;
  request.env = child_environment(plat_environment(), set_variables, removed_variables);
  request.cwd = folder;
  request.stdout_fd = null_out >= 0 ? null_out : log_fd;
  request.stderr_fd = log_fd;
  bool started = plat_spawn(request, &child->process, &code);
  // The child holds its own copies of the streams.
  plat_close_handle(null_out);
  plat_close_handle(log_fd);
  // Both descriptors are already closed here, so success and failure leave none open in the
  // launcher.
  if (!started) {
    *error = "posix_spawn failed (error " + std::to_string(code) + ": " + plat_error_text(code) + ") for " + exe;
    return false;
  }
  child->running = true;
  return true;
}

std::vector<std::string> game_arguments(const std::string& rom_path) {
  // The path shares one list element with its option, so spaces in it need no quoting here.
  return {"--interactive", "--seconds=0", "--rom=" + rom_path};
}

bool launcher_play(LauncherConfig* config, const GameBinary& game, ChildProcess* child, LaunchStatus* status) {
  // Saved before the start, so the settings are kept even when the game cannot be started. The
  // result of the save is ignored: a failed write does not stop the launch.
  config->last_mode = "pc_port";
  save_config(*config);
  std::string error;
  // SDL 3 reads SDL_VIDEO_DRIVER; SDL_VIDEODRIVER is the older spelling. The
  // game chooses its own video driver either way.
  bool started = spawn_process(kGameDisplayName, game.exe, game.folder, game_arguments(config->rom_path), {},
                               {"SDL_VIDEODRIVER", "SDL_VIDEO_DRIVER"}, join_path(game.folder, kGameLogName), child,
                               &error);
  if (!started) {
    status->text = error;
    status->error = true;
    return false;
  }
  // The child is released before true is returned, because the launcher is about to end and will
  // not poll it again.
  if (config->close_on_launch) {
    launcher_release_child(child);
    return true;
  }
  status->text = "Running " + child->name + "...";
  status->error = false;
  // False covers both a failed start and a game running beside the open launcher; status->error
  // and child->running tell them apart.
  return false;
}

void launcher_poll_child(ChildProcess* child, LaunchStatus* status) {
  if (!child->running) return;
  PlatExit end = plat_process_poll(&child->process);
  if (end.kind == PlatExitKind::Running) return;
  // Cleared before the report, so each end is reported once and later frames return at the first
  // check.
  child->running = false;
  if (end.kind == PlatExitKind::Signalled) {
    status->text = child->name + " was ended by signal " + std::to_string(end.code) + " (" +
                   plat_signal_text(end.code) + ") (see " + child->log_path + ")";
    status->error = true;
  } else if (end.code == 0) {
    status->text = child->name + " exited cleanly.";
    status->error = false;
  } else {
    // A nonzero exit names the log, since the child's standard error went there.
    status->text = child->name + " exited with code " + std::to_string(int32_t(end.code)) + " (see " +
                   child->log_path + ")";
    status->error = true;
  }
}

void launcher_release_child(ChildProcess* child) {
  plat_process_release(&child->process);
  child->running = false;
}
