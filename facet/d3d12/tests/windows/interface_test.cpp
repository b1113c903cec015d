// The interface and device on the Direct3D 12 of the machine the tests run
// on. Where no adapter offers the version-8 device (Wine's Direct3D 12 offers
// only the base device), createDevice must say so and return empty.
#include <gtest/gtest.h>

#include <cstring>

#include "facet_d3d12.h"

namespace facet {
namespace {

// The name loop may run zero times, so a machine without adapters still passes; only a null
// factory or a wrong shader format fails there.
TEST(D3D12Interface, CreatesTheFactoryAndNamesDXIL) {
  std::unique_ptr<RenderInterface> renderInterface = CreateD3D12Interface();
  ASSERT_NE(renderInterface, nullptr);
  EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::DXIL);
  for (const std::string& name : renderInterface->getDeviceNames()) {
    std::printf("[ adapter  ] %s\n", name.c_str());
    EXPECT_FALSE(name.empty());
  }
}

TEST(D3D12Interface, CreateDeviceTakesAVersion8DeviceOrReportsThatThereIsNone) {
  std::unique_ptr<RenderInterface> renderInterface = CreateD3D12Interface();
  ASSERT_NE(renderInterface, nullptr);

  // The probe asks the default adapter directly, so the expected outcome does not depend on the
  // code under test. The pointer stays null on failure, hence the guarded Release.
  ID3D12Device8* probe = nullptr;
  const bool version8 = SUCCEEDED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&probe)));
  if (probe != nullptr) probe->Release();

  testing::internal::CaptureStderr();
  std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
  const std::string printed = testing::internal::GetCapturedStderr();
  if (version8 && !renderInterface->getDeviceNames().empty()) {
    ASSERT_NE(device, nullptr) << printed;
    EXPECT_NE(device->getDescription().name, "Unknown");
    std::printf("[ device   ] %s\n", device->getDescription().name.c_str());
  } else {
    std::printf("[ device   ] no adapter offers the version-8 device\n");
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(printed, "Unable to create a D3D12 device with the required features.\n");
  }
}

TEST(D3D12Interface, AdapterNamesOfAFullDescriptionField) {
  DXGI_ADAPTER_DESC1 desc = {};
  // Filling all 128 characters leaves no terminator, so the conversion has to stop at the end of
  // the field.
  for (wchar_t& c : desc.Description) c = L'A';
  EXPECT_EQ(adapterNameOf(desc), std::string(128, 'A'));
  const wchar_t name[] = L"Caf\u00e9 GPU";
  // The copy includes the terminator, and the old A's remain behind it, so the name must end at
  // the first null. U+00E9 becomes the two UTF-8 bytes C3 A9.
  std::memcpy(desc.Description, name, sizeof(name));
  EXPECT_EQ(adapterNameOf(desc), "Caf\xc3\xa9 GPU");
  EXPECT_EQ(toUtf16("Caf\xc3\xa9"), L"Caf\u00e9");
}

}  // namespace
}  // namespace facet
