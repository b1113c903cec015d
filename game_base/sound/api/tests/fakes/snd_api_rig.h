// What the public-call tests share: a console whose guest thread runs the
// test body with the sound system marked active and the layer doubles
// cleared, and a sound project built by the sound-project builder placed in
// guest memory.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "game_console.h"
#include "hw_crit.h"
#include "hw_guest.h"
#include "pc_guestmem.h"
#include "snd_api.h"
#include "snd_layer_fakes.h"
#include "soundproj.h"

namespace sndtest {

enum : uint32_t {
  kProject = 0x80300000u,
  kPool = 0x80310000u,
  kSdir = 0x80320000u,
  kBank = 0x80330000u,
  kSong = 0x80340000u,
};

inline void put_bytes(uint32_t at, const std::vector<uint8_t>& bytes) {
  std::memcpy(guest_ptr<void>(at), bytes.data(), bytes.size());
}

// Runs `body` on a guest thread with the sound system active.
inline void run_active(std::function<void()> body) {
  gametest::Console console;
  console.run([&] {
    hwInitSyncQueue();
    sndfake::reset();
    hwmem::put<uint8_t>(SND_ACTIVE, 1);
    dataInitStack();
    body();
  });
}

struct Placed {
  uint32_t project = kProject, pool = kPool, sdir = kSdir, bank = kBank;
};

// The project, pool and samples in host order at their places.
inline Placed place(const soundproj::Project& project, const soundproj::Pool& pool,
                    const std::vector<soundproj::Sample>& samples) {
  using soundproj::Order;
  put_bytes(kProject, soundproj::write_project(project, Order::host));
  put_bytes(kPool, soundproj::write_pool(pool, Order::host));
  const soundproj::SampleSet set = soundproj::write_samples(samples, Order::host);
  put_bytes(kSdir, set.directory);
  put_bytes(kBank, set.bank);
  return {};
}

}  // namespace sndtest
