#include "plat_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxLinks = 40;
constexpr int kMaxNameTries = 100;

std::atomic<unsigned> g_temp_counter{0};

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

constexpr char kTempMark[] = ".tmp.";

// Creates a temporary file beside `target` whose name holds this process and
// a per-process count, so no other write uses it at the same time.
int create_temp(const std::string& target, std::string* name) {
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    *name = target + kTempMark + std::to_string(getpid()) + "." + std::to_string(g_temp_counter.fetch_add(1));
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

bool all_digits(const char* begin, const char* end) {
  if (begin == end) return false;
  for (const char* p = begin; p != end; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// The writer's process id when `name` is "<file>.tmp.<pid>.<count>", else 0.
long temp_writer(const char* name) {
  const char* mark = nullptr;
  for (const char* p = std::strstr(name, kTempMark); p; p = std::strstr(p + 1, kTempMark)) mark = p;
  if (!mark || mark == name) return 0;
  const char* pid = mark + sizeof kTempMark - 1;
  const char* dot = std::strchr(pid, '.');
  if (!dot || !all_digits(pid, dot) || !all_digits(dot + 1, dot + std::strlen(dot))) return 0;
  if (dot - pid > 9) return 0;
  return std::strtol(pid, nullptr, 10);
}

bool process_gone(long pid) { return pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// Temporaries whose writer was killed before its rename are never renamed
// or removed by it; the next write into that folder removes them.
void remove_stale_temporaries(const std::string& folder) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (!process_gone(temp_writer(entry->d_name))) continue;
    const std::string path = folder + entry->d_name;
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  closedir(dir);
}

}  // namespace

PlatOpen plat_open_regular(const char* path, uint64_t max_bytes, std::FILE** out, uint64_t* size) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return PlatOpen::kCannotOpen;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return PlatOpen::kNotRegular;
  }
  if (size) *size = uint64_t(st.st_size);
  if (uint64_t(st.st_size) > max_bytes) {
    close(fd);
    return PlatOpen::kTooLarge;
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

PlatOpen plat_read_regular(const char* path, uint64_t max_bytes, std::string* out) {
  out->clear();
  std::FILE* f = nullptr;
  uint64_t size = 0;
  const PlatOpen opened = plat_open_regular(path, max_bytes, &f, &size);
  if (opened != PlatOpen::kOk) return opened;
  // The size is a hint (the file may change while read); the limit holds
  // whatever happens.
  out->resize(size_t(size));
  const size_t got = std::fread(out->data(), 1, out->size(), f);
  out->resize(got);
  // A file that grew after its size was taken is read on to its end, while
  // it stays within the limit.
  if (got == size) {
    char more[4096];
    size_t n;
    while ((n = std::fread(more, 1, sizeof more, f)) > 0) {
      if (out->size() + n > max_bytes) {
        std::fclose(f);
        out->clear();
        return PlatOpen::kTooLarge;
      }
      out->append(more, n);
    }
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) {
    out->clear();
    errno = err ? err : EIO;
    return PlatOpen::kCannotOpen;
  }
  return PlatOpen::kOk;
}

std::string plat_open_failure_text(PlatOpen result, uint64_t max_bytes, int error) {
  switch (result) {
    case PlatOpen::kOk: return "";
    case PlatOpen::kNotRegular: return "not a regular file";
    case PlatOpen::kTooLarge: return "larger than " + std::to_string(max_bytes) + " bytes";
    case PlatOpen::kCannotOpen: break;
  }
  return std::strerror(error);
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
  remove_stale_temporaries(folder_of(target));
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
