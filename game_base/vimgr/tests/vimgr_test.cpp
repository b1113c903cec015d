// The video interface: register values after swaps for a table of
// test-supplied mode records, the context rules, and retrace messages every
// n-th field from the real device service in fiber mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game_console.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_vtime.h"
#include "vimgr.h"

namespace {

// One mode record and the guest address it goes to. Only field 0 has values; put_mode leaves field
// 1 zero, so the register checks hold while the current line register reads even.
struct Mode {
  uint32_t address;
  uint32_t control, width, burst, vsync, hsync, leap, hstart, xscale;
  uint32_t origin, yscale, vstart, vburst, vintr;  // field 0
};

void put_mode(const Mode& m) {
  // In the record's order, word k at byte 4k: control at 4, the field 0 origin at index 10, byte
  // 40. Index 0 covers the type and index 9 the current line, both left zero.
  const uint32_t words[] = {0,        m.control, m.width,  m.burst,  m.vsync,  m.hsync,  m.leap,
                            m.hstart, m.xscale,  0,        m.origin, m.yscale, m.vstart, m.vburst, m.vintr};
  std::memset(guest_ptr<void>(m.address), 0, 80);
  std::memcpy(guest_ptr<void>(m.address), words, sizeof words);
}

uint32_t reg(uint32_t a) { return pc_hle_guest_load32(a); }
uint32_t next_word(uint32_t off) { return pc_hle_guest_load32(pc_hle_guest_load32(OS_VI_NEXT_CELL) + off); }
// Looks the context up on each call, because a swap exchanges the cells; a reference kept across
// __osViSwapContext would point to the shown context.
uint16_t& next_state() { return *guest_ptr<uint16_t>(pc_hle_guest_load32(OS_VI_NEXT_CELL)); }

// The records differ in every register value but vintr, so a register left over from the first
// mode fails the second pass.
const Mode kModes[] = {
    {0x80300000u, 0x0000311E, 320, 0x03E52239, 0x20D, 0x0C15, 0x0C150C15, 0x006C02EC, 0x200, 0x280, 0x400, 0x002501FF,
     0x000E0204, 2},
    {0x80300100u, 0x0000324E, 640, 0x0404233A, 0x271, 0x150C69, 0x0C6F0C6E, 0x00800300, 0x400, 0x500, 0x800, 0x005F0239,
     0x0009026B, 2},
};

class Vi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    pc_hle_guest_store32(OS_TV_TYPE, 1);
    // __osViInit reads the default record's control word, and TV type 1 selects this one, so it
    // has to be in place first.
    put_mode({OS_VI_MODE_NTSC_LAN1, 0x3016, 320, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10});
    for (const Mode& m : kModes) put_mode(m);
    __osViInit();
  }
};

TEST_F(Vi, InitShowsTheDefaultModeBlack) {
  // The init swap has made the second context current.
  EXPECT_EQ(__osViGetCurrentContext(), OS_VI_CONTEXTS + OS_VI_CTX_BYTES);
  // The record's hstart is 5, so 0 shows the black state.
  EXPECT_EQ(reg(OS_VI_REG_HSTART), 0u);  // black
  EXPECT_EQ(reg(OS_VI_REG_CONTROL), 0x3016u);
  EXPECT_EQ(reg(OS_VI_REG_WIDTH), 320u);
  EXPECT_EQ(reg(OS_VI_REG_ORIGIN), 0u + 0);  // frame buffer 0x80000000
}

TEST_F(Vi, RegistersAfterASwapForEachMode) {
  for (const Mode& m : kModes) {
    osViSetMode(m.address);
    osViSwapBuffer(0x80200000u);
    __osViSwapContext();
    EXPECT_EQ(reg(OS_VI_REG_ORIGIN), 0x00200000u + m.origin);
    EXPECT_EQ(reg(OS_VI_REG_WIDTH), m.width);
    EXPECT_EQ(reg(OS_VI_REG_BURST), m.burst);
    EXPECT_EQ(reg(OS_VI_REG_VSYNC), m.vsync);
    EXPECT_EQ(reg(OS_VI_REG_HSYNC), m.hsync);
    EXPECT_EQ(reg(OS_VI_REG_LEAP), m.leap);
    EXPECT_EQ(reg(OS_VI_REG_HSTART), m.hstart);
    EXPECT_EQ(reg(OS_VI_REG_VSTART), m.vstart);
    EXPECT_EQ(reg(OS_VI_REG_VBURST), m.vburst);
    EXPECT_EQ(reg(OS_VI_REG_INTR), m.vintr);
    EXPECT_EQ(reg(OS_VI_REG_XSCALE), m.xscale);
    EXPECT_EQ(reg(OS_VI_REG_YSCALE), m.yscale);
    EXPECT_EQ(reg(OS_VI_REG_CONTROL), m.control);
    // The game edits a copy of what is shown.
    EXPECT_EQ(std::memcmp(guest_ptr<void>(pc_hle_guest_load32(OS_VI_NEXT_CELL)),
                          guest_ptr<void>(__osViGetCurrentContext()), OS_VI_CTX_BYTES),
              0);
  }
}

TEST_F(Vi, BlackModeChangeAndSpecialFeatures) {
  const Mode& m = kModes[0];
  osViSetMode(m.address);
  osViBlack(1);
  __osViSwapContext();
  EXPECT_EQ(reg(OS_VI_REG_HSTART), 0u);
  // The swap copied the black bit into the next context, so it must be cleared there explicitly.
  osViBlack(0);
  __osViSwapContext();
  EXPECT_EQ(reg(OS_VI_REG_HSTART), m.hstart);
  // A mode change replaces the state bits: a pending black is dropped.
  osViBlack(1);
  osViSwapBuffer(0x80210000u);
  osViSetMode(kModes[1].address);
  EXPECT_EQ(next_state(), OS_VI_STATE_MODE_SET);
  __osViSwapContext();
  EXPECT_EQ(reg(OS_VI_REG_HSTART), kModes[1].hstart);

  // Each row sets the control word, applies one feature bit and gives the result. The last row
  // takes bits 0x300 back from the mode: 0x324E & 0x300 is 0x200.
  struct Feature {
    uint32_t before, features, after;
  } table[] = {
      {0x0000, 0x01, 0x0008}, {0x0008, 0x02, 0x0000}, {0x0000, 0x04, 0x0004}, {0x0004, 0x08, 0x0000},
      {0x0000, 0x10, 0x0010}, {0x0010, 0x20, 0x0000}, {0x0300, 0x40, 0x10000}, {0x10000, 0x80, 0x0200},
  };
  for (const Feature& f : table) {
    pc_hle_guest_store32(pc_hle_guest_load32(OS_VI_NEXT_CELL) + OS_VI_CTX_CONTROL, f.before);
    osViSetSpecialFeatures(f.features);
    EXPECT_EQ(next_word(OS_VI_CTX_CONTROL), f.after) << f.features;
    EXPECT_TRUE(next_state() & OS_VI_STATE_CONTROL);
  }
}

TEST_F(Vi, ScaleRepeatLineAndFade) {
  const Mode& m = kModes[1];
  osViSetMode(m.address);
  const uint32_t ctx = pc_hle_guest_load32(OS_VI_NEXT_CELL);
  // x scale: the context keeps its low 12 bits.
  pc_hle_guest_store32(ctx + OS_VI_CTX_X_SCALE, 0x123);
  const float half = 0.5f;
  std::memcpy(guest_ptr<void>(ctx + OS_VI_CTX_Y_FACTOR), &half, 4);
  next_state() |= OS_VI_STATE_XSCALE | OS_VI_STATE_YSCALE;
  __osViSwapContext();
  // The mode's 0x400 has nothing above the low 12 bits, so the result is 0x123 alone.
  EXPECT_EQ(reg(OS_VI_REG_XSCALE), 0x123u | (m.xscale & ~0xFFFu));
  EXPECT_EQ(reg(OS_VI_REG_YSCALE), 0x400u);  // 0x800 × 0.5
  const uint32_t n = pc_hle_guest_load32(OS_VI_NEXT_CELL);
  osViSwapBuffer(0x80220000u);
  *guest_ptr<uint16_t>(n) |= OS_VI_STATE_REPEAT_LINE;
  // The copied state still holds the y scale bit, so a scale of 0 shows that repeat line wins over
  // it; the origin also loses the mode's 0x500.
  __osViSwapContext();
  EXPECT_EQ(reg(OS_VI_REG_YSCALE), 0u);
  EXPECT_EQ(reg(OS_VI_REG_ORIGIN), 0x00220000u);
  const uint32_t f = pc_hle_guest_load32(OS_VI_NEXT_CELL);
  *guest_ptr<uint16_t>(f) = OS_VI_STATE_FADE;
  *guest_ptr<uint16_t>(f + OS_VI_CTX_Y_OFFSET) = 0x1234;
  // 0x1234 shifted up is 0x12340000, and the mask leaves 0x02340000.
  __osViSwapContext();
  EXPECT_EQ(reg(OS_VI_REG_YSCALE), (0x1234u << 16) & 0x3FF0000u);
}

TEST_F(Vi, SaveStateBlob) {
  uint32_t size = 0;
  EXPECT_EQ(pc_state_vimgr_rw(1, nullptr, &size), 0);
  EXPECT_EQ(size, 4642u);
  std::vector<uint8_t> buf(4642, 0xEE);
  // One byte short must be refused before anything is written, which the 0xEE fill shows.
  size = 4641;
  EXPECT_EQ(pc_state_vimgr_rw(1, buf.data(), &size), -1);
  EXPECT_EQ(buf[0], 0xEE);
  size = 4642;
  viRetraceCountdown = 7;
  EXPECT_EQ(pc_state_vimgr_rw(1, buf.data(), &size), 0);
  // The countdown is the blob's last two bytes, at 4640, low byte first.
  EXPECT_EQ(buf[0x1220], 7);
  viRetraceCountdown = 0;
  EXPECT_EQ(pc_state_vimgr_rw(0, buf.data(), &size), 0);
  EXPECT_EQ(viRetraceCountdown, 7);
}

TEST(ViRetrace, MessagesEveryNthFieldFromTheService) {
  PcSvcHooks hooks{};
  hooks.vi_current_context = __osViGetCurrentContext;
  hooks.vi_swap_context = __osViSwapContext;
  gametest::Console console(&hooks);
  pc_hle_guest_store32(OS_TV_TYPE, 1);
  for (const Mode& m : kModes) put_mode(m);
  // Placed before the run, because osCreateViManager reads it through __osViInit.
  put_mode({OS_VI_MODE_NTSC_LAN1, 0x3016, 320, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10});
  const uint32_t q = 0x80310000u;
  std::vector<uint64_t> ticks;
  uint32_t origin = 0;
  console.run([&] {
    osCreateViManager(254);
    osCreateMesgQueue(q, q + 0x40, 4);
    // Has to follow osCreateViManager, whose __osViInit clears both contexts.
    osViSetMode(kModes[0].address);
    osViSetEvent(q, 0x77, 2);
    osViSwapBuffer(0x80240000u);
    for (int i = 0; i < 3; ++i) {
      osRecvMesg(q, 0, PC_OS_MESG_BLOCK);
      ticks.push_back(pc_hle_virtual_tick());
    }
    origin = reg(OS_VI_REG_ORIGIN);
  });
  ASSERT_EQ(ticks.size(), 3u);
  const uint64_t tpf = pc_hle_ticks_per_field();
  // The distance to the first message is left out: it depends on the point in the field at which
  // the event was set.
  EXPECT_NEAR(double(ticks[1] - ticks[0]), double(2 * tpf), 16.0);
  EXPECT_NEAR(double(ticks[2] - ticks[1]), double(2 * tpf), 16.0);
  EXPECT_EQ(origin, 0x00240000u + kModes[0].origin);
}

}  // namespace
