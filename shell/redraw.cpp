#include "shell/redraw.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

namespace {

std::atomic<bool> requested{false};
double soonest_change = std::numeric_limits<double>::infinity();  // UI thread only

int wake_fd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

}  // namespace

void request_redraw() {
  if (requested.exchange(true)) return;  // the loop is woken already
  if (wake_fd() < 0) return;
  const uint64_t one = 1;
  // It can only fail on a counter that is already readable: the loop wakes either way.
  [[maybe_unused]] const ssize_t written = write(wake_fd(), &one, sizeof one);
}

bool redraw_requested() { return requested.load(); }

void take_redraw_request() {
  // Cleared before the wake-up is drained: a request that falls in between leaves the flag set,
  // which the loop looks at before it waits.
  requested.store(false);
  uint64_t count = 0;
  if (wake_fd() >= 0) [[maybe_unused]] const ssize_t read_bytes = read(wake_fd(), &count, sizeof count);
}

int redraw_wake_fd() { return wake_fd(); }

void redraw_within(double seconds) { soonest_change = std::min(soonest_change, std::max(0.0, seconds)); }

double take_redraw_within() {
  const double soonest = soonest_change;
  soonest_change = std::numeric_limits<double>::infinity();
  return soonest;
}
