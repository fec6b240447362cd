/*
 * Implements bounded waits on one I/O context. wait_for runs the context one handler at a time and
 * checks completion, give-up and deadline after each; WaitInterrupt keeps the contexts currently
 * waited on and posts a no-op to each to wake them. await_op cancels an operation that did not
 * complete and lets its handler run; sleep_until reuses the loop with an operation that never
 * completes.
 */
#include "net/wait.h"

#include <algorithm>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

namespace {
void run_one_until(boost::asio::io_context& io, std::chrono::steady_clock::time_point until) {
  // A context that ran out of work is stopped and would return at once; restart lets it block
  // again.
  if (io.stopped()) io.restart();
  io.run_one_until(until);
}
}  // namespace

void WaitInterrupt::interrupt() {
  std::lock_guard lock(mutex);
  // A posted no-op makes a blocked run_one return; the waiter then asks its condition again.
  for (auto* io : contexts) boost::asio::post(*io, [] {});
}

WaitInterrupt::Registration::Registration(WaitInterrupt* o, boost::asio::io_context& context)
    : owner(o), io(&context) {
  if (!owner) return;
  std::lock_guard lock(owner->mutex);
  owner->contexts.push_back(io);
}

WaitInterrupt::Registration::~Registration() {
  if (!owner) return;
  std::lock_guard lock(owner->mutex);
  auto it = std::find(owner->contexts.begin(), owner->contexts.end(), io);
  if (it != owner->contexts.end()) owner->contexts.erase(it);
}

WaitOutcome wait_for(boost::asio::io_context& io, const OpState& state, const WaitControl& control) {
  // The registration lasts only for this wait, so interrupt() reaches this context only while the
  // loop runs.
  WaitInterrupt::Registration registration(control.interrupt, io);
  for (;;) {
    // Completion is checked first, so an operation that finished as the deadline passed still
    // counts as completed.
    if (state.done) return WaitOutcome::completed;
    if (control.give_up && control.give_up()) return WaitOutcome::gave_up;
    if (std::chrono::steady_clock::now() >= control.deadline) return WaitOutcome::timed_out;
    run_one_until(io, control.deadline);
  }
}

bool sleep_until(std::chrono::steady_clock::time_point until, const std::function<bool()>& give_up,
                 WaitInterrupt* interrupt) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);  // keeps run_one waiting for the interrupt
  OpState never;
  // Only a time-out returns true; ending early because give_up holds returns false.
  return wait_for(io, never, {until, give_up, interrupt}) == WaitOutcome::timed_out;
}

WaitOutcome await_op(boost::asio::io_context& io, const OpCompletion& op, const WaitControl& control,
                     const std::function<void()>& cancel, boost::system::error_code& ec) {
  WaitOutcome outcome = wait_for(io, *op.state, control);
  if (outcome == WaitOutcome::completed) {
    ec = op.state->ec;
    return outcome;
  }
  if (cancel) cancel();
  auto grace = std::chrono::steady_clock::now() + kCancelGrace;
  while (!op.state->done && std::chrono::steady_clock::now() < grace) run_one_until(io, grace);
  return outcome;
}
