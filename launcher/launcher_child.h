// Starting the game as a child process and watching it once per frame,
// without ever waiting for it or ending it.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "launcher_config.h"
#include "launcher_game_binary.h"
#include "plat_process.h"

extern const char* const kGameLogName;      // "pcport_stderr.log"
extern const char* const kGameDisplayName;  // "PC Port"

struct ChildProcess {
  bool running = false;   // started and not yet seen to end
  std::string name;       // display name in messages
  std::string log_path;   // the log file, for messages
  PlatProcess process;    // held while running
};

// The line under the window's controls; `error` picks its colour.
struct LaunchStatus {
  std::string text;
  bool error = false;
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The child's environment: the inherited entries in their order less those
// whose name equals (ignoring ASCII case) a removed name or a set name, then
// the set pairs. Entries without a name are kept whole.
std::vector<std::string> child_environment(const std::vector<std::string>& inherited, const EnvPairs& set_variables,
                                           const std::vector<std::string>& removed_variables);

// Starts exe in folder with the arguments, the launcher's environment edited
// as above, the launcher's standard input, standard output to the null device
// (the log when that cannot be opened) and standard error to `log`, which is
// created anew. False with a message in *error when nothing was started.
bool spawn_process(const std::string& name, const std::string& exe, const std::string& folder,
                   const std::vector<std::string>& arguments, const EnvPairs& set_variables,
                   const std::vector<std::string>& removed_variables, const std::string& log, ChildProcess* child,
                   std::string* error);

// The arguments the game is started with for a ROM path.
std::vector<std::string> game_arguments(const std::string& rom_path);
// The Play button: remembers the mode, starts the game and reports. Returns
// true when the launcher should end after this frame (started, with closing
// on launch); the game then keeps running on its own.
bool launcher_play(LauncherConfig* config, const GameBinary& game, ChildProcess* child, LaunchStatus* status);
// Once per frame: when the running child has ended, reports how.
void launcher_poll_child(ChildProcess* child, LaunchStatus* status);
// Lets go of a running child at the launcher's end; the game keeps running.
void launcher_release_child(ChildProcess* child);
