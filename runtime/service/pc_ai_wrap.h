// The link-time wrap of the OS library's AI buffer hand-over: in virtual mode
// it times the buffer's completion in virtual time.
#pragma once
#include <cstdint>

extern "C" int32_t __wrap_osAiSetNextBuffer(uint32_t buffer, uint32_t length);
