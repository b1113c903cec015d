// QAVO_TMEM_DUMP_MAX: every new hash is traced, only the first ones dumped.
#include <gtest/gtest.h>

#include "support/dump_fixture.h"

using namespace Tessel;

namespace {

// Needs a cap of 2 from DUMP_CAP, and must make the first dumps of its process, since the sequence
// counter is process-wide and seq=1 is expected.
TEST(TextureDumpCap, HashesPastTheCapAreTracedButNotWritten) {
  DumpFixture f;
  TextureDumper dumper;
  testing::internal::CaptureStderr();
  // The second 0xC is stopped by the hash set before the counter moves, which is why no seq=4 may
  // appear.
  for (uint64_t hash : {0xA, 0xB, 0xC, 0xC}) dumper.dumpTexture(hash, f.dumpDirectory, f.source(), LoadTile(), 4, 4, 0, nullptr);
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("seq=1 hash=000000000000000a"), std::string::npos);
  EXPECT_NE(trace.find("seq=2 hash=000000000000000b"), std::string::npos);
  EXPECT_NE(trace.find("seq=3 hash=000000000000000c"), std::string::npos);
  EXPECT_EQ(trace.find("seq=4"), std::string::npos);
  EXPECT_TRUE(f.exists("000000000000000a.v5.tmem"));
  EXPECT_TRUE(f.exists("000000000000000b.v5.tile.json"));
  EXPECT_FALSE(f.exists("000000000000000c.v5.tmem"));
  EXPECT_FALSE(f.exists("000000000000000c.v5.tile.json"));
}

}  // namespace
