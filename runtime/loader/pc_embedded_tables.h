// The built-in tables of the game image this program was built against: its
// sections with their ROM offsets, the names of its functions, and the typed
// layout that says how wide each field of its data sections is. They are
// generated at build time; a build without a game image has empty tables and
// pc_embedded_blob_len == 0.
#pragma once
#include <cstdint>

enum PcSectionKind : uint8_t {
  PC_SECTION_CODE = 0,
  PC_SECTION_DATA = 1,
  PC_SECTION_ZERO = 2,
};

enum : int { PC_EMBEDDED_SECTION_NAME_SIZE = 35 };

struct PcEmbeddedSection {
  uint32_t guest_addr;
  uint32_t size;
  uint32_t rom_offset;  // unused for zero-initialised sections
  uint8_t kind;         // PcSectionKind
  char name[PC_EMBEDDED_SECTION_NAME_SIZE];
};
static_assert(sizeof(PcEmbeddedSection) == 48);

// Sorted by guest address; one address may carry several names and one name
// several addresses.
struct PcEmbeddedFn {
  uint32_t guest_addr;
  uint32_t zero;
  const char* name;
};
static_assert(sizeof(PcEmbeddedFn) == 16);

// Sorted by address; the rows tile each data section exactly, and each length
// is a multiple of its width (1, 2, 4 or 8 bytes).
struct PcDataLayoutRow {
  uint32_t guest_addr;
  uint32_t length;
  uint8_t width;
  uint8_t zero[3];
};
static_assert(sizeof(PcDataLayoutRow) == 12);

extern const PcEmbeddedSection pc_embedded_sections[];
extern const uint32_t pc_embedded_sections_count;
extern const PcEmbeddedFn pc_embedded_fns[];
extern const uint32_t pc_embedded_fns_count;
extern const PcDataLayoutRow g_pc_data_layout[];
extern const uint32_t g_pc_data_layout_count;
// SHA-256 of the game image, 64 lowercase hexadecimal characters (empty
// without tables), and that image's length in bytes.
extern const char pc_embedded_elf_sha256[65];
extern const uint32_t pc_embedded_blob_len;
