#pragma once
// The connection that takes over from one whose server announced its shutdown. It is opened on a
// thread of its own while the old connection is still being read, so no message falls between
// the two: the old one is left only once the new one is up.
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "exchange/stream_session.h"

class RequestBudget;

class StreamSuccessor {
 public:
  // Gives up an opening still under way, as abandon() does: a hand-over cut short by an error
  // neither waits out its delay nor opens a connection nobody takes.
  ~StreamSuccessor();

  // Starts opening `target` at `endpoint` once `delay` has passed (the old connection is read on
  // meanwhile). When the opening ends, however it ends, `wake` is interrupted, so a read of the
  // old connection that waits on `ready()` sees it at once. Given up before it opened, it hands
  // over no connection. A refusal of the upgrade reaches `budget` as it comes, so its Retry-After
  // holds also when the opening is given up afterwards.
  void start(WaitInterrupt* wake, const HostPort& endpoint, const std::string& target,
             std::chrono::milliseconds delay, std::chrono::milliseconds timeout, RequestBudget& budget,
             std::function<bool()> give_up);
  bool started() const { return worker.joinable(); }
  bool ready() const { return done; }
  const std::string& target() const { return stream_target; }
  // Waits for the opening to end (bounded by its delay, its time-out and by `give_up`) and hands
  // over the open connection, if any; rethrows what made the opening fail.
  std::unique_ptr<StreamSession> take();
  // Gives the opening up at once, also while it waits out its delay, and hands over the
  // connection it had opened already, if any; a failure is dropped (a refusal has reached the
  // budget already).
  std::unique_ptr<StreamSession> abandon();

 private:
  std::string stream_target;
  WaitInterrupt* interrupt = nullptr;
  std::unique_ptr<StreamSession> session;
  std::exception_ptr failure;
  std::atomic<bool> done{false};
  std::atomic<bool> abandoned{false};
  std::jthread worker;  // last: joined before the members it writes go away
};
