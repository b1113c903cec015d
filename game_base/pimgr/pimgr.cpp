/*
 * Runs cartridge and disk-drive transfers one at a time on a manager thread. Callers fill in a
 * request record and queue its address; the thread takes the access lock, starts the transfer,
 * blocks on the completion event and then posts the same address to the request's reply queue.
 * osCreatePiManager must run first, since osPiStartDma refuses requests until the manager block is
 * marked active. The access lock and manager words are in guest memory, while the handles, event
 * queue, thread record and stack are arrays here, passed around as 32-bit addresses.
 */
#include "pimgr.h"

#include <cstdio>
#include <cstring>

#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_cop0.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "pc_loader_fncheck.h"

alignas(8) uint8_t CartRomHandle[OS_PI_HANDLE_BYTES];
alignas(8) uint8_t LeoDiskHandle[OS_PI_HANDLE_BYTES];
uint32_t __osPiTable = 0;
uint32_t __osCurrentHandle[2] = {0, 0};
uint32_t __osDiskHandle = 0;
alignas(8) uint8_t piThread[432];
alignas(16) uint8_t piThreadStack[4096];
alignas(8) uint8_t piEventQueue[24];
// Room for a single 64-bit message, matching the count of 1 given when the event queue is created.
alignas(8) uint8_t piEventBuf[8];

namespace {

// Keeps only the low 32 bits of a pointer, so it is valid only for objects below 4 GiB. That
// includes the stack cells handed to osRecvMesg.
uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint32_t mgr(uint32_t off) { return ld(OS_PI_DEV_MGR + off); }

// Disables interrupts for the enclosing scope and puts back the previous state on exit, so
// brackets can nest and early returns are covered.
class IntBracket {
 public:
  IntBracket() : saved_(__osDisableInt()) {}
  ~IntBracket() { __osRestoreInt(saved_); }

 private:
  uint32_t saved_;
};

using RawDma = int32_t(int32_t, uint32_t, uint32_t, uint32_t);
using HandleDma = int32_t(uint32_t, int32_t, uint32_t, uint32_t, uint32_t);

__attribute__((constructor)) void init_before_main() { pc_init_current_handle(); }

// A disk-drive transfer: the drive's interrupt service moves the sectors and
// posts one PI event per block it finishes; each is passed on to the
// requester as a reply. The access lock is held for the whole transfer.
void disk_transfer(uint32_t manager, uint32_t req, uint32_t handle) {
  *guest_ptr<uint8_t>(req + OS_PI_REQ_STATUS) = OS_PI_REQ_STATUS_DISK;
  const uint32_t reply = ld(req + OS_PI_REQ_REPLY);
  uint32_t blocks = ld(handle + OS_LEO_XFER_BLOCKS);
  // The count is forced into 1 to 2: 0 becomes 1 and 5 becomes 2. The loop below blocks once per
  // block, so a count above what the drive completes would hang the manager.
  if (blocks == 0) blocks = 1;
  if (blocks > OS_LEO_XFER_MAX_BLOCKS) blocks = OS_LEO_XFER_MAX_BLOCKS;
  __osPiGetAccess();
  // The drive's interrupt is unmasked before the start bit is written, so that a quick completion
  // can be delivered.
  __osSetGlobalIntMask(OS_IM_CART);
  // The start bit is ORed into the stored control word: 0x00120000 is written as 0x80120000.
  osEPiRawWriteIo(handle, OS_LEO_REG_CONTROL, ld(handle + OS_LEO_XFER_CONTROL) | OS_LEO_CONTROL_START);
  uint64_t cell = 0;  // stack cell: messages arrive as 64-bit stores
  for (uint32_t k = 0; k < blocks; ++k) {
    osRecvMesg(ld(manager + OS_DEVMGR_EVTQ), addr(&cell), PC_OS_MESG_BLOCK);
    // The same request address goes out for each block, so a two-block transfer gives its
    // requester two identical replies.
    osSendMesg(reply, req, PC_OS_MESG_NOBLOCK);
  }
  __osPiRelAccess();
  // The lock is already released here, so a thread that runs during the yield can use the PI.
  if (ld(handle + OS_LEO_XFER_MODE) == OS_LEO_MODE_YIELD) osYieldThread();
}

}  // namespace

uint32_t pimgr_event_queue() { return addr(piEventQueue); }

void pimgr_wait_idle() {
  while (ld(OS_PI_REG_STATUS) & 3u) pc_hle_token_yield_for_event();
}

extern "C" {

void pc_init_current_handle(void) {
  __osCurrentHandle[0] = addr(CartRomHandle);
  __osCurrentHandle[1] = addr(LeoDiskHandle);
}

void __osPiCreateAccessQueue(void) {
  // The lock is a one-slot queue holding a token: a message present means free, an empty queue
  // means held. Posting the first message leaves the new lock free.
  st(OS_PI_ACCESS_FLAG, 1);
  osCreateMesgQueue(OS_PI_ACCESS_QUEUE, OS_PI_ACCESS_SLOT, 1);
  osSendMesg(OS_PI_ACCESS_QUEUE, 0, PC_OS_MESG_NOBLOCK);
}

void __osPiGetAccess(void) {
  if (!ld(OS_PI_ACCESS_FLAG)) __osPiCreateAccessQueue();
  osRecvMesg(OS_PI_ACCESS_QUEUE, 0, PC_OS_MESG_BLOCK);
}

void __osPiRelAccess(void) { osSendMesg(OS_PI_ACCESS_QUEUE, 0, PC_OS_MESG_NOBLOCK); }

void osCreatePiManager(int32_t priority, uint32_t cmd_queue, uint32_t cmd_buf, int32_t count) {
  // A second call changes nothing: the first command queue and priority stay in force.
  if (mgr(OS_DEVMGR_ACTIVE)) return;
  osCreateMesgQueue(cmd_queue, cmd_buf, count);
  osCreateMesgQueue(addr(piEventQueue), addr(piEventBuf), 1);
  if (!ld(OS_PI_ACCESS_FLAG)) __osPiCreateAccessQueue();
  osSetEventMesg(OS_EVENT_PI, addr(piEventQueue), OS_PI_MGR_EVENT_MSG);
  const int32_t caller = osGetThreadPri(0);
  const bool raised = caller < priority;
  // A lower-priority caller is lifted to the manager's priority, so the new thread does not
  // outrank it during set-up. Its own priority returns at the end.
  if (raised) osSetThreadPri(0, priority);
  {
    IntBracket ints;
    // The thread receives this block as its argument and reads its queues and DMA routines from
    // it, so the words are filled in before it starts.
    st(OS_PI_DEV_MGR + OS_DEVMGR_ACTIVE, 1);
    st(OS_PI_DEV_MGR + OS_DEVMGR_THREAD, addr(piThread));
    st(OS_PI_DEV_MGR + OS_DEVMGR_CMDQ, cmd_queue);
    st(OS_PI_DEV_MGR + OS_DEVMGR_EVTQ, addr(piEventQueue));
    st(OS_PI_DEV_MGR + OS_DEVMGR_ACSQ, OS_PI_ACCESS_QUEUE);
    // Through the link-time wraps: these addresses are the runtime's wraps.
    st(OS_PI_DEV_MGR + OS_DEVMGR_DMA, uint32_t(reinterpret_cast<uintptr_t>(&__osPiRawStartDma)));
    st(OS_PI_DEV_MGR + OS_DEVMGR_EDMA, uint32_t(reinterpret_cast<uintptr_t>(&osEPiRawStartDma)));
    osCreateThread(addr(piThread), 0, uint32_t(reinterpret_cast<uintptr_t>(&__osDevMgrMain)), OS_PI_DEV_MGR,
                   addr(piThreadStack) + sizeof piThreadStack, priority);
    osStartThread(addr(piThread));
  }
  if (raised) osSetThreadPri(0, caller);
}

int32_t osPiStartDma(uint32_t req, int32_t priority, int32_t direction, uint32_t device, uint32_t ram, uint32_t size,
                     uint32_t reply_queue) {
  if (!mgr(OS_DEVMGR_ACTIVE)) return -1;
  *guest_ptr<uint16_t>(req + OS_PI_REQ_TYPE) = direction == 1 ? 12 : 11;
  *guest_ptr<uint8_t>(req + OS_PI_REQ_PRIORITY) = uint8_t(priority);
  // A zero handle keeps the request off the manager's disk path.
  st(req + OS_PI_REQ_HANDLE, 0);
  st(req + OS_PI_REQ_REPLY, reply_queue);
  st(req + OS_PI_REQ_RAM, ram);
  st(req + OS_PI_REQ_DEVICE, device);
  st(req + OS_PI_REQ_SIZE, size);
  const uint32_t cmdq = mgr(OS_DEVMGR_CMDQ);
  // Priority 1 puts the request at the front of the queue, ahead of those waiting but not of the
  // one in progress.
  return priority == 1 ? osJamMesg(cmdq, req, PC_OS_MESG_NOBLOCK) : osSendMesg(cmdq, req, PC_OS_MESG_NOBLOCK);
}

uint32_t osPiGetCmdQueue(void) { return mgr(OS_DEVMGR_ACTIVE) ? mgr(OS_DEVMGR_CMDQ) : 0; }

uint32_t osPiGetStatus(void) { return ld(OS_PI_REG_STATUS); }

void __osDevMgrMain(void* manager) {
  const uint32_t m = addr(manager);
  uint64_t cell = 0;  // stack cell: messages arrive as 64-bit stores
  for (;;) {
    osRecvMesg(ld(m + OS_DEVMGR_CMDQ), addr(&cell), PC_OS_MESG_BLOCK);
    const uint32_t req = uint32_t(cell);
    const uint32_t handle = ld(req + OS_PI_REQ_HANDLE);
    // This test comes before the request type is read: a disk handle with a read or write command
    // takes the disk path whatever the type says.
    if (handle && *guest_ptr<uint8_t>(handle + OS_PI_HANDLE_TYPE) == 2) {
      const uint32_t command = ld(handle + OS_LEO_XFER_COMMAND);
      if (command == OS_LEO_CMD_READ || command == OS_LEO_CMD_WRITE) {
        disk_transfer(m, req, handle);
        continue;
      }
    }
    const uint16_t type = *guest_ptr<uint16_t>(req + OS_PI_REQ_TYPE);
    const uint32_t reply = ld(req + OS_PI_REQ_REPLY);
    int32_t rc;
    if (type == 10) {
      osSendMesg(reply, req, PC_OS_MESG_NOBLOCK);
      continue;
    } else if (type == 11 || type == 12) {
      // The lock is held from before the start until the completion event, which keeps other lock
      // users off the PI meanwhile.
      __osPiGetAccess();
      RawDma* dma = pc_guest_function<RawDma>(ld(m + OS_DEVMGR_DMA), "PI manager DMA routine");
      rc = dma ? dma(type == 11 ? 0 : 1, ld(req + OS_PI_REQ_DEVICE), ld(req + OS_PI_REQ_RAM), ld(req + OS_PI_REQ_SIZE))
               : -1;
    } else if (type == 15 || type == 16) {
      __osPiGetAccess();
      HandleDma* dma = pc_guest_function<HandleDma>(ld(m + OS_DEVMGR_EDMA), "PI manager handle DMA routine");
      rc = dma ? dma(handle, type == 15 ? 0 : 1, ld(req + OS_PI_REQ_DEVICE), ld(req + OS_PI_REQ_RAM),
                     ld(req + OS_PI_REQ_SIZE))
               : -1;
    } else {
      // An unknown type is dropped without a reply; the lock has not been taken yet.
      continue;
    }
    // Only a started transfer raises a completion. Waiting after a failed start would block the
    // manager.
    if (rc == 0) {
      osRecvMesg(ld(m + OS_DEVMGR_EVTQ), addr(&cell), PC_OS_MESG_BLOCK);
      osSendMesg(reply, req, PC_OS_MESG_NOBLOCK);
    } else {
      // Keeping the lock would stop every later request for good.
      std::fprintf(stderr, "[pimgr] request 0x%08x (type %u) not started (%d); no reply\n", req, type, rc);
    }
    __osPiRelAccess();
  }
}

uint32_t osCartRomInit(void) {
  const uint32_t h = addr(CartRomHandle);
  // The base address doubles as the "already set up" mark. Linking the handle twice would make its
  // next field point to itself.
  if (ld(h + OS_PI_HANDLE_BASE) == 0xB0000000u) return h;
  CartRomHandle[OS_PI_HANDLE_TYPE] = 0;
  st(h + OS_PI_HANDLE_BASE, 0xB0000000u);
  uint32_t word0 = 0;
  __osPiRawReadIo(0, &word0);
  // Unpacks the timing from the ROM's first word: 0x80371240 gives latency 0x40, pulse 0x12, page
  // size 7 and release 3.
  CartRomHandle[OS_PI_HANDLE_LATENCY] = uint8_t(word0 & 0xFF);
  CartRomHandle[OS_PI_HANDLE_PULSE] = uint8_t((word0 >> 8) & 0xFF);
  CartRomHandle[OS_PI_HANDLE_PAGE_SIZE] = uint8_t((word0 >> 16) & 0x0F);
  CartRomHandle[OS_PI_HANDLE_RELEASE] = uint8_t((word0 >> 20) & 0x0F);
  CartRomHandle[OS_PI_HANDLE_DOMAIN] = 0;
  st(h + OS_PI_HANDLE_SPEED, 0);
  std::memset(CartRomHandle + OS_PI_HANDLE_TRANSFER, 0, 96);
  IntBracket ints;
  // The old head is linked in before the head moves, with interrupts off so the list is not seen
  // half changed.
  st(h + OS_PI_HANDLE_NEXT, __osPiTable);
  __osPiTable = h;
  return h;
}

int32_t __osPiRawReadIo(uint32_t address, uint32_t* result) {
  pimgr_wait_idle();
  *result = ld(((address | ld(OS_ROM_BASE_CELL)) & 0x1FFFFFFFu) | 0xA0000000u);
  return 0;
}

int32_t osEPiRawReadIo(uint32_t handle, uint32_t address, uint32_t* result) {
  pimgr_wait_idle();
  *result = ld(((address | ld(handle + OS_PI_HANDLE_BASE)) & 0x1FFFFFFFu) | 0xA0000000u);
  return 0;
}

int32_t osEPiRawWriteIo(uint32_t handle, uint32_t address, uint32_t value) {
  pimgr_wait_idle();
  // ORing lets the address carry the base bits already. Base 0xB0000000 with address 0x100 masks
  // to 0x10000100, then becomes the uncached address 0xB0000100.
  st(((address | ld(handle + OS_PI_HANDLE_BASE)) & 0x1FFFFFFFu) | 0xA0000000u, value);
  return 0;
}

int32_t pc_state_pimgr_rw(int32_t save, uint8_t* buffer, uint32_t* size) {
  // With no buffer the call only reports the size needed. A short buffer is refused before any
  // byte is copied.
  if (!buffer) {
    if (size) *size = PC_STATE_PIMGR_BYTES;
    return 0;
  }
  if (!size || *size < PC_STATE_PIMGR_BYTES) return -1;
  struct Part {
    uint8_t* data;
    uint32_t offset, bytes;
  } parts[] = {{piEventBuf, 0, 8}, {piThread, 8, 432}, {piThreadStack, 440, 4096}};
  // The parts lie end to end: 8 + 432 + 4096 = 4536 bytes. Changing an array's size means changing
  // the offsets and the total too.
  for (const Part& p : parts) {
    if (save) std::memcpy(buffer + p.offset, p.data, p.bytes);
    else std::memcpy(p.data, buffer + p.offset, p.bytes);
  }
  *size = PC_STATE_PIMGR_BYTES;
  return 0;
}

}  // extern "C"
