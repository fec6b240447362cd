/*
 * Runs one hand-over opening on a worker thread. start() resets the flags and launches the worker,
 * which sleeps out the delay, opens a StreamSession, and stores either the session or the
 * exception; it then sets done and interrupts wake. take() and abandon() both join the worker
 * before they touch session or failure, so those members are read only after the thread that wrote
 * them has ended.
 */
#include "exchange/stream_successor.h"

#include <utility>

#include "net/wait.h"

StreamSuccessor::~StreamSuccessor() {
  if (started()) abandon();
}

void StreamSuccessor::start(WaitInterrupt* wake, const HostPort& endpoint, const std::string& target,
                            std::chrono::milliseconds delay, std::chrono::milliseconds timeout, RequestBudget& budget,
                            std::function<bool()> give_up) {
  stream_target = target;
  interrupt = wake;
  done = false;
  abandoned = false;
  // The give-up test also checks abandoned, so abandon() cuts short both the delay sleep and the
  // open through the same interrupt; a sleep that is given up leaves session empty.
  worker = std::jthread([this, wake, endpoint, delay, timeout, &budget, caller_gives_up = std::move(give_up)] {
    auto stop_opening = [this, &caller_gives_up] { return abandoned || caller_gives_up(); };
    try {
      if (sleep_until(std::chrono::steady_clock::now() + delay, stop_opening, wake)) {
        auto next = std::make_unique<StreamSession>(wake);
        next->open(endpoint, stream_target, timeout, stop_opening, budget);
        session = std::move(next);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // done is set only after session or failure has been written, so a reader that sees ready()
    // and then joins finds the outcome already in place.
    done = true;
    if (wake) wake->interrupt();
  });
}

std::unique_ptr<StreamSession> StreamSuccessor::take() {
  if (worker.joinable()) worker.join();
  if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
  return std::move(session);
}

std::unique_ptr<StreamSession> StreamSuccessor::abandon() {
  abandoned = true;
  if (interrupt) interrupt->interrupt();
  if (worker.joinable()) worker.join();
  // Only the failure is dropped; a session that finished opening before the flag was seen is still
  // handed over.
  failure = nullptr;
  return std::move(session);
}
