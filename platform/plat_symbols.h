// The running program's own function symbols, read from its executable file,
// so that game function names can be bound to the host functions standing in
// for them.
#pragma once
#include <cstddef>
#include <cstdint>

struct PlatSymbol {
  const char* name;  // owned by the table
  uint64_t address;  // address in the running image
};

struct PlatSymbolTable {
  PlatSymbol* symbols = nullptr;  // sorted by name, byte-wise
  size_t count = 0;
  uint64_t image_lo = 0;          // [image_lo, image_hi): the program image
  uint64_t image_hi = 0;
  char* strings = nullptr;        // backing store of the names
};

// External (global) defined function symbols with a non-empty name.
// Returns false when the executable cannot be read or has no symbol table
// (stripped); `why` then says which, and the table is empty.
bool plat_symbols_read(PlatSymbolTable* out, char* why, size_t why_size);
void plat_symbols_free(PlatSymbolTable* table);
// The image range of the running program, without the symbol table.
void plat_image_range(uint64_t* lo, uint64_t* hi);
