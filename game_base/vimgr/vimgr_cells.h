// The video interface's contexts, mode records and registers.
#pragma once
#include <cstdint>

enum : uint32_t {
  OS_VI_CONTEXTS = 0x40047A20u,         // `vi`: two 48-byte contexts
  OS_VI_CURRENT_CELL = 0x40047A80u,     // `dlctx_head_anchor_w`: the current context (what the registers show)
  OS_VI_NEXT_CELL = 0x40047A84u,        // `dlctx_ring_cursor_pp`: the next context (what the game asked for)
  OS_VI_MODE_NTSC_LAN1 = 0x40047B00u,   // the library's default mode records (game data)
  OS_VI_MODE_PAL_LAN1 = 0x40047B50u,
  OS_VI_MODE_MPAL_LAN1 = 0x40047AB0u,

  // VI context.
  OS_VI_CTX_STATE = 0,      // u16
  OS_VI_CTX_RETRACE = 2,    // u16
  OS_VI_CTX_FRAMEBUF = 4,
  OS_VI_CTX_MODE = 8,
  OS_VI_CTX_CONTROL = 12,
  OS_VI_CTX_MQ = 16,
  OS_VI_CTX_MSG = 20,
  OS_VI_CTX_X_FACTOR = 24,  // f32
  OS_VI_CTX_X_OFFSET = 28,  // u16
  OS_VI_CTX_X_SCALE = 32,
  OS_VI_CTX_Y_FACTOR = 36,  // f32
  OS_VI_CTX_Y_OFFSET = 40,  // u16
  OS_VI_CTX_Y_SCALE = 44,
  OS_VI_CTX_BYTES = 48,

  // Context state bits.
  OS_VI_STATE_MODE_SET = 0x01,
  OS_VI_STATE_XSCALE = 0x02,
  OS_VI_STATE_YSCALE = 0x04,
  OS_VI_STATE_CONTROL = 0x08,
  OS_VI_STATE_BUFFER = 0x10,
  OS_VI_STATE_BLACK = 0x20,
  OS_VI_STATE_REPEAT_LINE = 0x40,
  OS_VI_STATE_FADE = 0x80,

  // Mode record: u8 type, then words; two field blocks of five words.
  OS_VI_MODE_CONTROL = 4,
  OS_VI_MODE_WIDTH = 8,
  OS_VI_MODE_BURST = 12,
  OS_VI_MODE_VSYNC = 16,
  OS_VI_MODE_HSYNC = 20,
  OS_VI_MODE_LEAP = 24,
  OS_VI_MODE_HSTART = 28,
  OS_VI_MODE_XSCALE = 32,
  OS_VI_MODE_VCURRENT = 36,
  OS_VI_MODE_FIELD0 = 40,  // origin, y scale, vstart, vburst, vintr
  OS_VI_MODE_FIELD_BYTES = 20,

  // Registers (KSEG1).
  OS_VI_REG_CONTROL = 0xA4400000u,
  OS_VI_REG_ORIGIN = 0xA4400004u,
  OS_VI_REG_WIDTH = 0xA4400008u,
  OS_VI_REG_INTR = 0xA440000Cu,
  OS_VI_REG_CURRENT = 0xA4400010u,
  OS_VI_REG_BURST = 0xA4400014u,
  OS_VI_REG_VSYNC = 0xA4400018u,
  OS_VI_REG_HSYNC = 0xA440001Cu,
  OS_VI_REG_LEAP = 0xA4400020u,
  OS_VI_REG_HSTART = 0xA4400024u,
  OS_VI_REG_VSTART = 0xA4400028u,
  OS_VI_REG_VBURST = 0xA440002Cu,
  OS_VI_REG_XSCALE = 0xA4400030u,
  OS_VI_REG_YSCALE = 0xA4400034u,

  PC_STATE_VIMGR_BYTES = 4642,
};
