// The Vulkan interface on the software driver: instance, names, capabilities,
// and the harness's own promise that validation messages are seen.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/vulkan_harness.h"

namespace {

using facet_test::FacetVulkanTest;

TEST(VulkanInterface, CreatesAnInstanceThatListsTheSoftwareDevice) {
  ASSERT_TRUE(facet_test::validationLayerEnabled());
  std::unique_ptr<facet::RenderInterface> renderInterface = facet_test::createValidatedInterface();
  ASSERT_NE(renderInterface, nullptr);
  auto* vulkan = static_cast<facet::VulkanInterface*>(renderInterface.get());
  EXPECT_NE(vulkan->instance, VK_NULL_HANDLE);
  EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, facet::RenderShaderFormat::SPIRV);
  EXPECT_STREQ(vulkan->appInfo.pApplicationName, "facet");
  EXPECT_STREQ(vulkan->appInfo.pEngineName, "facet");
  EXPECT_EQ(vulkan->appInfo.applicationVersion, 0x400000u);
  EXPECT_EQ(vulkan->appInfo.engineVersion, 0x400000u);
  EXPECT_EQ(vulkan->appInfo.apiVersion, 0x402000u);

  const std::vector<std::string>& names = renderInterface->getDeviceNames();
  EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                          [](const std::string& name) { return name.rfind("llvmpipe", 0) == 0; }));
  {
    facet_test::ValidationMessenger messenger(renderInterface.get());
  }
  renderInterface.reset();
  facet_test::expectNoValidationMessages();
}

TEST(VulkanInterface, WithoutAWindowSystemOnlyTheSurfaceExtensionIsRequired) {
  // No SDL video subsystem runs in this process.
  const facet::VulkanExtensionSet& required = facet::RequiredInstanceExtensions();
  EXPECT_EQ(required, facet::VulkanExtensionSet{"VK_KHR_surface"});
  EXPECT_TRUE(facet::OptionalInstanceExtensions().empty());
}

TEST(VulkanInterface, NoDriverGivesNoInterface) {
  // The loader reads the driver list when the instance is made, so pointing
  // it at a missing file here leaves this process without any driver.
  setenv("VK_DRIVER_FILES", "/nonexistent/facet_missing_icd.json", 1);
  setenv("VK_ICD_FILENAMES", "/nonexistent/facet_missing_icd.json", 1);
  testing::internal::CaptureStderr();
  std::unique_ptr<facet::RenderInterface> renderInterface = facet::CreateVulkanInterface();
  const std::string errors = testing::internal::GetCapturedStderr();
  // Without a driver nothing offers the surface extension.
  EXPECT_EQ(renderInterface, nullptr);
  EXPECT_EQ(errors,
            "Missing required extension: VK_KHR_surface.\n"
            "Unable to create instance. Required extensions are missing.\n");
}

class ValidationHarness : public FacetVulkanTest {};

TEST_F(ValidationHarness, SeesAnInvalidCall) {
  // A buffer of size 0 is invalid usage: the messenger must report it, or no
  // test could trust a clean run.
  VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = 0;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  if (vkCreateBuffer(vulkanDevice()->vk, &info, nullptr, &buffer) == VK_SUCCESS) {
    vkDestroyBuffer(vulkanDevice()->vk, buffer, nullptr);
  }
  EXPECT_FALSE(facet_test::ValidationLog::take().empty());
}

}  // namespace
