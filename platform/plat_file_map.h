// Read-only mapping of a whole file into memory.
#pragma once
#include <cstdint>
#include <string>

// The step of plat_file_map_readonly that failed.
enum PlatFileMapStep {
  PlatFileMapOk = 0,
  PlatFileMapOpen,     // the file could not be opened for reading
  PlatFileMapSize,     // its size could not be queried
  PlatFileMapCreate,   // no mapping can be made of it (an empty file)
  PlatFileMapView,     // the view could not be mapped
};

struct PlatFileMapping {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int handle = -1;
};

// Maps the existing file `path` read-only and whole. On failure returns the
// step that failed, leaves `out` closed and sets plat_last_error.
PlatFileMapStep plat_file_map_readonly(const std::string& path, PlatFileMapping* out);
// Unmaps the view and closes the file; a closed mapping is left alone.
void plat_file_unmap(PlatFileMapping* mapping);
