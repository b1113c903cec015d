/*
 * Reads the program's symbol table on the first request and hands out the kept result, with the
 * image range, from then on.
 */
#include "pc_loader_hostsyms.h"

#include <cstdio>

#include "pc_config.h"
#include "pc_loader.h"

uint64_t g_host_img_lo = 0;
uint64_t g_host_img_hi = 0;

namespace {

PlatSymbolTable g_host_syms;
bool g_host_syms_read = false;

}  // namespace

const PlatSymbol* read_host_syms(uint32_t* count) {
  if (!g_host_syms_read) {
    // Set before the read, so a failed read is not repeated on later calls.
    g_host_syms_read = true;
    char why[160] = "";
    if (!plat_symbols_read(&g_host_syms, why, sizeof why)) {
      if (pc_verbose()) {
        std::fprintf(stderr, "[pc_loader] PE COFF symtab absent (symoff=%u nsyms=%u) — stripped exe? fnptr join impossible\n",
                     0u, 0u);
        std::fprintf(stderr, "[pc_loader] host symbols: %s\n", why);
      }
    } else if (pc_verbose()) {
      std::fprintf(stderr, "[pc_loader] host COFF symtab: %u external symbols (imagebase=0x%llx)\n",
                   unsigned(g_host_syms.count), (unsigned long long)g_host_syms.image_lo);
    }
    g_host_img_lo = g_host_syms.image_lo;
    g_host_img_hi = g_host_syms.image_hi;
  }
  *count = uint32_t(g_host_syms.count);
  // With no symbols the pointer is null and the count 0; a join returns on that count before it
  // uses the pointer.
  return g_host_syms.count ? g_host_syms.symbols : nullptr;
}

PcHostSymbols pc_loader_host_symbols(void) {
  uint32_t count = 0;
  // This call must come first: it fills the image range returned below.
  const PlatSymbol* symbols = read_host_syms(&count);
  return {symbols, count, g_host_img_lo, g_host_img_hi};
}
