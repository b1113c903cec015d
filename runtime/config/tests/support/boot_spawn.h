// Runs a program as a child process and captures what it prints and how it
// ended. The child gets this process's environment without any QAVO_/PC_BOOT_
// variable (but for QAVO_TESSEL_LAZY_SHADERS, which changes only when the
// renderer builds its shaders), plus the ones given.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace boot_test {

struct ChildResult {
  int status = -1;      // exit status, or -1 when it did not exit normally
  int signal = 0;       // the ending signal, if any
  std::string out;      // standard output
  std::string err;      // standard error
};

inline ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env = {},
                             const std::string& cwd = "") {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    const bool kept = kv.rfind("QAVO_TESSEL_LAZY_SHADERS=", 0) == 0;
    if (!kept && (kv.rfind("QAVO_", 0) == 0 || kv.rfind("PC_BOOT_", 0) == 0)) continue;
    std::string key = kv.substr(0, kv.find('='));
    if (env.count(key)) continue;
    env_text.push_back(kv);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  ChildResult r;
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    r.err = std::string("spawn failed: ") + std::strerror(rc);
    return r;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  return r;
}

// A fresh empty folder under the system's temporary folder.
inline std::filesystem::path make_temp_dir(const char* tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string("dov-") + tag + "-XXXXXX")).string();
  char* made = mkdtemp(tmpl.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

inline std::string read_text(const std::filesystem::path& p) {
  std::string s;
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

struct TimedResult {
  int status = -1;  // exit status, or -1
  int signal = 0;   // the ending signal, if any
  bool timed_out = false;
  std::string out, err;
};

// Runs a program with the environment run_child gives it and its output in
// "stdout.txt" and "stderr.txt" of `folder`, calls `meanwhile` (when given,
// with the child and its output file) until it returns true, and waits at
// most `limit` for the end; a child still running then is killed and the
// result marked.
inline TimedResult run_child_timed(const std::string& program, std::vector<std::string> args,
                                   const std::map<std::string, std::string>& env,
                                   const std::filesystem::path& folder, std::chrono::seconds limit,
                                   const std::function<bool(pid_t, const std::filesystem::path&)>& meanwhile = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const bool kept = kv.rfind("QAVO_TESSEL_LAZY_SHADERS=", 0) == 0;
    if (!kept && (kv.rfind("QAVO_", 0) == 0 || kv.rfind("PC_BOOT_", 0) == 0)) continue;
    if (env.count(kv.substr(0, kv.find('=')))) continue;
    env_text.push_back(kv);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::filesystem::path out = folder / "stdout.txt", err = folder / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  TimedResult r;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    r.err = std::string("spawn failed: ") + std::strerror(spawned);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool waiting = bool(meanwhile);
  int ws = 0;
  for (;;) {
    if (waitpid(pid, &ws, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      break;
    }
    if (waiting && meanwhile(pid, out)) waiting = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

}  // namespace boot_test
