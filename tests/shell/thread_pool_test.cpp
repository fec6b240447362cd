#include "shell/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>

#include "tests/support/wait_until.h"

using namespace std::chrono_literals;

namespace {

// Lets tasks wait until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrder) {
  std::vector<int> order;
  {
    Core::ThreadPool pool(1);
    for (int i = 0; i < 100; ++i) pool.enqueue([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(ThreadPool, FirstFourOfTenStartFirstAndTheRestFollow) {
  Gate gate;
  std::mutex m;
  std::vector<int> started;
  Core::ThreadPool pool(4);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 10; ++i)
    results.push_back(pool.enqueue([&, i] {
      {
        std::lock_guard lock(m);
        started.push_back(i);
      }
      gate.wait();
      return i * i;
    }));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(m);
    return started.size() == 4;
  }));
  std::this_thread::sleep_for(20ms);  // nothing else may start while all four are busy
  {
    std::lock_guard lock(m);
    EXPECT_EQ(std::set<int>(started.begin(), started.end()), (std::set<int>{0, 1, 2, 3}));
  }
  gate.open();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(results[static_cast<size_t>(i)].get(), i * i);
  EXPECT_EQ(started.size(), 10u);
}

TEST(ThreadPool, AQueuedTaskStartsWhenAWorkerFrees) {
  Gate first;
  std::atomic<bool> second_ran{false};
  Core::ThreadPool pool(1);
  pool.enqueue([&] { first.wait(); });
  auto second = pool.enqueue([&] { second_ran = true; });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(second_ran);
  first.open();
  second.get();
  EXPECT_TRUE(second_ran);
}

TEST(ThreadPool, ArgumentsResultsAndExceptionsTravelThroughTheFuture) {
  Core::ThreadPool pool(2);
  auto sum = pool.enqueue([](int a, int b) { return a + b; }, 2, 40);
  auto moved = pool.enqueue([](std::unique_ptr<int> p) { return *p; }, std::make_unique<int>(7));
  auto thrown = pool.enqueue([]() -> int { throw std::logic_error("boom"); });
  EXPECT_EQ(sum.get(), 42);
  EXPECT_EQ(moved.get(), 7);
  EXPECT_THROW(thrown.get(), std::logic_error);
  EXPECT_EQ(pool.enqueue([] { return 1; }).get(), 1);  // the worker went on
}

TEST(ThreadPool, DestructorRunsEveryQueuedTaskFirst) {
  std::atomic<int> done{0};
  {
    Core::ThreadPool pool(4);
    for (int i = 0; i < 200; ++i)
      pool.enqueue([&] {
        std::this_thread::sleep_for(100us);
        ++done;
      });
  }
  EXPECT_EQ(done.load(), 200);
}

TEST(ThreadPool, EnqueueAfterStopThrows) {
  std::string message;
  {
    auto pool = std::make_unique<Core::ThreadPool>(1);
    Core::ThreadPool* raw = pool.get();
    pool->enqueue([raw, &message] {
      // Keep queueing until the destructor has set the stop flag.
      auto until = std::chrono::steady_clock::now() + slowed(5s);
      while (std::chrono::steady_clock::now() < until) {
        try {
          raw->enqueue([] {});
        } catch (const std::runtime_error& e) {
          message = e.what();
          return;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    std::this_thread::sleep_for(10ms);
    pool.reset();
  }
  EXPECT_EQ(message, "enqueue on stopped ThreadPool");
}
