#pragma once
// Waits for a condition another thread makes true: polls `done` every few milliseconds until it
// holds or `limit` has passed (stretched under a sanitizer, see time_limits.h), and returns its
// last answer. Tests wait on conditions this way, never on fixed sleeps, so they hold on a
// loaded machine and under the sanitizers.
#include <chrono>
#include <thread>

#include "tests/support/time_limits.h"

template <class Pred>
bool wait_until(Pred&& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + slowed(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}
