// Starting and watching a child program without a shell: the program path and
// its arguments go to the OS as a vector, never as one command text.
#pragma once
#include <string>
#include <vector>

// A started child; `pid` is 0 when none is held.
struct PlatProcess {
  long pid = 0;
};

struct PlatSpawnRequest {
  std::string exe;                // program to run; also its first argument
  std::vector<std::string> args;  // the arguments after the program's name
  std::vector<std::string> env;   // the child's whole environment, "NAME=value" each
  std::string cwd;                // working folder; empty keeps the caller's
  int stdout_fd = -1;             // -1 passes the caller's own stream on
  int stderr_fd = -1;
};

// Starts the child; standard input is the caller's. On failure returns false
// with the OS error in *error (also kept for plat_last_error).
bool plat_spawn(const PlatSpawnRequest& request, PlatProcess* process, unsigned long* error);

enum class PlatExitKind { Running, Exited, Signalled };
struct PlatExit {
  PlatExitKind kind = PlatExitKind::Running;
  int code = 0;  // exit status, or the signal number
};

// Looks once, without waiting, whether the child has ended. When it has, the
// child is reaped and `process` no longer holds it. A child that cannot be
// looked at any more counts as exited with code 0.
PlatExit plat_process_poll(PlatProcess* process);
// Lets go of the child without waiting for it or ending it.
void plat_process_release(PlatProcess* process);

// The caller's environment, one "NAME=value" entry each, in its order.
std::vector<std::string> plat_environment();
// An output handle for the null device, or -1. Not inherited by children
// unless passed as one of their streams.
int plat_open_null_output();
// Creates or truncates `path` for writing; -1 with the OS error in *error.
// Not inherited by children unless passed as one of their streams.
int plat_create_truncated(const std::string& path, unsigned long* error);
void plat_close_handle(int handle);
// A readable name of a signal that ended a child ("Segmentation fault").
const char* plat_signal_text(int signal_number);

// Asks for an orderly end on an interrupt or termination request (SIGINT,
// SIGTERM): the first one calls `on_stop` with its number, in signal context,
// where it may only store to lock-free atomics; a second one ends the process
// as the signal does by default. Installed before any library (SDL) looks, so
// such a library leaves them to us.
void plat_stop_signals_install(void (*on_stop)(int signal_number));
// Gives both signals back their default action, for a library that turns
// them into its own quit request (SDL does so only where the action is the
// default). Those still held by our handler only.
void plat_stop_signals_release(void);
// The signal's short name ("SIGTERM"), or "signal N" for another one.
std::string plat_signal_name(int signal_number);
