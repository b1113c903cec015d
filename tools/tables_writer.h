// The three built-in tables of a game image (sections, function names, typed
// data layout) with the image's digest and length, checked and written out as
// the C++ source a build compiles in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TableSection {
  std::string name;  // at most 34 characters
  uint32_t guest_addr = 0;
  uint32_t size = 0;
  uint32_t rom_offset = 0;
  uint8_t kind = 0;  // 0 code, 1 data, 2 zero-initialised
};

struct TableFn {
  uint32_t guest_addr = 0;
  std::string name;
};

struct TableLayoutRow {
  uint32_t guest_addr = 0;
  uint32_t length = 0;
  uint8_t width = 1;
};

struct EmbeddedTables {
  std::vector<TableSection> sections;
  std::vector<TableFn> fns;
  std::vector<TableLayoutRow> layout;
  std::string sha256;     // 64 lowercase hexadecimal characters
  uint32_t blob_len = 0;  // 0: no tables
};

// The contract the loader relies on: section names fit, functions and layout
// rows sorted by address, widths 1/2/4/8 with lengths a multiple of them, and
// the layout tiling every data section without gap or overlap (and nothing
// outside them). False with the first broken rule.
bool tables_validate(const EmbeddedTables& tables, std::string* error);
// The C++ source defining the tables declared in pc_embedded_tables.h.
std::string tables_to_cpp(const EmbeddedTables& tables, const std::string& origin);
bool write_text_file(const std::string& path, const std::string& text, std::string* error);
