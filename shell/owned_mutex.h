#pragma once
// A mutex that can tell whether the calling thread holds it. A path that may run while its own
// thread holds the lock (a handler called from inside a failed call in the middle of a frame)
// asks instead of trying: try_lock on a std::mutex the caller owns is undefined, and waiting
// for it would wait for ever.
#include <atomic>
#include <mutex>
#include <thread>

class OwnedMutex {
 public:
  void lock() {
    mutex_.lock();
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    holder_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Exact for the calling thread: only the holder writes its own id, and clears it before letting
  // go, so another thread's reading may be stale but never this thread's id unless it holds it.
  bool held_by_this_thread() const { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
};
