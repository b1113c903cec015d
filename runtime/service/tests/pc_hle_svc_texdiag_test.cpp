// The device service's texture diagnostics over guest memory: new tasks are
// read from the task record, a graphics task's display list is scanned only
// inside RDRAM, and the four histogram lines come every 600th field.
#include <gtest/gtest.h>

#include <string>

#include "pc_guestmem.h"
#include "pc_hle_svc_texdiag.h"

namespace {

uint32_t& word(uint32_t address) { return *reinterpret_cast<uint32_t*>(uintptr_t(address)); }

TEST(SvcTexdiag, TasksAndTheirListsAreCountedAndReportedEvery600Fields) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  word(0x44000FC0) = 1;           // graphics task
  word(0x44000FD0) = 0x80123400;  // microcode
  word(0x44000FF0) = 0x80200000;  // its display list
  word(0xA4040010) = 0x0203;      // SP status
  word(0x80200000) = 0xE7000000;
  word(0x80200008) = 0xDF000000;
  word(0x8020000C) = 0;

  testing::internal::CaptureStderr();
  svc_texdiag_observe(1, 599, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing before the 600th field";
  testing::internal::CaptureStderr();
  svc_texdiag_observe(1, 600, 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[texdiag-ostask] vi=600 tasks=1 types: 1:1 ucodes: 00123400:1\n"
            "[texdiag-sp] vi=600 status: 0203:1\n"
            "[texdiag-instrec] vi=600 submits=5 lists-per-field: 3:1 2:1\n"
            "[texdiag-scan] vi=600 lists=1 outside=0 ops: df:1 e7:1\n");

  // A task whose list lies past RDRAM, and one whose list is misaligned:
  // counted, never read.
  testing::internal::CaptureStderr();
  word(0x44000FF0) = 0x80900000;
  svc_texdiag_observe(2, 601, 5);
  word(0x44000FF0) = 0x00200004;
  svc_texdiag_observe(3, 602, 5);
  svc_texdiag_observe(3, 1200, 5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[texdiag-ostask] vi=1200 tasks=3 types: 1:3 ucodes: 00123400:3\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[texdiag-scan] vi=1200 lists=1 outside=2 ops: df:1 e7:1\n"), std::string::npos) << err;
}

}  // namespace
