#pragma once
// Drives one asynchronous operation on an I/O context against a deadline.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>

#include <boost/asio/io_context.hpp>

// Runs `io` until `done` is set, the deadline passes or `keep_going` turns false (checked every
// 50 ms). On the latter two `cancel` aborts the operation and its handler is run to completion;
// returns whether it finished.
inline bool run_until_done(boost::asio::io_context& io, const bool& done,
                           std::chrono::steady_clock::time_point deadline,
                           const std::function<bool()>& keep_going, const std::function<void()>& cancel) {
  using namespace std::chrono_literals;
  while (!done) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || (keep_going && !keep_going())) break;
    io.restart();
    io.run_for(std::min<std::chrono::steady_clock::duration>(deadline - now, 50ms));
  }
  if (done) return true;
  cancel();
  io.restart();
  io.run();
  return false;
}

inline std::function<bool()> while_true(const std::atomic<bool>* flag) {
  if (!flag) return {};
  return [flag] { return flag->load(); };
}
