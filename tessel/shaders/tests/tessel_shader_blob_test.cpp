// Programs are taken in the form of the interface's shader format.
#include <gtest/gtest.h>

#include "tessel_shader_blob.h"

using facet::RenderShaderFormat;

// The pointer and size comparisons require the embedded array itself, not a copy. Twenty bytes is
// the length of the five-word SPIR-V header.
TEST(ShaderBlob, VulkanTakesTheSpirvModule) {
  const Tessel::ShaderBlob blob = TESSEL_SHADER_BLOB(IdleCS, RenderShaderFormat::SPIRV);
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(blob.data, IdleCSBlobSPIRV);
  EXPECT_EQ(blob.size, IdleCSBlobSPIRV_size);
  ASSERT_GE(blob.size, 20u);
  EXPECT_EQ(blob.size % 4, 0u);
  // Joined byte by byte from the lowest, so the result depends on neither the host's byte order
  // nor the array's alignment: 03 02 23 07 gives 0x07230203.
  const uint32_t magic = uint32_t(blob.data[0]) | uint32_t(blob.data[1]) << 8 | uint32_t(blob.data[2]) << 16 |
                         uint32_t(blob.data[3]) << 24;
  EXPECT_EQ(magic, 0x07230203u);
}

// The first request has to name its program and the second must not add its own name. An earlier
// DXIL request in the same process could use up the message and fail this test.
TEST(ShaderBlob, ABuildWithoutDxilSaysSoOnce) {
  ASSERT_EQ(DOV_SHADERS_HAVE_DXIL, 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(TESSEL_SHADER_BLOB(TextureDecodeCS, RenderShaderFormat::DXIL).empty());
  EXPECT_TRUE(TESSEL_SHADER_BLOB(IdleCS, RenderShaderFormat::DXIL).empty());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("no DXIL programs"), std::string::npos) << said;
  EXPECT_NE(said.find("TextureDecodeCS"), std::string::npos) << said;
  EXPECT_EQ(said.find("IdleCS"), std::string::npos) << said;
  EXPECT_TRUE(TESSEL_SHADER_BLOB(IdleCS, RenderShaderFormat::UNKNOWN).empty());
}

// The macro is applied to the names in the program list, so a newly listed program is covered
// without a change here.
TEST(ShaderBlob, EveryListedProgramIsAValidModule) {
#define CHECK_PROGRAM(name)                                              \
  {                                                                      \
    const Tessel::ShaderBlob blob = TESSEL_SHADER_BLOB(name, RenderShaderFormat::SPIRV); \
    EXPECT_FALSE(blob.empty()) << #name;                                 \
    EXPECT_EQ(blob.size % 4, 0u) << #name;                               \
  }
  DOV_SHADER_PROGRAMS(CHECK_PROGRAM)
#undef CHECK_PROGRAM
}

TEST(ShaderBlob, ProgramsAreFoundByName) {
  EXPECT_EQ(Tessel::findShaderBlob("BoxFilterCS", RenderShaderFormat::SPIRV).data, BoxFilterCSBlobSPIRV);
  // An unknown name gives an empty blob rather than a failure.
  EXPECT_TRUE(Tessel::findShaderBlob("NoSuchProgramCS", RenderShaderFormat::SPIRV).empty());
}
