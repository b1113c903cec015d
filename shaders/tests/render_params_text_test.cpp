// The header text of generated shaders is embedded byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "shader_blobs.h"

TEST(RenderParamsText, IsTheFixedHeaderText) {
  const std::string expected =
      "       \n"
      "       \n"
      "uint select_uint(bool cond, uint val1, uint val2) {\n"
      "    return select(cond, val1, val2);\n"
      "}\n"
      "int select_int(bool cond, int val1, int val2) {\n"
      "    return select(cond, val1, val2);\n"
      "}\n"
      "    typedef uint RenderFlags;\n"
      "    struct RenderParams {\n"
      "        uint ccL;\n"
      "        uint ccH;\n"
      "        uint omL;\n"
      "        uint omH;\n"
      "        RenderFlags flags;\n"
      "    };\n";
  // The sixteen lines above come to 356 bytes with their newlines and without a terminating nul. A
  // wrong size ends the test here, before a string is built from it.
  ASSERT_EQ(RenderParamsText_size, 356u);
  // The length is passed explicitly, because the counted bytes end with the last newline.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(RenderParamsText), RenderParamsText_size), expected);
}
