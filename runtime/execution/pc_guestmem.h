// Guest memory mirror: every guest address the game uses is the host address
// of the same byte, so guest pointers are dereferenced directly.
//   KUSEG [0x40000000, 0x48000000)  private: game image, its data, RSP DMEM/IMEM
//   KSEG0 [0x80000000, 0xA0000000)  view of one 512 MiB shared section (RDRAM at 0,
//   KSEG1 [0xA0000000, 0xC0000000)  device registers at their physical offsets)
//   low   [0x00010000, 0x10000000)  optional third view of the same physical bytes
// KUSEG is not an alias of RDRAM.
//
// Byte order, one rule on both sides of the game-renderer seam:
// - Every value in guest memory is in host byte order at its own address: a
//   16-bit field at a is read as the halfword at a, a byte at a as the byte
//   at a. No reader adds XOR 2 or XOR 3 to an address.
// - Image data that the RDP reads or writes (texels and their sources,
//   palettes, colour and depth framebuffers) is a byte stream in the
//   console's order: a 16-bit texel or pixel most significant byte first,
//   an RGBA32 one as R, G, B, A. It is copied as it lies by TMEM loads,
//   framebuffer write-back and read-back, RAM uploads of what the CPU wrote,
//   and texel uploads; whoever computes such a value stores its high byte
//   first, and whoever reads one reads it that way.
// - Two 16-bit values share one 32-bit word only where the writer defines a
//   word: display-list command words, move-word values and fixed-point
//   matrices. The whole word is then in host order, its first value in the
//   upper half.
// - 16-bit PCM samples from the cartridge are values, not image data: the
//   ranges a registered sample directory names are brought to host order
//   once, when the directory is registered.
// Converting framebuffer words or texels "into host order" breaks the
// renderer's copies, which take them as they lie.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  PC_KUSEG_BASE = 0x40000000u,
  PC_KUSEG_SIZE = 0x08000000u,
  PC_KUSEG_GUARD_BASE = 0x48000000u,  // reserved without access up to PC_KUSEG_GUARD_END
  PC_KUSEG_GUARD_END = 0x7FFE0000u,
  PC_KSEG0_BASE = 0x80000000u,
  PC_KSEG1_BASE = 0xA0000000u,
  PC_KSEG_SIZE = 0x20000000u,  // each KSEG window, and the shared section
  PC_KSEG_END = 0xC0000000u,
  PC_LOW_VIEW_BASE = 0x00010000u,  // physical addresses below this have no low alias
  PC_LOW_VIEW_END = 0x10000000u,

  PC_DMEM_BASE = 0x44000000u,
  PC_IMEM_BASE = 0x44100000u,
  PC_RSP_MEM_SIZE = 0x1000u,  // each of DMEM and IMEM

  PC_RDRAM_SIZE = 0x00800000u,

  // Physical bases of the device registers (add PC_KSEG0_BASE or PC_KSEG1_BASE).
  PC_PHYS_SP_BASE = 0x04040000u,
  PC_PHYS_DP_BASE = 0x04100000u,
  PC_PHYS_MI_BASE = 0x04300000u,
  PC_PHYS_VI_BASE = 0x04400000u,
  PC_PHYS_AI_BASE = 0x04500000u,
  PC_PHYS_PI_BASE = 0x04600000u,
  PC_PHYS_SI_BASE = 0x04800000u,
  PC_PHYS_PIF_RAM = 0x1FC007C0u,
};

// Swap kinds of pc_load_segment.
enum : int {
  PC_SWAP_NONE = 0,
  PC_SWAP_WORD32 = 1,  // reverse the bytes of each whole 32-bit word
  PC_SWAP_HALF16 = 2,  // reverse the bytes of each whole 16-bit halfword
};

// The KSEG0 address of the same physical byte as `a` (any window).
inline uint32_t kseg0_alias(uint32_t a) { return (a & 0x1FFFFFFFu) | 0x80000000u; }

// The host pointer of a guest address (identity: guest memory sits at its own addresses).
template <class T>
inline T* guest_ptr(uint32_t addr) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(addr));
}

// Installs the windows and reserves the guest stack pool. 0 on success (also
// when already installed), -1 on failure; a failure leaves what was mapped.
int pc_guestmem_init(void);

// Copies `length` bytes of a file at `file_offset` to the KSEG0 alias of
// `guest_addr`, converting by `swap_kind` (a tail shorter than the unit is
// copied unchanged). 0, or -1 with a line on stderr.
int pc_load_segment(const char* path, uint64_t file_offset, uint32_t guest_addr, size_t length, int swap_kind);
