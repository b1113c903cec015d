// The check before a call through a guest word. Game data, files and save
// states can hold words that are meant to be host function addresses (hooks,
// callbacks, entries); such a word is called only when it is the address of a
// function in the function-pointer table. Anything else gets a clear line and
// is not called.
#pragma once
#include <cstdint>

// The host function a guest word names, or 0 (with a line naming `what`)
// when the word is not a known function.
uint64_t pc_fnptr_checked(uint32_t word, const char* what);
// 1 when the word is the address of a known function (no line).
int pc_fnptr_is_known(uint32_t word);

// The checked word as a function pointer of the caller's type, or null.
template <class Fn>
inline Fn* pc_guest_function(uint32_t word, const char* what) {
  return reinterpret_cast<Fn*>(static_cast<uintptr_t>(pc_fnptr_checked(word, what)));
}
