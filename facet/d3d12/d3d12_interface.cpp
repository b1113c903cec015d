// The Direct3D 12 interface: the DXGI factory, tearing support and the names
// of the usable adapters.
#include "facet_d3d12.h"

namespace facet {

namespace {

// Rejects an adapter when either flag is set, so remote and software adapters do not reach the
// list of names.
bool isUsableAdapter(const DXGI_ADAPTER_DESC1& desc) {
  return (desc.Flags & (DXGI_ADAPTER_FLAG_REMOTE | DXGI_ADAPTER_FLAG_SOFTWARE)) == 0;
}

}  // namespace

std::unique_ptr<RenderInterface> CreateD3D12Interface() {
  auto renderInterface = std::make_unique<D3D12Interface>();
  // The constructor cannot return an error, so validity is asked afterwards; on failure the
  // unique_ptr destroys the half-built interface.
  if (!renderInterface->isValid()) {
    return nullptr;
  }
  return renderInterface;
}

D3D12Interface::D3D12Interface() {
  HRESULT result = CreateDXGIFactory2(0, IID_PPV_ARGS(&dxgiFactory));
  if (FAILED(result)) {
    // The destructor releases the factory only when this is not null.
    dxgiFactory = nullptr;
    d3d12ReportFailure("CreateDXGIFactory2", result);
    return;
  }

  // IDXGIFactory5 is missing on older systems. That is no failure: tearingSupported is then simply
  // left untouched. The queried pointer is a reference of its own and is released apart from
  // dxgiFactory.
  IDXGIFactory5* factory5 = nullptr;
  if (SUCCEEDED(dxgiFactory->QueryInterface(IID_PPV_ARGS(&factory5)))) {
    BOOL allowTearing = FALSE;
    result = factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allowTearing, sizeof(allowTearing));
    tearingSupported = SUCCEEDED(result) && allowTearing != FALSE;
    factory5->Release();
  }

  capabilities.shaderFormat = RenderShaderFormat::DXIL;

  for (UINT index = 0;; index++) {
    IDXGIAdapter1* adapter = nullptr;
    if (dxgiFactory->EnumAdapters1(index, &adapter) == DXGI_ERROR_NOT_FOUND) {
      break;
    }
    DXGI_ADAPTER_DESC1 desc = {};
    if (SUCCEEDED(adapter->GetDesc1(&desc)) && isUsableAdapter(desc)) {
      deviceNames.push_back(adapterNameOf(desc));
    }
    // EnumAdapters1 hands out a reference for each adapter, so it is given back whether or not the
    // name was kept.
    adapter->Release();
  }
}

D3D12Interface::~D3D12Interface() {
  if (dxgiFactory != nullptr) {
    dxgiFactory->Release();
  }
}

std::unique_ptr<RenderDevice> D3D12Interface::createDevice(const std::string& preferredDeviceName) {
  auto device = std::make_unique<D3D12Device>(this, preferredDeviceName);
  if (!device->isValid()) {
    return nullptr;
  }
  return device;
}

const std::vector<std::string>& D3D12Interface::getDeviceNames() const { return deviceNames; }

const RenderInterfaceCapabilities& D3D12Interface::getCapabilities() const { return capabilities; }

}  // namespace facet
