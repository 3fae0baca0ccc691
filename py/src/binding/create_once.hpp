// Objects created once per process on first use (class objects), safely when several
// threads ask at once: one thread creates, the others wait for it, and `slot` is
// published only complete. A waiting thread detaches from the interpreter while it
// waits, so that the creating thread (which runs Python code and may need every thread
// to pause, as the free-threaded collector does) is never blocked by it. A creation that
// throws leaves the slot empty; the next caller tries again.
#pragma once

#include <Python.h>

#include <atomic>
#include <exception>
#include <mutex>

namespace morva::py {

template <class T, class Make>
T* create_once(std::once_flag& once, std::atomic<T*>& slot, Make&& make) {
  if (T* ready = slot.load(std::memory_order_acquire)) return ready;
  PyThreadState* state = PyEval_SaveThread();
  try {
    std::call_once(once, [&] {
      PyEval_RestoreThread(state);
      std::exception_ptr failure;
      try {
        slot.store(make(), std::memory_order_release);
      } catch (...) {
        failure = std::current_exception();
      }
      state = PyEval_SaveThread();
      if (failure) std::rethrow_exception(failure);
    });
  } catch (...) {
    PyEval_RestoreThread(state);
    throw;
  }
  PyEval_RestoreThread(state);
  return slot.load(std::memory_order_acquire);
}

}  // namespace morva::py
