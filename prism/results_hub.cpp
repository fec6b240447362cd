/*
 * Keeps the latest signal per symbol and calls matching subscribers without holding the hub lock.
 * publish copies the matching Subscriber entries under mutex, then runs each callback on the
 * publishing thread while its CallGuard counts the call as in flight. unsubscribe erases the
 * entry, marks its guard dead and waits for in_flight to reach zero, unless this thread is inside
 * a callback, which t_calling records. A SubscriptionHandle calls unsubscribe at most once, when
 * it is released, moved over or destroyed.
 */
#include "prism/results_hub.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace Prism {
namespace {

// Subscriptions whose callbacks run on this thread right now (innermost last).
thread_local std::vector<const CallGuard*> t_calling;

}  // namespace

bool SignalFilter::matches(const PrismSignal& s) const {
  // A score equal to min_score matches: 45 against a minimum of 45 passes, and 44.9 does not.
  return (!passed_only || s.passed) && (!symbol || *symbol == s.symbol) && (!direction || *direction == s.direction) &&
         (!timeframe || *timeframe == s.timeframe) && (!min_score || !(*min_score > s.score));
}

SubscriptionHandle::SubscriptionHandle(ResultsHub* hub, uint64_t id) : hub_(hub), id_(id), active_(hub != nullptr) {}

SubscriptionHandle::SubscriptionHandle(SubscriptionHandle&& other) noexcept
    : hub_(other.hub_), id_(other.id_), active_(other.active_.load()) {
  other.hub_ = nullptr;
  other.id_ = 0;
  // The moved-from handle ends up inactive, so its destructor never unsubscribes the moved
  // subscription.
  other.active_.store(false);
}

SubscriptionHandle& SubscriptionHandle::operator=(SubscriptionHandle&& other) noexcept {
  if (this == &other) return *this;
  release();
  hub_ = other.hub_;
  id_ = other.id_;
  active_.store(other.active_.load());
  other.hub_ = nullptr;
  other.id_ = 0;
  other.active_.store(false);
  return *this;
}

SubscriptionHandle::~SubscriptionHandle() { release(); }

void SubscriptionHandle::release() {
  // The exchange lets only the first of several release calls, on any thread, reach unsubscribe.
  if (!active_.exchange(false)) return;
  if (hub_) {
    hub_->unsubscribe(id_);
    hub_ = nullptr;
  }
}

void ResultsHub::publish(const PrismSignal& signal) {
  {
    std::lock_guard lock(signals_mutex);
    // The latest signal is stored per symbol only, so a later signal on another timeframe replaces
    // it. It is stored even when no subscriber matches.
    signals.insert_or_assign(signal.symbol, signal);
  }
  std::vector<Subscriber> matching;
  {
    std::lock_guard lock(mutex);
    // Each copy shares its CallGuard, which keeps the guard alive after unsubscribe erases the
    // entry.
    for (const Subscriber& s : subscribers)
      if (s.filter.matches(signal)) matching.push_back(s);
  }
  for (Subscriber& s : matching) {
    CallGuard& guard = *s.guard;
    {
      std::lock_guard lock(guard.mutex);
      if (!guard.alive) continue;  // unsubscribed since the copy was taken
      // Checking alive and counting the call under one lock means unsubscribe either sees this
      // call in flight or this call sees alive as false.
      guard.in_flight += 1;
    }
    // Pushed before the call so that an unsubscribe from inside the callback sees it and skips
    // waiting.
    t_calling.push_back(&guard);
    try {
      s.callback(signal);
    } catch (const std::exception& e) {
      if (!guard.failure_reported.exchange(true))
        std::fprintf(stderr, "[PrismEngine] subscriber %llu threw: %s (further errors not reported)\n",
                     static_cast<unsigned long long>(s.id), e.what());
    } catch (...) {
      if (!guard.failure_reported.exchange(true))
        std::fprintf(stderr, "[PrismEngine] subscriber %llu threw an unknown exception (further errors not reported)\n",
                     static_cast<unsigned long long>(s.id));
    }
    t_calling.pop_back();
    {
      std::lock_guard lock(guard.mutex);
      guard.in_flight -= 1;
    }
    guard.idle.notify_all();
  }
}

SubscriptionHandle ResultsHub::subscribe(SignalFilter filter, SignalCallback callback) {
  // Ids start at 1 and are never reused; 0 marks a default or moved-from handle.
  const uint64_t id = next_id.fetch_add(1);
  {
    std::lock_guard lock(mutex);
    subscribers.push_back(Subscriber{id, std::move(filter), std::move(callback), std::make_shared<CallGuard>()});
  }
  return SubscriptionHandle(this, id);
}

void ResultsHub::unsubscribe(uint64_t id) {
  std::shared_ptr<CallGuard> guard;
  {
    std::lock_guard lock(mutex);
    auto it = std::find_if(subscribers.begin(), subscribers.end(), [id](const Subscriber& s) { return s.id == id; });
    // An unknown or already removed id returns at once, without waiting.
    if (it == subscribers.end()) return;
    guard = std::move(it->guard);
    subscribers.erase(it);
  }
  std::unique_lock lock(guard->mutex);
  guard->alive = false;
  // Calls of this subscription on other threads are waited for. Inside a callback we do not
  // wait: two callbacks unsubscribing each other would otherwise wait on each other forever.
  if (!t_calling.empty()) return;
  guard->idle.wait(lock, [&] { return guard->in_flight == 0; });
}

std::optional<PrismSignal> ResultsHub::latest(const std::string& symbol) const {
  std::lock_guard lock(signals_mutex);
  auto it = signals.find(symbol);
  if (it == signals.end()) return std::nullopt;
  return it->second;
}

size_t ResultsHub::subscriber_count() const {
  std::lock_guard lock(mutex);
  return subscribers.size();
}

}  // namespace Prism
