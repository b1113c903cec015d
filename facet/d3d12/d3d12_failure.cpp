// The failure line of native calls, and the text conversions the native
// names need.
#include <cstdio>

#include "facet_d3d12.h"

namespace facet {

void d3d12ReportFailure(const char* call, HRESULT result) {
  // The cast to uint32_t comes first so that a negative HRESULT is not sign-extended where long is
  // 64 bits wide. E_OUTOFMEMORY prints as 0x8007000E.
  std::fprintf(stderr, "%s failed with error code 0x%lX.\n", call, static_cast<unsigned long>(uint32_t(result)));
}

std::string toUtf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // Passing -1 makes the length count the terminator, so 1 means empty text and 0 a failed
  // conversion. Both give an empty string.
  if (length <= 1) {
    return std::string();
  }
  std::string result(size_t(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
  return result;
}

std::wstring toUtf16(const std::string& text) {
  if (text.empty()) {
    return std::wstring();
  }
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring result(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), length);
  return result;
}

std::string adapterNameOf(const DXGI_ADAPTER_DESC1& desc) {
  constexpr size_t capacity = sizeof(desc.Description) / sizeof(desc.Description[0]);
  // One element more than Description holds, all zero, so toUtf8 finds a terminator even when the
  // name fills the whole array.
  wchar_t name[capacity + 1] = {};
  for (size_t i = 0; i < capacity && desc.Description[i] != L'\0'; i++) name[i] = desc.Description[i];
  return toUtf8(name);
}

}  // namespace facet
