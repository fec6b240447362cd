#pragma once
// Latest signal per symbol and the subscribers that receive every published signal.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "prism/signal.h"

namespace Prism {

// What a subscriber wants; every unset part matches everything.
struct SignalFilter {
  std::optional<std::string> symbol;
  std::optional<int8_t> direction;
  std::optional<int16_t> timeframe;
  std::optional<double> min_score;  // signed: min_score <= score
  bool passed_only = false;

  bool matches(const PrismSignal& signal) const;
};

using SignalCallback = std::function<void(const PrismSignal&)>;

// Tracks the calls of one subscription in progress so that unsubscribing can wait for them.
struct CallGuard {
  std::mutex mutex;
  std::condition_variable idle;
  int in_flight = 0;
  bool alive = true;
  std::atomic<bool> failure_reported{false};
};

struct Subscriber {
  uint64_t id = 0;
  SignalFilter filter;
  SignalCallback callback;
  std::shared_ptr<CallGuard> guard;
};

class ResultsHub;

// Owns one subscription; releasing or destroying it unsubscribes. Movable, not copyable.
class SubscriptionHandle {
 public:
  SubscriptionHandle() = default;
  SubscriptionHandle(ResultsHub* hub, uint64_t id);
  SubscriptionHandle(SubscriptionHandle&& other) noexcept;
  SubscriptionHandle& operator=(SubscriptionHandle&& other) noexcept;
  SubscriptionHandle(const SubscriptionHandle&) = delete;
  SubscriptionHandle& operator=(const SubscriptionHandle&) = delete;
  ~SubscriptionHandle();

  void release();
  bool active() const { return active_.load(); }
  uint64_t id() const { return id_; }

 private:
  ResultsHub* hub_ = nullptr;
  uint64_t id_ = 0;
  std::atomic<bool> active_{false};
};

class ResultsHub {
 public:
  // Remembers the signal as its symbol's latest and calls every matching subscriber on this
  // thread, with no hub lock held. A throwing callback is reported once and skipped.
  void publish(const PrismSignal& signal);
  SubscriptionHandle subscribe(SignalFilter filter, SignalCallback callback);
  // Once this returns the callback is not called again: a call already under way on another
  // thread is waited for, so the caller must not hold a lock that the callback takes. Called from inside a callback (which may unsubscribe itself) it does
  // not wait, so that two callbacks unsubscribing each other cannot block each other.
  void unsubscribe(uint64_t id);
  std::optional<PrismSignal> latest(const std::string& symbol) const;
  size_t subscriber_count() const;

 private:
  mutable std::mutex mutex;
  std::vector<Subscriber> subscribers;
  std::atomic<uint64_t> next_id{1};
  mutable std::mutex signals_mutex;
  std::unordered_map<std::string, PrismSignal> signals;
};

}  // namespace Prism

using SubscriptionHandle = Prism::SubscriptionHandle;
