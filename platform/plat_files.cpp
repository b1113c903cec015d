#include "plat_files.h"

#include "plat_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FILE* plat_open_regular_for_read(const std::string& path, bool* not_regular) {
  if (not_regular) *not_regular = false;
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; regular files ignore the flag, which is cleared anyway.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    plat_set_last_error(static_cast<unsigned long>(errno));
    return nullptr;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (not_regular) *not_regular = true;
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}
