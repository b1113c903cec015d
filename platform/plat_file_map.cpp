#include "plat_file_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plat_memory.h"

PlatFileMapStep plat_file_map_readonly(const std::string& path, PlatFileMapping* out) {
  *out = PlatFileMapping{};
  // Non-blocking, so that a named pipe in place of a file cannot hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    plat_set_last_error(static_cast<unsigned long>(errno));
    return PlatFileMapOpen;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    plat_set_last_error(static_cast<unsigned long>(errno));
    ::close(fd);
    return PlatFileMapSize;
  }
  // Only regular files of at least one byte can be mapped whole.
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
    plat_set_last_error(S_ISREG(st.st_mode) ? EINVAL : ENODEV);
    ::close(fd);
    return PlatFileMapCreate;
  }
  void* view = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) {
    plat_set_last_error(static_cast<unsigned long>(errno));
    ::close(fd);
    return PlatFileMapView;
  }
  out->data = static_cast<const uint8_t*>(view);
  out->size = int64_t(st.st_size);
  out->handle = fd;
  return PlatFileMapOk;
}

void plat_file_unmap(PlatFileMapping* mapping) {
  if (mapping->data) ::munmap(const_cast<uint8_t*>(mapping->data), size_t(mapping->size));
  if (mapping->handle >= 0) ::close(mapping->handle);
  *mapping = PlatFileMapping{};
}
