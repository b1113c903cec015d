// Thread names and priorities through the host, and the strict UTF-8 check.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tessel_thread.h"
#include "tessel_timer.h"
#include "tessel_utf8.h"

using namespace Tessel;

namespace {

std::string currentName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

int currentNice() { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); }

TEST(TesselThread, NamesTheCallingThread) {
  std::thread([] {
    Thread::setCurrentThreadName("Tessel Workload");
    EXPECT_EQ(currentName(), "Tessel Workload");
    Thread::setCurrentThreadName("");
    EXPECT_EQ(currentName(), "");
    Thread::setCurrentThreadName("Tessel \xC3\xA9");
    EXPECT_EQ(currentName(), "Tessel \xC3\xA9");
    EXPECT_THROW(Thread::setCurrentThreadName("bad \xC3"), win32::Utf8ConversionException);
    EXPECT_EQ(currentName(), "Tessel \xC3\xA9");
  }).join();
}

TEST(TesselThread, PriorityLevels) {
  // Each case in a fresh thread: a thread may lower its priority, not raise it.
  struct Case {
    Thread::Priority priority;
    int nice;
  };
  const Case cases[] = {{Thread::Priority::Idle, 19},        {Thread::Priority::Lowest, 10},
                        {Thread::Priority::BelowNormal, 5},  {Thread::Priority::Normal, 0},
                        {Thread::Priority(9), 0}};
  const int base = currentNice();
  if (base != 0) GTEST_SKIP() << "the test runs at nice " << base;
  for (const Case& c : cases) {
    int seen = -100;
    std::thread([&] {
      Thread::setCurrentThreadPriority(c.priority);
      seen = currentNice();
    }).join();
    EXPECT_EQ(seen, c.nice) << uint32_t(c.priority);
  }
}

TEST(TesselThread, SleepsWholeMilliseconds) {
  ElapsedTimer t;
  Thread::sleepMilliseconds(5);
  EXPECT_GE(t.elapsedMicroseconds(), 5000);
}

TEST(TesselUtf8, ConvertsValidInput) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"Tessel", u"Tessel"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

TEST(TesselUtf8, RefusesMalformedInput) {
  const char* cases[] = {
      "\xC3",              // cut after the lead byte
      "\x80",              // a lone trail byte
      "\xC0\xAF",          // overlong two bytes
      "\xE0\x80\xAF",      // overlong three bytes
      "\xF0\x80\x80\xAF",  // overlong four bytes
      "\xED\xA0\x80",      // a UTF-16 surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "ok\xE2\x82",        // cut at the end
      "\xC3\x28",          // a trail byte that is not one
  };
  for (const char* input : cases) {
    try {
      win32::Utf8ToUtf16(input);
      ADD_FAILURE() << "accepted " << input;
    } catch (const win32::Utf8ConversionException& e) {
      EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence found in input string.");
      EXPECT_EQ(e.errorCode, win32::ErrorNoUnicodeTranslation);
    }
  }
}

}  // namespace
