// Scheduling priorities of the engine's helper threads, so that work in the
// background leaves the processors to the window and to the thread that
// writes the database. Best effort: where the system refuses, the thread
// runs at its normal priority.
#pragma once

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quillora {

// The calling thread runs only on what the other threads leave of the
// processors: on Linux its idle scheduling class.
inline void lower_thread_priority() {
#ifdef _WIN32
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
#elif defined(__linux__)
  sched_param param{};
  sched_setscheduler(0, SCHED_IDLE, &param);  // 0: this thread
#endif
}

// The calling thread yields to threads of normal priority, such as the
// window's, yet still gets a fair share when the processors are busy.
inline void below_normal_thread_priority() {
#ifdef _WIN32
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
  // On Linux a nice value belongs to the thread named by its id.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace quillora
