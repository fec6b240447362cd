/*
 * Runs queued callables on a fixed set of worker threads and hands back each result through a
 * future. enqueue() wraps the call in a shared packaged_task, appends it under the mutex and wakes
 * one worker. Workers take tasks in queue order and run them outside the lock. The destructor sets
 * `stop`, wakes every worker and joins them, and workers exit only once the queue is empty.
 */
#pragma once
// A fixed set of worker threads taking tasks from one first-in-first-out queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

namespace Core {

class ThreadPool {
 public:
  explicit ThreadPool(unsigned long long threads) {
    for (unsigned long long i = 0; i < threads; ++i) workers.emplace_back([this] { worker_loop(); });
  }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues f(args...); the future carries its result or exception. Throws after the pool stopped.
  template <class F, class... Args>
  auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
    using R = std::invoke_result_t<F, Args...>;
    // packaged_task is move-only while std::function needs a copyable target, so the task sits
    // behind a shared_ptr that the queued lambda copies.
    auto task = std::make_shared<std::packaged_task<R()>>(
        [fn = std::forward<F>(f), ... a = std::forward<Args>(args)]() mutable {
          // The stored callable and arguments are moved into the call, since each task runs only
          // once.
          return std::invoke(std::move(fn), std::move(a)...);
        });
    std::future<R> result = task->get_future();
    {
      std::lock_guard lock(mutex);
      if (stop) throw std::runtime_error("enqueue on stopped ThreadPool");
      tasks.emplace_back([task] { (*task)(); });
    }
    // Notified after the lock is released, so the woken worker doesn't wait on the mutex.
    condition.notify_one();
    return result;
  }

  // Runs every queued task, then joins the workers.
  ~ThreadPool() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    condition.notify_all();
    for (auto& w : workers)
      if (w.joinable()) w.join();
  }

 private:
  void worker_loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        // The predicate guards against spurious wake-ups and against a notification sent before
        // this worker began waiting.
        condition.wait(lock, [this] { return stop || !tasks.empty(); });
        // While tasks remain, stopping does not end the loop, so the destructor's join waits for
        // the queue to drain.
        if (stop && tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      // An exception from the task is stored in its future by packaged_task rather than ending
      // this thread.
      task();
    }
  }

  std::vector<std::thread> workers;
  std::deque<std::function<void()>> tasks;
  std::mutex mutex;
  std::condition_variable condition;
  bool stop = false;
};

}  // namespace Core
