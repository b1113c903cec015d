// The hook slots start empty and hold what was set, each on its own.
#include <gtest/gtest.h>

#include "tessel_render_hooks.h"

namespace {

int deinitCalls = 0;
void countDeinit() { ++deinitCalls; }
void noDraw(facet::RenderCommandList*, facet::RenderFramebuffer*) {}

}  // namespace

TEST(RenderHooks, SlotsStartEmptyAndHoldWhatWasSet) {
  EXPECT_EQ(Tessel::GetRenderHookInit(), nullptr);
  EXPECT_EQ(Tessel::GetRenderHookDraw(), nullptr);
  EXPECT_EQ(Tessel::GetRenderHookDeinit(), nullptr);
  // The init argument stays null while the other two are filled, so a setter that mixed up its
  // slots would fail one of the checks below.
  Tessel::SetRenderHooks(nullptr, &noDraw, &countDeinit);
  EXPECT_EQ(Tessel::GetRenderHookInit(), nullptr);
  EXPECT_EQ(Tessel::GetRenderHookDraw(), &noDraw);
  ASSERT_NE(Tessel::GetRenderHookDeinit(), nullptr);
  // Calling through the slot proves which function it holds, since only countDeinit raises the
  // counter.
  Tessel::GetRenderHookDeinit()();
  EXPECT_EQ(deinitCalls, 1);
  Tessel::SetRenderHooks(nullptr, nullptr, nullptr);
  EXPECT_EQ(Tessel::GetRenderHookDraw(), nullptr);
}
