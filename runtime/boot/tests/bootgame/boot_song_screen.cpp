// The synthetic cartridge's memory-expansion notice plays a song. The mode
// record asks for sound, the image carries the sound system's tables and the
// game's hook table names the hooks below, so the mode starter has started
// the sound system; the notice reads the cartridge's sound files (written by
// the sound-project builder), pushes the project and plays its song, then
// drives the mixer update once a retrace for the song's length, as the
// game's frame runner does. The song (120 beats a minute): key 69 (440 Hz,
// an ADPCM sample) for one beat, a beat of rest, key 57 (220 Hz, a 16-bit
// PCM sample) for one beat. The test that runs this cartridge checks the
// audio for those notes at those times and pitches.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive_cells.h"
#include "drive_mount.h"
#include "drive_stage.h"
#include "flow_seams.h"
#include "heap.h"
#include "hw_cells.h"
#include "hw_guest.h"
#include "pc_audio_guest.h"
#include "pc_guestmem.h"
#include "pc_hle_os_mesg.h"
#include "pc_loader_fncheck.h"
#include "snd_api.h"
#include "sptask.h"
#include "vimgr.h"

using namespace hwmem;

namespace {

constexpr uint32_t kSongGroup = 1, kEffectGroup = 0, kSongId = 5;
// Retraces the notice lasts: the song's 1.5 s and a second of tail.
constexpr uint32_t kRetraces = 150;

uint32_t g_update = 0;  // the word the mixer registered as its update

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "[bootsong] %s\n", what);
  std::abort();
}

uint32_t allocate(uint32_t bytes, uint32_t alignment) {
  const uint32_t block = heap_alloc(bytes + alignment, 0);
  if (block == 0) fail("the heap is full");
  const uint32_t at = (block + alignment - 1) & ~(alignment - 1);
  std::memset(guest_ptr<void>(at), 0, bytes);
  return at;
}

}  // namespace

// The game's sound hooks. The cartridge's image names them in its hook
// table, so their words are known functions.
extern "C" {
__attribute__((used, noinline)) uint32_t bootsong_alloc(uint32_t size, uint32_t) { return allocate(size, 128); }
__attribute__((used, noinline)) void bootsong_nothing(uint32_t) {}
__attribute__((used, noinline)) void bootsong_start_task(uint32_t task) {
  osSpTaskLoad(task);
  osSpTaskStartGo(task);
}
__attribute__((used, noinline)) void bootsong_register_update(uint32_t update) { g_update = update; }
__attribute__((used, noinline)) void bootsong_start_dma(uint32_t list, uint32_t count, uint32_t reply) {
  // The samples are already in memory: each entry is {length, from, to}.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t e = list + 12 * i;
    const uint32_t length = u32(e), from = u32(e + 4), to = u32(e + 8);
    const uint8_t* source = pc_audio_guest_span(from, length);
    uint8_t* target = pc_audio_guest_span(to, length);
    if (source == nullptr || target == nullptr) fail("a sample copy outside memory");
    std::memmove(target, source, length);
  }
  osSendMesg(reply, 0, PC_OS_MESG_NOBLOCK);
}
__attribute__((used, noinline)) uint32_t bootsong_translate(uint32_t a, uint32_t, uint32_t) { return a; }
}

namespace {

struct Placed {
  uint32_t project, pool, directory, bank, song;
};

// A guest copy of a name, for the drive's calls.
uint32_t guest_name(const char* text) {
  const uint32_t at = allocate(uint32_t(std::strlen(text)) + 1, 4);
  std::memcpy(guest_ptr<char>(at), text, std::strlen(text) + 1);
  return at;
}

uint32_t load(const char* name) {
  const uint32_t block = res_load_by_name(guest_name(name));
  if (block == 0) {
    std::fprintf(stderr, "[bootsong] the cartridge has no %s\n", name);
    std::abort();
  }
  return block;
}

// The sound files of the cartridge's main volume, read whole the way the
// game reads its files.
Placed load_project() {
  const uint32_t previous = u32(DRIVE_ACTIVE_SLOT);
  const int32_t slot = drive_mount_load(guest_name("main"));
  if (slot < 0) fail("the cartridge's main volume does not mount");
  put(DRIVE_ACTIVE_SLOT, uint32_t(slot));
  Placed placed;
  placed.project = load("sound/proj");
  placed.pool = load("sound/pool");
  placed.directory = load("sound/sdir");
  placed.bank = load("sound/sbank");
  placed.song = load("sound/s_tune");
  put(DRIVE_ACTIVE_SLOT, previous);
  return placed;
}

}  // namespace

extern "C" void present_mempak_boot_screen(void) {
  if (u8(SND_ACTIVE) != 1) fail("the sound system did not start");
  if (g_update == 0) fail("the mixer registered no update");
  sndVolume(127, 0, 31);  // the effects' default group
  sndVolume(127, 0, 28);  // the first song's group

  const Placed placed = load_project();
  if (sndPushGroup(placed.project, kSongGroup, placed.bank, placed.directory, placed.pool) != 1 ||
      sndPushGroup(placed.project, kEffectGroup, placed.bank, placed.directory, placed.pool) != 1)
    fail("a sound group was refused");

  // A message queue record is six words.
  const uint32_t queue = allocate(24, 8), messages = allocate(16, 8), received = allocate(4, 4);
  osCreateMesgQueue(queue, messages, 4);
  osViSetEvent(queue, 0, 1);
  auto* update = pc_guest_function<void()>(g_update, "mixer update");
  if (update == nullptr) fail("the mixer update is not a known function");
  osRecvMesg(queue, received, PC_OS_MESG_BLOCK);
  update();  // the first wake only learns where the AI is
  const uint32_t id = sndSeqPlayEx(kSongGroup, kSongId, placed.song, 0, 0);
  if (id == 0xFFFFFFFFu) fail("the song did not start");
  std::fprintf(stderr, "[bootsong] song started\n");
  for (uint32_t i = 0; i < kRetraces; ++i) {
    osRecvMesg(queue, received, PC_OS_MESG_BLOCK);
    update();
  }
  std::fprintf(stderr, "[bootsong] song over\n");
}
