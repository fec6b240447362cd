// Bounded waits: another thread's interrupt reaches a blocked wait at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "net/wait.h"

using namespace std::chrono_literals;

TEST(WaitTest, InterruptWakesAWaitThatThenGivesUp) {
  boost::asio::io_context io;
  boost::asio::steady_timer never(io, 1h);
  OpCompletion op;
  never.async_wait(op);
  WaitInterrupt interrupt;
  std::atomic<bool> stop{false};
  WaitControl control;
  control.deadline = std::chrono::steady_clock::now() + 1h;
  control.give_up = [&] { return stop.load(); };
  control.interrupt = &interrupt;
  std::thread other([&] {
    std::this_thread::sleep_for(50ms);
    stop = true;
    interrupt.interrupt();
  });
  boost::system::error_code ec;
  EXPECT_EQ(await_op(io, op, control, [&] { never.cancel(); }, ec), WaitOutcome::gave_up);
  other.join();
  EXPECT_TRUE(op.state->done);  // the cancelled operation was given its grace to finish
}

TEST(WaitTest, DeadlineEndsTheWaitAndLeavesTheOperationPending) {
  boost::asio::io_context io;
  boost::asio::steady_timer later(io, 1h);
  OpCompletion op;
  later.async_wait(op);
  WaitControl control;
  control.deadline = std::chrono::steady_clock::now() + 20ms;
  EXPECT_EQ(wait_for(io, *op.state, control), WaitOutcome::timed_out);
  EXPECT_FALSE(op.state->done);
}
