// Host threads: names, priorities and threads on a caller-given stack.
#pragma once
#include <cstddef>
#include <cstdint>

struct PlatThread;
// Starts `entry(arg)` on a new host thread; with a stack range it runs on that
// memory (it must stay valid until the thread ends). nullptr on failure.
PlatThread* plat_thread_start(void (*entry)(void*), void* arg, void* stack_base, size_t stack_size,
                              const char* name);
// Joins the thread; a timeout of 0 waits for ever. Returns false on timeout
// (the thread is then still joinable).
bool plat_thread_join(PlatThread* thread, uint64_t timeout_ms);
void plat_thread_detach(PlatThread* thread);
// Names the calling thread (visible to debuggers; cut to the host's length).
void plat_thread_set_name(const char* name);
// Priority hint for the calling thread: -3 idle, -2 lowest .. 2 highest.
// Best effort: without privileges a thread can lower its priority but not
// raise it again.
void plat_thread_set_priority(int level);
