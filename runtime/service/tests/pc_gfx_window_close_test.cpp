// dovrun with the real renderer bridge, as a separate program: the game's
// window opens on the X display, and closing it as a user would (the window
// manager's delete request) ends the run normally.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The file is opened afresh on each call, so the polling loop sees what the child has added since.
// A file that does not exist yet gives an empty string.
std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process that owns a window (_NET_WM_PID), or 0.
long windowPid(Display* display, ::Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  // The call can succeed without delivering a value, for example when the property is absent or
  // has another type, so the data pointer and the item count are checked as well.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands out format 32 items as unsigned longs, even where a long has 64 bits, so the data
    // must not be read as a uint32_t.
    if (count == 1 && format == 32) pid = long(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// The window named `name` of process `pid`, searched depth first: other
// tests may show windows of the same name on the display.
::Window findWindow(Display* display, ::Window root, const char* name, pid_t pid) {
  char* windowName = nullptr;
  if (XFetchName(display, root, &windowName) != 0 && windowName != nullptr) {
    // The comparison is finished before XFree releases the name it reads.
    const bool match = std::string(windowName) == name && windowPid(display, root) == pid;
    XFree(windowName);
    if (match) return root;
  }
  ::Window parent = 0, rootReturn = 0, *children = nullptr;
  unsigned int count = 0;
  ::Window found = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0) {
    // The loop condition ends the search at the first match, and the child list is still freed
    // afterwards.
    for (unsigned int i = 0; i < count && found == 0; i++) found = findWindow(display, children[i], name, pid);
    if (children != nullptr) XFree(children);
  }
  return found;
}

// Asks the window to close, as a window manager does for the close button.
bool requestClose(const char* name, pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const ::Window window = findWindow(display, DefaultRootWindow(display), name, pid);
  // The window may simply not be there yet. The caller takes false as a reason to try again.
  if (window == 0) {
    XCloseDisplay(display);
    return false;
  }
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // With format 32 the payload is read from data.l: the first item names the protocol, the second
  // is the time stamp.
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window. Success here means only that the request was sent, not that the game acted on it.
  XSendEvent(display, window, False, NoEventMask, &event);
  // XSendEvent leaves the request in Xlib's output buffer, and this pushes it to the server.
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

TEST(DovrunWindow, ClosingTheGameWindowEndsTheRun) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    const char* required = std::getenv("DOV_REQUIRE_DISPLAY");
    if (required != nullptr && std::string(required) == "1") FAIL() << "no X display";
    GTEST_SKIP() << "the game window needs an X display";
  }
  const fs::path dir = fs::temp_directory_path() / ("gfx_close_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path err = dir / "stderr.txt";
  // Finishing this many frames within the 60 s limit would take more than 1.6 million a second, so
  // a normal end of the run comes from the close request and not from the frame count.
  std::vector<std::string> args = {DOVRUN_FAKEGAME, "--interactive", "--frames=100000000"};
  // This list is the child's whole environment, nothing is inherited. The home and data
  // directories point into the temporary one, so the run leaves the user's files alone.
  std::vector<std::string> env = {"DISPLAY=" + std::string(display), "XDG_DATA_HOME=" + dir.string(),
                                  "HOME=" + dir.string(), "QAVO_PC_CONFIG=off", "SDL_VIDEO_DRIVER=x11",
                                  "SDL_AUDIO_DRIVER=dummy"};
  std::vector<char*> argv, envp;
  // The pointers refer to the strings' own storage, so args and env must stay unchanged until the
  // spawn. Both arrays need the closing null.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool closeSent = false;
  int status = 0;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    const std::string text = fileText(err);
    // Both messages must be in the log before the close is tried, so that the request meets a run
    // that is armed and already ticking. If the window is not found, closeSent stays false and the
    // next round, 20 ms later, tries again.
    if (!closeSent && text.find("[pc-interactive] ARMED") != std::string::npos &&
        text.find("[tick] ") != std::string::npos) {
      closeSent = requestClose("Vellantis", pid);
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!exited) {
    // A child that outlives the deadline is killed and then reaped, so that neither a running
    // process nor a zombie is left behind.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // The log is read before its directory is removed, and the removal comes before the assertions
  // because a failing ASSERT returns at once.
  const std::string text = fileText(err);
  fs::remove_all(dir);
  ASSERT_TRUE(closeSent) << "the game window was never found\n" << text;
  ASSERT_TRUE(exited) << "the run did not end after the window was closed\n" << text;
  // The exit code has a meaning only if the process ended by itself and not by a signal.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("[pc_gfx] Tessel backend initialised"), std::string::npos) << text;
  EXPECT_NE(text.find("[pc-interactive] quit requested at vi="), std::string::npos) << text;
}

}  // namespace
