#include "plat_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace {

constexpr int kMaxLinks = 40;
constexpr int kMaxNameTries = 100;

std::atomic<unsigned> g_temp_counter{0};

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

// Creates a temporary file beside `target` whose name holds this process and
// a per-process count, so no other write uses it at the same time.
int create_temp(const std::string& target, std::string* name) {
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    *name = target + ".tmp." + std::to_string(getpid()) + "." + std::to_string(g_temp_counter.fetch_add(1));
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool write_all(int fd, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t n = write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= size_t(n);
  }
  return true;
}

}  // namespace

PlatOpen plat_open_regular(const char* path, std::FILE** out) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return PlatOpen::kCannotOpen;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return PlatOpen::kNotRegular;
  }
  // Reads of a regular file never wait anyway; plain blocking reads from here.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "rb");
  if (!f) {
    const int err = errno;
    close(fd);
    errno = err;
    return PlatOpen::kCannotOpen;
  }
  *out = f;
  return PlatOpen::kOk;
}

std::string plat_resolve_links(const std::string& path) {
  std::string at = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st{};
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = readlink(at.c_str(), link.data(), link.size());
    if (n <= 0 || size_t(n) >= link.size()) break;
    link.resize(size_t(n));
    at = link[0] == '/' ? link : folder_of(at) + link;
  }
  return at;
}

PlatReplaceResult plat_replace_file_contents(const std::string& path, const void* bytes, size_t length) {
  PlatReplaceResult r;
  const std::string target = plat_resolve_links(path);
  const int fd = create_temp(target, &r.temp_path);
  if (fd < 0) {
    r.stage = PlatReplaceStage::kOpen;
    r.error = errno;
    return r;
  }
  bool written = write_all(fd, bytes, length);
  int err = written ? 0 : errno;
  if (close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    // A partly written file must never replace a good one.
    unlink(r.temp_path.c_str());
    r.stage = PlatReplaceStage::kWrite;
    r.error = err ? err : EIO;
    return r;
  }
  if (std::rename(r.temp_path.c_str(), target.c_str()) != 0) {
    r.stage = PlatReplaceStage::kReplace;
    r.error = errno;
    unlink(r.temp_path.c_str());
  }
  return r;
}
