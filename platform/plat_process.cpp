/*
 * Starts child programs with posix_spawn, polls them for their end, opens output handles for them,
 * and handles stop signals for this process. A child is known by the pid in its PlatProcess, which
 * plat_spawn sets and which polling clears once the child has ended. Stop signals reach the
 * installed callback through one atomic pointer, because the handler itself can take no context.
 */
#include "plat_process.h"

#include "plat_memory.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

// Owns the file actions of one spawn so every exit path releases them.
struct FileActions {
  posix_spawn_file_actions_t actions;
  bool ok;
  FileActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ok) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

bool plat_spawn(const PlatSpawnRequest& request, PlatProcess* process, unsigned long* error) {
  // The posix_spawn family returns its error code instead of setting errno, so the code is passed
  // in here. It goes both to the thread's last error and to the optional `error`.
  auto fail = [&](int e) {
    plat_set_last_error(static_cast<unsigned long>(e));
    if (error) *error = static_cast<unsigned long>(e);
    return false;
  };
  FileActions fa;
  if (!fa.ok) return fail(ENOMEM);
  int rc = 0;
  // The duplicate made by dup2 is not close-on-exec, so a handle opened with O_CLOEXEC reaches the
  // child as its stream while the original number closes at exec.
  if (request.stdout_fd >= 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, request.stdout_fd, STDOUT_FILENO);
  if (rc == 0 && request.stderr_fd >= 0)
    rc = posix_spawn_file_actions_adddup2(&fa.actions, request.stderr_fd, STDERR_FILENO);
  // The child changes folder before the program is started, so a relative `exe` is looked up from
  // `cwd`.
  if (rc == 0 && !request.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&fa.actions, request.cwd.c_str());
  if (rc != 0) return fail(rc);

  // Both vectors only borrow the strings of `request`, which must stay unchanged until posix_spawn
  // returns. Each list ends with the null pointer that exec expects.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.exe.c_str()));
  for (const std::string& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = posix_spawn(&pid, request.exe.c_str(), &fa.actions, nullptr, argv.data(), envp.data());
  if (rc != 0) return fail(rc);
  process->pid = pid;
  return true;
}

PlatExit plat_process_poll(PlatProcess* process) {
  PlatExit result;
  // waitpid gives 0 and negative pids a wider meaning (any child, or a process group), so an empty
  // PlatProcess must not get that far and could otherwise reap somebody else's child.
  if (process->pid <= 0) {
    result.kind = PlatExitKind::Exited;
    return result;
  }
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_t(process->pid), &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return result;  // still running
  // Once reaped, the pid may be given to a new process, so it is forgotten before the status is
  // looked at.
  process->pid = 0;
  result.kind = PlatExitKind::Exited;
  if (got < 0) return result;  // not ours to look at any more: code unknown, 0
  if (WIFSIGNALED(status)) {
    result.kind = PlatExitKind::Signalled;
    result.code = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  }
  return result;
}

void plat_process_release(PlatProcess* process) { process->pid = 0; }

std::vector<std::string> plat_environment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

int plat_open_null_output() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }

int plat_create_truncated(const std::string& path, unsigned long* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    plat_set_last_error(static_cast<unsigned long>(errno));
    if (error) *error = static_cast<unsigned long>(errno);
  }
  return fd;
}

void plat_close_handle(int handle) {
  if (handle >= 0) close(handle);
}

const char* plat_signal_text(int signal_number) {
  const char* text = strsignal(signal_number);
  return text ? text : "unknown signal";
}

namespace {

std::atomic<void (*)(int)> g_on_stop{nullptr};

// The signal may land between a failed call and the reading of its errno, so errno is put back as
// it was.
void stop_handler(int signal_number) {
  const int saved = errno;
  if (void (*on_stop)(int) = g_on_stop.load()) on_stop(signal_number);
  errno = saved;
}

}  // namespace

void plat_stop_signals_install(void (*on_stop)(int signal_number)) {
  // Stored before the handlers go in, so that the first signal already finds its callback.
  g_on_stop = on_stop;
  struct sigaction sa{};
  sa.sa_handler = stop_handler;
  sigemptyset(&sa.sa_mask);
  // The handler is taken away as it runs: a second request ends the process
  // even when the orderly end is stuck.
  sa.sa_flags = SA_RESETHAND | SA_RESTART;
  // The reset works per signal: SIGINT twice ends the process at the second, whereas SIGINT
  // followed by SIGTERM calls on_stop for both.
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void plat_stop_signals_release(void) {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction now{};
    // Leaves a signal alone when its handler is not ours: it may have fired and be back at the
    // default, or belong to a library by now.
    if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != stop_handler) continue;
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

std::string plat_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal_number);
  }
}
