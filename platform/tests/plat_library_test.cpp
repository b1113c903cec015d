/*
 * Checks that a failed load returns false and names the library in an optional message, and that
 * an address in code or data leads back to the path of the module that holds it, with an empty
 * path for null.
 */
#include "plat_library.h"

#include "plat_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

int functionOfTheProgram() { return 7; }

TEST(PlatLibrary, LoadsPresentLibrariesAndReportsMissingOnes) {
  std::string why;
  EXPECT_TRUE(plat_library_load("libm.so.6", &why));
  EXPECT_FALSE(plat_library_load("/nonexistent/libnothing.so", &why));
  EXPECT_NE(why.find("/nonexistent/libnothing.so"), std::string::npos) << why;
  // The message pointer may be null; the return value alone then tells of the failure.
  EXPECT_FALSE(plat_library_load("/nonexistent/libnothing.so", nullptr));
}

TEST(PlatLibrary, ModulePathOfProgramAndLibraryCode) {
  EXPECT_EQ(plat_module_path(reinterpret_cast<const void*>(&functionOfTheProgram)), plat_exe_path());
  // The standard error stream lives in the C library's own data.
  const std::string libc = plat_module_path(static_cast<const void*>(stderr));
  EXPECT_EQ(libc.front(), '/') << libc;
  EXPECT_NE(libc.find("libc.so"), std::string::npos) << libc;
  EXPECT_EQ(plat_module_path(nullptr), "");
}

}  // namespace
