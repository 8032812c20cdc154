// Objects of one thread that live until the thread ends: scratch buffers
// kept between calls, the thread's connections, its compressor.
//
// Why not a plain thread_local object: with MinGW-w64 (the Windows build),
// the storage of thread_local variables is released when a thread ends
// before the destructors of the objects in it run, so each destructor works
// on freed memory and corrupts the heap (and the crash comes later, in some
// unrelated allocation). Here the thread_local is a plain pointer, which
// needs no destructor; the object lives on the heap, and is deleted either
// by an empty guard's destructor (which reads nothing of its own storage)
// or by a thread-specific key's destructor, which is handed the object
// itself, whichever runs first. On Linux the guard runs first, at the
// moment a thread_local object's destructor would, and for the main thread
// too, as the process exits.
#pragma once

#include <pthread.h>

#include <new>

namespace quillora {

namespace thread_object_detail {

template <class T, class Tag>
struct Slot {
  static void destroy(void* p) { delete static_cast<T*>(p); }

  static pthread_key_t key() {
    static const pthread_key_t k = [] {
      pthread_key_t made;
      if (pthread_key_create(&made, &destroy) != 0) throw std::bad_alloc();
      return made;
    }();
    return k;
  }

  // Deletes the object when the thread's thread_local objects go.
  struct Guard {
    Guard() = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      void* p = pthread_getspecific(key());
      if (!p) return;
      pthread_setspecific(key(), nullptr);
      destroy(p);
    }
  };
};

}  // namespace thread_object_detail

// This thread's T for Tag (one object per pair; a Tag of its own keeps two
// uses of one type apart), value-initialised on first use. Not for use
// while the thread ends (from the destructor of a thread_local object or
// of another such object): the object may be gone by then.
template <class T, class Tag = T>
T& thread_object() {
  using Slot = thread_object_detail::Slot<T, Tag>;
  thread_local T* obj = nullptr;
  if (obj) return *obj;
  thread_local typename Slot::Guard guard;
  T* made = new T();
  if (pthread_setspecific(Slot::key(), made) != 0) {
    delete made;
    throw std::bad_alloc();
  }
  obj = made;
  return *made;
}

}  // namespace quillora
