#pragma once
// Bounded waits for asynchronous network operations on one I/O context. A wait ends when its
// operation completes, when its deadline passes, or when the caller gives up; another thread
// can make every registered wait look at its give-up condition at once (no polling).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

// Wakes waits from other threads: a stop request or a resubscription reaches a blocked read at
// once instead of at its next time-out.
class WaitInterrupt {
 public:
  // Every wait registered now re-checks its give-up condition.
  void interrupt();

  class Registration {
   public:
    Registration(WaitInterrupt* owner, boost::asio::io_context& io);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    WaitInterrupt* owner;
    boost::asio::io_context* io;
  };

 private:
  std::mutex mutex;
  std::vector<boost::asio::io_context*> contexts;
};

struct WaitControl {
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> give_up;       // asked whenever the wait wakes; may be empty
  WaitInterrupt* interrupt = nullptr;  // wakes the wait from other threads; may be null
};

// Completion state of one operation. Handlers hold it by shared pointer, so a handler that runs
// after its waiter has left writes to live memory.
struct OpState {
  bool done = false;
  boost::system::error_code ec;
};

class OpCompletion {
 public:
  OpCompletion() : state(std::make_shared<OpState>()) {}
  template <class... Rest>
  void operator()(boost::system::error_code ec, Rest&&...) const {
    state->ec = ec;
    state->done = true;
  }
  std::shared_ptr<OpState> state;
};

// How long a cancelled operation is given to run its handler before a wait leaves it.
constexpr std::chrono::milliseconds kCancelGrace{250};

enum class WaitOutcome { completed, timed_out, gave_up };

// Runs `io` until the operation behind `state` completes, the deadline passes or the caller gives
// up. The operation is left as it is (a timed-out read may go on later).
WaitOutcome wait_for(boost::asio::io_context& io, const OpState& state, const WaitControl& control);

// Sleeps until `until`; ends early (false) when `give_up` holds, which `interrupt` makes it ask
// at once.
bool sleep_until(std::chrono::steady_clock::time_point until, const std::function<bool()>& give_up,
                 WaitInterrupt* interrupt);

// As wait_for; when the operation did not complete, `cancel` aborts it and its handler is given
// a short grace to run. ec is the operation's result when completed.
WaitOutcome await_op(boost::asio::io_context& io, const OpCompletion& op, const WaitControl& control,
                     const std::function<void()>& cancel, boost::system::error_code& ec);
