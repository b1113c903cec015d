/*
 * Maps a file through the plat_ calls and turns the step that failed into a printed line, dropping
 * any earlier mapping first so that one object can be opened repeatedly.
 */
#include "tessel_mapped_file.h"

#include <cstdio>

#include "plat_memory.h"

namespace Tessel {

MappedFile::MappedFile(const std::string& path) { open(path); }

MappedFile::~MappedFile() { plat_file_unmap(&mapping); }

bool MappedFile::open(const std::string& path) {
  plat_file_unmap(&mapping);
  const PlatFileMapStep step = plat_file_map_readonly(path, &mapping);
  // Fetched straight after the mapping call, before printing can change the system's last error.
  const unsigned long error = plat_last_error();
  switch (step) {
    case PlatFileMapOk: return true;
    case PlatFileMapOpen: std::fprintf(stderr, "CreateFileW for %s failed with error %lu.\n", path.c_str(), error); break;
    case PlatFileMapSize: std::fprintf(stderr, "GetFileSizeEx failed with error %lu.\n", error); break;
    case PlatFileMapCreate: std::fprintf(stderr, "CreateFileMappingW failed with error %lu.\n", error); break;
    case PlatFileMapView: std::fprintf(stderr, "MapViewOfFile failed with error %lu.\n", error); break;
  }
  std::fflush(stderr);
  return false;
}

}  // namespace Tessel
