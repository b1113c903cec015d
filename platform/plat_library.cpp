/*
 * Loads shared libraries and traces an address back to the file it was loaded from. The lookup
 * walks the loader's module list with a callback that tests the loadable segments and hands its
 * answer back through a ModuleSearch on the caller's stack.
 */
#include "plat_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>

#include "plat_paths.h"

bool plat_library_load(const std::string& path, std::string* why) {
  if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) return true;
  const char* reason = dlerror();
  if (why) *why = reason ? reason : "unknown loader failure";
  return false;
}

namespace {

struct ModuleSearch {
  uintptr_t address;
  bool found = false;
  bool isProgram = false;
  std::string path;
};

int visitModule(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    // Comparing the distance from lo avoids a sum that could wrap: with lo 0x1000 and size 0x200,
    // 0x11ff is inside and 0x1200 is not.
    if (search->address < lo || search->address - lo >= ph.p_memsz) continue;
    search->found = true;
    // The loader names the program itself with an empty string.
    search->isProgram = !info->dlpi_name || !info->dlpi_name[0];
    if (!search->isProgram) search->path = info->dlpi_name;
    // A non-zero return ends dl_iterate_phdr at the first match.
    return 1;
  }
  return 0;
}

}  // namespace

std::string plat_module_path(const void* address) {
  ModuleSearch search{reinterpret_cast<uintptr_t>(address)};
  dl_iterate_phdr(visitModule, &search);
  if (!search.found) return "";
  return search.isProgram ? plat_exe_path() : search.path;
}
