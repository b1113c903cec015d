#include "plat_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "plat_crash.h"
#include "plat_memory.h"

struct PlatThread {
  pthread_t handle;
};

namespace {

// Owned by the new thread (freed as it starts), so that a detached thread
// never reads memory its starter has let go.
struct StartRecord {
  void (*entry)(void*);
  void* arg;
  char name[16];
};

void* thread_main(void* p) {
  StartRecord start = *static_cast<StartRecord*>(p);
  delete static_cast<StartRecord*>(p);
  if (start.name[0]) pthread_setname_np(pthread_self(), start.name);
  if (plat_crash_installed()) plat_crash_thread_init();
  start.entry(start.arg);
  return nullptr;
}

void copy_name(char (&out)[16], const char* name) {
  out[0] = '\0';
  if (!name) return;
  // The kernel keeps 15 characters and the terminator.
  std::strncpy(out, name, sizeof out - 1);
  out[sizeof out - 1] = '\0';
}

}  // namespace

PlatThread* plat_thread_start(void (*entry)(void*), void* arg, void* stack_base, size_t stack_size,
                              const char* name) {
  auto* start = new (std::nothrow) StartRecord{entry, arg, {}};
  auto* thread = new (std::nothrow) PlatThread{};
  if (!start || !thread) {
    plat_set_last_error(ENOMEM);
    delete start;
    delete thread;
    return nullptr;
  }
  copy_name(start->name, name);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = 0;
  if (stack_base && stack_size) rc = pthread_attr_setstack(&attr, stack_base, stack_size);
  if (rc == 0) rc = pthread_create(&thread->handle, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    plat_set_last_error(static_cast<unsigned long>(rc));
    delete start;
    delete thread;
    return nullptr;
  }
  return thread;
}

bool plat_thread_join(PlatThread* thread, uint64_t timeout_ms) {
  if (!thread) return true;
  if (timeout_ms == 0) {
    pthread_join(thread->handle, nullptr);
  } else {
    timespec due{};
    clock_gettime(CLOCK_REALTIME, &due);
    due.tv_sec += time_t(timeout_ms / 1000);
    due.tv_nsec += long(timeout_ms % 1000) * 1000000L;
    if (due.tv_nsec >= 1000000000L) {
      due.tv_sec += 1;
      due.tv_nsec -= 1000000000L;
    }
    int rc = pthread_timedjoin_np(thread->handle, nullptr, &due);
    if (rc == ETIMEDOUT) return false;
  }
  delete thread;
  return true;
}

void plat_thread_detach(PlatThread* thread) {
  if (!thread) return;
  pthread_detach(thread->handle);
  delete thread;
}

void plat_thread_set_name(const char* name) {
  char cut[16];
  copy_name(cut, name);
  pthread_setname_np(pthread_self(), cut);
}

void plat_thread_set_priority(int level) {
  if (level < -3) level = -3;
  if (level > 2) level = 2;
  // A thread's nice value; raising it above normal needs privileges the
  // program usually lacks, and that is fine for a hint. Idle work takes the
  // weakest value there is.
  const int nice = level == -3 ? 19 : -5 * level;
  setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), nice);
}
