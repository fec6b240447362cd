#include "exchange/stream_successor.h"

#include <utility>

#include "net/wait.h"

void StreamSuccessor::start(WaitInterrupt* wake, const HostPort& endpoint, const std::string& target,
                            std::chrono::milliseconds delay, std::chrono::milliseconds timeout,
                            std::function<bool()> give_up) {
  stream_target = target;
  done = false;
  worker = std::jthread([this, wake, endpoint, delay, timeout, give_up = std::move(give_up)] {
    try {
      if (sleep_until(std::chrono::steady_clock::now() + delay, give_up, wake)) {
        auto next = std::make_unique<StreamSession>(wake);
        next->open(endpoint, stream_target, timeout, give_up);
        session = std::move(next);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    if (wake) wake->interrupt();
  });
}

std::unique_ptr<StreamSession> StreamSuccessor::take() {
  if (worker.joinable()) worker.join();
  if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
  return std::move(session);
}
