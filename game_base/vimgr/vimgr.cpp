/*
 * Holds the video settings in two guest-memory contexts. The setters change the next one with
 * interrupts disabled; __osViSwapContext computes the registers from it and its mode record, makes
 * it current and copies it over the old one, so later edits start from what is shown.
 * osCreateViManager builds the queue and thread and calls __osViInit, which clears both contexts
 * and must therefore come before the setters. viMgrMain swaps on a retrace message, sends the
 * game's own message and advances the OS time.
 */
#include "vimgr.h"

#include <cmath>
#include <cstring>

#include "osevent.h"
#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"

extern "C" {
// The VI manager's records, in this program's memory (valid guest addresses).
alignas(8) uint32_t __osViDevMgr[7];
// pc_state_vimgr_rw repeats the sizes of these buffers and the blob's layout follows from them, so
// change both together.
alignas(8) uint8_t viThread[432];
alignas(16) uint8_t viThreadStack[4096];
alignas(8) uint8_t viEventQueue[24];
alignas(8) uint8_t viEventBuf[40];
alignas(8) uint8_t viRetraceMsg[24];
alignas(8) uint8_t viCounterMsg[24];
uint16_t viRetraceCountdown;
}

namespace {

// Cut to 32 bits, so it is valid only for objects below 4 GiB.
uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint16_t& u16(uint32_t a) { return *guest_ptr<uint16_t>(a); }
uint32_t next_ctx() { return ld(OS_VI_NEXT_CELL); }

class IntBracket {
 public:
  IntBracket() : saved_(__osDisableInt()) {}
  ~IntBracket() { __osRestoreInt(saved_); }

 private:
  uint32_t saved_;
};

}  // namespace

extern "C" {

void __osViInit(void) {
  std::memset(guest_ptr<void>(OS_VI_CONTEXTS), 0, 2 * OS_VI_CTX_BYTES);
  const uint32_t cur = OS_VI_CONTEXTS, next = OS_VI_CONTEXTS + OS_VI_CTX_BYTES;
  st(OS_VI_CURRENT_CELL, cur);
  st(OS_VI_NEXT_CELL, next);
  u16(cur + OS_VI_CTX_RETRACE) = 1;
  u16(next + OS_VI_CTX_RETRACE) = 1;
  st(cur + OS_VI_CTX_FRAMEBUF, 0x80000000u);
  st(next + OS_VI_CTX_FRAMEBUF, 0x80000000u);
  const uint32_t tv = ld(OS_TV_TYPE);
  const uint32_t mode = tv == 0 ? OS_VI_MODE_PAL_LAN1 : (tv == 2 ? OS_VI_MODE_MPAL_LAN1 : OS_VI_MODE_NTSC_LAN1);
  st(next + OS_VI_CTX_MODE, mode);
  // The picture stays black until osViSetMode or osViBlack(0) and a swap remove this bit.
  u16(next + OS_VI_CTX_STATE) = OS_VI_STATE_BLACK;
  st(next + OS_VI_CTX_CONTROL, ld(mode + OS_VI_MODE_CONTROL));
  // Video is switched off only near the top of a field, when the current line register is 10 or
  // less.
  while (ld(OS_VI_REG_CURRENT) > 10) {
  }
  st(OS_VI_REG_CONTROL, 0);
  __osViSwapContext();
}

void osCreateViManager(int32_t priority) {
  if (__osViDevMgr[0]) return;
  __osTimerServicesInit();
  osCreateMesgQueue(addr(viEventQueue), addr(viEventBuf), 5);
  *reinterpret_cast<uint16_t*>(viRetraceMsg) = 13;
  *reinterpret_cast<uint16_t*>(viCounterMsg) = 14;
  osSetEventMesg(OS_EVENT_VI, addr(viEventQueue), addr(viRetraceMsg));
  osSetEventMesg(OS_EVENT_COUNTER, addr(viEventQueue), addr(viCounterMsg));
  const int32_t caller = osGetThreadPri(0);
  // A lower caller runs at the manager's priority during the setup, so osStartThread does not let
  // the new thread preempt it midway.
  const bool raised = caller < priority;
  if (raised) osSetThreadPri(0, priority);
  {
    IntBracket ints;
    __osViDevMgr[0] = 1;
    __osViDevMgr[1] = addr(viThread);
    __osViDevMgr[2] = addr(viEventQueue);
    __osViDevMgr[3] = addr(viEventQueue);
    __osViDevMgr[4] = 0;
    __osViDevMgr[5] = 0;
    __osViDevMgr[6] = 0;
    osCreateThread(addr(viThread), 0, uint32_t(reinterpret_cast<uintptr_t>(&viMgrMain)), addr(__osViDevMgr),
                   addr(viThreadStack) + sizeof viThreadStack, priority);
    // Comes before the thread starts, as viMgrMain first reads the current context.
    __osViInit();
    osStartThread(addr(viThread));
  }
  if (raised) osSetThreadPri(0, caller);
}

void osViSetMode(uint32_t mode) {
  IntBracket ints;
  const uint32_t n = next_ctx();
  // Assigned, not added: pending black, scale, repeat and fade bits are dropped, while the frame
  // buffer address stays and is still used.
  u16(n + OS_VI_CTX_STATE) = OS_VI_STATE_MODE_SET;
  st(n + OS_VI_CTX_MODE, mode);
  st(n + OS_VI_CTX_CONTROL, ld(mode + OS_VI_MODE_CONTROL));
}

void osViSetEvent(uint32_t mq, uint32_t msg, uint32_t retrace_count) {
  IntBracket ints;
  const uint32_t n = next_ctx();
  st(n + OS_VI_CTX_MQ, mq);
  st(n + OS_VI_CTX_MSG, msg);
  u16(n + OS_VI_CTX_RETRACE) = uint16_t(retrace_count);
}

void osViSwapBuffer(uint32_t frame_buffer) {
  IntBracket ints;
  const uint32_t n = next_ctx();
  st(n + OS_VI_CTX_FRAMEBUF, frame_buffer);
  u16(n + OS_VI_CTX_STATE) |= OS_VI_STATE_BUFFER;
}

void osViBlack(uint32_t black) {
  IntBracket ints;
  const uint32_t n = next_ctx();
  if (black) u16(n + OS_VI_CTX_STATE) |= OS_VI_STATE_BLACK;
  else u16(n + OS_VI_CTX_STATE) &= uint16_t(~OS_VI_STATE_BLACK);
}

// The bits come in set and clear pairs tested in order, so where both are given the clear one
// wins.
void osViSetSpecialFeatures(uint32_t f) {
  IntBracket ints;
  const uint32_t n = next_ctx();
  uint32_t c = ld(n + OS_VI_CTX_CONTROL);
  if (f & 0x01) c |= 0x08;
  if (f & 0x02) c &= ~0x08u;
  if (f & 0x04) c |= 0x04;
  if (f & 0x08) c &= ~0x04u;
  if (f & 0x10) c |= 0x10;
  if (f & 0x20) c &= ~0x10u;
  if (f & 0x40) {
    c |= 0x10000;
    c &= ~0x300u;
  }
  if (f & 0x80) {
    c &= ~0x10000u;
    c |= ld(ld(n + OS_VI_CTX_MODE) + OS_VI_MODE_CONTROL) & 0x300u;
  }
  st(n + OS_VI_CTX_CONTROL, c);
  u16(n + OS_VI_CTX_STATE) |= OS_VI_STATE_CONTROL;
}

uint32_t __osViGetCurrentContext(void) { return ld(OS_VI_CURRENT_CELL); }

uint32_t osViGetCurrentField(void) { return ld(OS_VI_REG_CURRENT) & 1u; }

void __osViSwapContext(void) {
  const uint32_t n = next_ctx();
  const uint32_t m = ld(n + OS_VI_CTX_MODE);
  // Without a mode there is nothing to compute from, so registers and contexts stay as they are.
  if (!m) return;
  const uint32_t field = ld(OS_VI_REG_CURRENT) & 1u;
  // The five words of the field now scanned: at m + 40 for field 0, m + 60 for field 1.
  const uint32_t fb_block = m + OS_VI_MODE_FIELD0 + OS_VI_MODE_FIELD_BYTES * field;
  const uint16_t state = u16(n + OS_VI_CTX_STATE);
  const uint32_t fb_phys = osVirtualToPhysical(ld(n + OS_VI_CTX_FRAMEBUF));
  uint32_t origin = fb_phys + ld(fb_block);
  uint32_t xscale = ld(m + OS_VI_MODE_XSCALE);
  if (state & OS_VI_STATE_XSCALE) xscale = (ld(n + OS_VI_CTX_X_SCALE) & 0xFFFu) | (xscale & ~0xFFFu);
  st(n + OS_VI_CTX_X_SCALE, xscale);
  const uint32_t field_ys = ld(fb_block + 4);
  uint32_t yscale = field_ys;
  if (state & OS_VI_STATE_YSCALE) {
    float factor;
    std::memcpy(&factor, guest_ptr<void>(n + OS_VI_CTX_Y_FACTOR), 4);
    const float scaled = float(field_ys & 0xFFFu) * factor;
    // Only the low 12 bits scale: 0x400 × 1.5 gives 0x600. A result of 4096 or more, negative or
    // NaN becomes 0, which keeps the conversion defined.
    const uint32_t v = scaled > 0.0f && scaled < 4096.0f ? uint32_t(scaled) : 0u;
    yscale = (field_ys & ~0xFFFu) | (v & 0xFFFu);
  }
  if (state & OS_VI_STATE_REPEAT_LINE) {
    yscale = 0;
    origin = fb_phys;
  }
  // Tested last, so fade overrides both the factor and repeat line; like repeat line it drops the
  // mode's origin offset.
  if (state & OS_VI_STATE_FADE) {
    yscale = (uint32_t(u16(n + OS_VI_CTX_Y_OFFSET)) << 16) & 0x3FF0000u;
    origin = fb_phys;
  }
  st(n + OS_VI_CTX_Y_SCALE, yscale);
  st(OS_VI_REG_ORIGIN, origin);
  st(OS_VI_REG_WIDTH, ld(m + OS_VI_MODE_WIDTH));
  st(OS_VI_REG_BURST, ld(m + OS_VI_MODE_BURST));
  st(OS_VI_REG_VSYNC, ld(m + OS_VI_MODE_VSYNC));
  st(OS_VI_REG_HSYNC, ld(m + OS_VI_MODE_HSYNC));
  st(OS_VI_REG_LEAP, ld(m + OS_VI_MODE_LEAP));
  st(OS_VI_REG_HSTART, (state & OS_VI_STATE_BLACK) ? 0 : ld(m + OS_VI_MODE_HSTART));
  st(OS_VI_REG_VSTART, ld(fb_block + 8));
  st(OS_VI_REG_VBURST, ld(fb_block + 12));
  st(OS_VI_REG_INTR, ld(fb_block + 16));
  st(OS_VI_REG_XSCALE, xscale);
  st(OS_VI_REG_YSCALE, yscale);
  st(OS_VI_REG_CONTROL, ld(n + OS_VI_CTX_CONTROL));
  const uint32_t old_current = ld(OS_VI_CURRENT_CELL);
  st(OS_VI_CURRENT_CELL, n);
  st(OS_VI_NEXT_CELL, old_current);
  // The state bits are copied too, so black or fade stays in force until it is cleared.
  std::memcpy(guest_ptr<void>(old_current), guest_ptr<void>(n), OS_VI_CTX_BYTES);
}

void viMgrMain(void* manager) {
  const uint32_t mgr = addr(manager);
  uint16_t countdown = u16(__osViGetCurrentContext() + OS_VI_CTX_RETRACE);
  // A start at 0 would wrap to 65535 on the first decrement.
  viRetraceCountdown = countdown ? countdown : 1;
  uint64_t msg_cell = 0;  // a stack cell: the runtime stores messages there as 64-bit words
  for (;;) {
    osRecvMesg(ld(mgr + 12), addr(&msg_cell), PC_OS_MESG_BLOCK);
    const uint32_t msg = uint32_t(msg_cell);
    const uint16_t type = msg ? u16(msg) : 0;
    if (type == 13) {
      // Swapped first, so the queue, message and count below come from the context just shown.
      __osViSwapContext();
      if (--viRetraceCountdown == 0) {
        const uint32_t ctx = __osViGetCurrentContext();
        // Does not block: a full game queue loses this message rather than holding up the manager.
        if (ld(ctx + OS_VI_CTX_MQ)) osSendMesg(ld(ctx + OS_VI_CTX_MQ), ld(ctx + OS_VI_CTX_MSG), PC_OS_MESG_NOBLOCK);
        viRetraceCountdown = u16(ctx + OS_VI_CTX_RETRACE);
      }
      ++__osViIntrCount;
      const uint32_t count = uint32_t(os_get_count());
      // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 is
      // 0x20.
      __osCurrentTime += uint32_t(count - __osBaseCounter);
      __osBaseCounter = count;
    } else if (type == 14) {
      __osTimerInterrupt();
    }
  }
}

int32_t pc_state_vimgr_rw(int32_t save, uint8_t* buffer, uint32_t* size) {
  if (!buffer) {
    if (size) *size = PC_STATE_VIMGR_BYTES;
    return 0;
  }
  if (!size || *size < PC_STATE_VIMGR_BYTES) return -1;
  // Parts lie end to end: 0x1B0 + 4096 is 0x11B0, and the countdown's two bytes at 0x1220 end at
  // 4642.
  struct Part {
    void* data;
    uint32_t offset, bytes;
  } parts[] = {
      {viThread, 0, 432},           {viThreadStack, 0x1B0, 4096}, {viEventQueue, 0x11B0, 24},
      {viEventBuf, 0x11C8, 40},     {viRetraceMsg, 0x11F0, 24},   {viCounterMsg, 0x1208, 24},
      {&viRetraceCountdown, 0x1220, 2},
  };
  for (const Part& p : parts) {
    if (save) std::memcpy(buffer + p.offset, p.data, p.bytes);
    else std::memcpy(p.data, buffer + p.offset, p.bytes);
  }
  *size = PC_STATE_VIMGR_BYTES;
  return 0;
}

}  // extern "C"
