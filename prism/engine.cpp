/*
 * Runs per-symbol candle evaluation on a fixed set of worker threads. push copies each closed
 * candle into its symbol's ring under the engine mutex and wakes the worker picked by the symbol's
 * FNV-1a hash modulo the worker count. Each worker re-lists its symbols whenever generation_
 * changes, drains up to kMaxPerPass candles per symbol, evaluates them under the slot mutex,
 * publishes any signal and counts the candle as evaluated, which wait_evaluated watches. Where
 * both locks are taken, the engine mutex comes first, then the slot mutex.
 */
#include "prism/engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "market/timeframes.h"
#include "shell/format.h"

namespace Prism {
namespace {

// Set to the worker's index for as long as worker_loop runs and -1 otherwise; current_worker reads
// it.
thread_local int t_worker_index = -1;

// Longest sleep of an idle worker before it re-checks running_ and possibly scans.
constexpr auto kIdleWait = std::chrono::milliseconds(5);

// Keeps indexes into wakes_ in range, e.g. 0 or -3 gives 1 and 40 gives 16.
int clamp_workers(int32_t workers) { return std::clamp<int32_t>(workers, 1, kMaxWorkers); }

}  // namespace

// Unlike std::hash, the result is the same in every run, so a symbol maps to the same shard for a
// given worker count.
uint32_t fnv1a32(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

// Adding kRingSize before subtracting keeps the unsigned difference from wrapping: head 3 and tail
// 1020 give (3 + 1024 - 1020) % 1024 = 7.
size_t UpdateRing::size() const {
  const uint64_t h = head.load(std::memory_order_acquire);
  const uint64_t t = tail.load(std::memory_order_acquire);
  return static_cast<size_t>((h + kRingSize - t) % kRingSize);
}

Engine::Engine(const EngineParams& params) : params_(sanitized(params)) {}

// Joins the workers before any member they use is destroyed.
Engine::~Engine() { stop(); }

std::unique_ptr<Engine> Engine::create(const EngineParams& params) { return std::make_unique<Engine>(params); }

// stop returns at once when already stopped, so the destructor's second call costs nothing.
void Engine::destroy(std::unique_ptr<Engine> engine) {
  if (engine) engine->stop();
}

void Engine::start() {
  std::lock_guard life(lifecycle_mutex_);
  // The exchange makes a second start while running do nothing.
  if (running_.exchange(true)) return;
  int n;
  {
    std::lock_guard lock(mutex);
    n = clamp_workers(params_.workers);
  }
  // Stored before any thread starts, so wake_worker and the first pass of each worker split
  // symbols by the same count.
  shard_count_.store(n);
  for (int i = 0; i < n; ++i) threads.emplace_back([this, i] { worker_loop(i); });
}

void Engine::stop() {
  std::lock_guard life(lifecycle_mutex_);
  // Clearing running_ first lets every loop and waiter that wakes below see the stop.
  if (!running_.exchange(false)) return;
  {
    // Notifying under evaluated_mutex_ means a waiter is either still before its predicate check,
    // which then sees the stop, or already asleep and receives the notification.
    std::lock_guard lock(evaluated_mutex_);
    evaluated_cv_.notify_all();
  }
  // Every entry of wakes_ is signalled, covering any count start may have chosen.
  for (WorkerWake& w : wakes_) {
    {
      std::lock_guard lock(w.mutex);
      w.signalled = true;
    }
    w.cv.notify_all();
  }
  for (std::thread& t : threads) t.join();
  // Emptied so a later start begins with no stale thread objects.
  threads.clear();
}

std::optional<int32_t> Engine::shard_count() const {
  const int32_t n = shard_count_.load();
  // shard_count_ is zero only before the first start; stop leaves the last count in place.
  if (n == 0) return std::nullopt;
  return n;
}

int Engine::shard_of(std::string_view symbol) const {
  const int32_t n = shard_count_.load();
  // With zero or one worker every symbol goes to shard 0, the same rule process_pass and
  // wake_worker apply.
  if (n < 2) return 0;
  return static_cast<int>(fnv1a32(symbol) % static_cast<uint32_t>(n));
}

int Engine::current_worker() { return t_worker_index; }

void Engine::add_symbol(const std::string& symbol, const AssetConfig& overrides) {
  std::lock_guard lock(mutex);
  // A duplicate keeps its existing state and config; the overrides are ignored.
  if (slots_.count(symbol)) return;
  auto slot = std::make_shared<SymbolSlot>();
  slot->state.symbol = symbol;
  slot->state.config = resolve_config(params_, overrides);
  slot->hash = fnv1a32(symbol);
  slots_.emplace(symbol, std::move(slot));
  // Makes each worker rebuild its symbol list on its next pass.
  ++generation_;
}

void Engine::remove_symbol(const std::string& symbol) {
  std::lock_guard lock(mutex);
  // The generation only moves when something was erased; a worker still holding the slot's
  // shared_ptr keeps it alive until it rebuilds its list.
  if (slots_.erase(symbol)) ++generation_;
}

void Engine::seed_history(const std::string& symbol, int16_t timeframe, std::span<const CandleEvent> events) {
  std::shared_ptr<SymbolSlot> slot;
  {
    std::lock_guard lock(mutex);
    auto it = slots_.find(symbol);
    if (it == slots_.end()) return;
    slot = it->second;
  }
  // The engine mutex is already released, so seeding a long history blocks only this symbol's
  // evaluations.
  std::lock_guard lock(slot->mutex);
  slot->state.seed(timeframe, events);
}

void Engine::push(const CandleEvent& event) {
  if (!event.closed) return;
  uint32_t hash = 0;
  uint64_t dropped_now = 0;     // first drop of a burst: report it
  uint64_t burst_ended = 0;     // candles lost in a burst that just ended
  {
    std::lock_guard lock(mutex);
    auto it = slots_.find(event.symbol);
    if (it == slots_.end()) return;
    SymbolSlot& slot = *it->second;
    hash = slot.hash;
    UpdateRing& ring = slot.ring;
    const uint64_t head = ring.head.load(std::memory_order_relaxed);
    // A full ring keeps one slot empty so that head == tail means empty: head 1023 gives next 0,
    // and with tail 0 the ring already holds 1023 candles.
    const uint64_t next = (head + 1) % kRingSize;
    if (next == ring.tail.load(std::memory_order_acquire)) {
      dropped_.fetch_add(1);
      // Three full pushes in a row raise dropping to 1 (reported), 2 and 3; the next accepted
      // candle reports 3 and resets it.
      if (++slot.dropping == 1) dropped_now = 1;
    } else {
      if (slot.dropping > 0) {
        burst_ended = slot.dropping;
        slot.dropping = 0;
      }
      // The candle is written before head is published with release, so a worker that acquires
      // head reads it whole.
      ring.slots[head] = event;
      ring.head.store(next, std::memory_order_release);
      // Counted only for queued candles, under the same mutex wait_evaluated reads it under.
      ++slot.accepted;
    }
  }
  if (dropped_now)
    std::fprintf(stderr, "[PrismEngine] queue of %s is full: dropping live candles\n", event.symbol.c_str());
  if (burst_ended)
    std::fprintf(stderr, "[PrismEngine] queue of %s accepts candles again; %llu dropped\n", event.symbol.c_str(),
                 static_cast<unsigned long long>(burst_ended));
  // Woken even after a drop, so the worker keeps draining the full ring.
  wake_worker(hash);
}

bool Engine::wait_evaluated(const std::string& symbol) {
  std::shared_ptr<SymbolSlot> slot;
  uint64_t target = 0;
  {
    std::lock_guard lock(mutex);
    auto it = slots_.find(symbol);
    if (it == slots_.end()) return false;
    slot = it->second;
    // Only candles accepted before this call are waited for; later pushes do not extend the wait.
    target = slot->accepted;
  }
  auto done = [&] { return slot->evaluated.load() >= target; };
  // Raised before the first check: with both counters sequentially consistent, a worker that
  // reaches the target is either seen by done() or sees a waiter and notifies.
  ++evaluated_waiters_;
  bool result = false;
  for (;;) {
    if (done()) {
      result = true;
      break;
    }
    // Done is tested first, so a finished target returns true even after a stop.
    if (!running_.load() || !holds(symbol, slot)) break;
    std::unique_lock lock(evaluated_mutex_);
    // The timeout only re-checks a stop or a removed symbol, which signal no one.
    evaluated_cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return done() || !running_.load(); });
  }
  --evaluated_waiters_;
  return result;
}

bool Engine::holds(const std::string& symbol, const std::shared_ptr<SymbolSlot>& slot) const {
  std::lock_guard lock(mutex);
  auto it = slots_.find(symbol);
  // Compares slot identity, so a symbol removed and added again counts as gone for a waiter
  // holding the old slot.
  return it != slots_.end() && it->second == slot;
}

void Engine::note_evaluated(SymbolSlot& slot) {
  slot.evaluated.fetch_add(1);
  // Skips the mutex and notification whenever nobody waits.
  if (evaluated_waiters_.load() == 0) return;
  std::lock_guard lock(evaluated_mutex_);
  evaluated_cv_.notify_all();
}

void Engine::wake_worker(uint32_t hash) {
  const int32_t n = shard_count_.load();
  if (n == 0) return;  // never started: the first pass of each worker finds the candles
  WorkerWake& w = wakes_[n < 2 ? 0 : hash % static_cast<uint32_t>(n)];
  {
    std::lock_guard lock(w.mutex);
    // Set under the worker's mutex so a worker between its predicate check and sleeping cannot
    // miss it; it also makes that worker's next pass scan.
    w.signalled = true;
  }
  w.cv.notify_one();
}

void Engine::set_params(const EngineParams& params) {
  std::lock_guard lock(mutex);
  // Workers take the new params at their next symbol; existing symbol configs are not re-resolved,
  // and the worker count only changes at the next start.
  params_ = sanitized(params);
}

EngineParams Engine::params() const {
  std::lock_guard lock(mutex);
  return params_;
}

void Engine::set_asset_config(const std::string& symbol, const AssetConfig& overrides) {
  std::lock_guard lock(mutex);
  auto it = slots_.find(symbol);
  if (it == slots_.end()) return;
  std::lock_guard slot_lock(it->second->mutex);
  // Resolved against the current engine params; an unknown symbol is ignored.
  it->second->state.config = resolve_config(params_, overrides);
}

void Engine::apply_asset_configs(const std::vector<std::pair<std::string, AssetConfig>>& configs) {
  std::vector<std::string> to_add, to_remove;
  {
    std::lock_guard lock(mutex);
    for (const auto& [symbol, config] : configs)
      if (!slots_.count(symbol)) to_add.push_back(symbol);
    for (const auto& entry : slots_) {
      const std::string& symbol = entry.first;
      const bool named = std::any_of(configs.begin(), configs.end(), [&](const auto& c) { return c.first == symbol; });
      if (!named) to_remove.push_back(symbol);
    }
  }
  // Each call locks on its own, so a concurrent reader can see removals before additions; a new
  // symbol named twice keeps its first config, while an existing one keeps its last.
  for (const std::string& symbol : to_remove) remove_symbol(symbol);
  for (const auto& [symbol, config] : configs) {
    if (std::find(to_add.begin(), to_add.end(), symbol) != to_add.end())
      add_symbol(symbol, config);
    else
      set_asset_config(symbol, config);
  }
}

SignalSnapshot Engine::get_signal(const std::string& symbol) const {
  SignalSnapshot snap;
  std::lock_guard lock(mutex);
  auto it = slots_.find(symbol);
  // An unknown symbol yields the default snapshot: empty symbol, warming up, no signal, score 0.
  if (it == slots_.end()) return snap;
  std::lock_guard slot_lock(it->second->mutex);
  const State& s = it->second->state;
  snap.symbol = s.symbol;
  snap.status = s.status;
  snap.last_signal = s.last_signal;
  snap.has_signal = s.has_signal;
  snap.score = s.has_signal ? s.last_signal.score : 0.0;
  snap.ranging = s.regime.ranging;
  snap.bars_processed = s.bars_processed;
  return snap;
}

EngineStatus Engine::status() const {
  EngineStatus st;
  st.running = running_.load();
  std::lock_guard lock(mutex);
  for (const auto& [symbol, slot] : slots_) {
    std::lock_guard slot_lock(slot->mutex);
    const State& s = slot->state;
    SymbolStatus row;
    row.symbol = s.symbol;
    row.status = s.status;
    for (int tf = 0; tf < 7; ++tf) row.ready[tf] = s.indicators[tf].history_ready;
    row.bars_processed = s.bars_processed;
    row.last_signal_time = s.has_signal ? s.last_signal.time : 0;
    // Any phase other than kLive counts as warming.
    if (s.status == kLive)
      ++st.live;
    else
      ++st.warming;
    st.rows.push_back(std::move(row));
  }
  return st;
}

std::vector<std::string> Engine::symbols() const {
  std::lock_guard lock(mutex);
  std::vector<std::string> out;
  out.reserve(slots_.size());
  // Order follows the unordered map, not insertion.
  for (const auto& [symbol, slot] : slots_) out.push_back(symbol);
  return out;
}

std::optional<SymbolConfig> Engine::symbol_config(const std::string& symbol) const {
  std::lock_guard lock(mutex);
  auto it = slots_.find(symbol);
  if (it == slots_.end()) return std::nullopt;
  std::lock_guard slot_lock(it->second->mutex);
  return it->second->state.config;
}

void Engine::worker_loop(int index) {
  t_worker_index = index;
  WorkerSymbols mine;
  // All ones never equals generation_, which starts at 0 and only grows, so the first pass always
  // lists the worker's symbols.
  uint64_t seen_generation = ~uint64_t{0};
  bool scan = true;
  unsigned idle_timeouts = 0;
  while (running_.load()) {
    int processed = 0;
    if (scan) {
      try {
        // A failing pass is logged and counts as zero, so the worker waits before trying again.
        processed = process_pass(index, mine, seen_generation);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[PrismEngine] worker %d: %s\n", index, e.what());
      } catch (...) {
        std::fprintf(stderr, "[PrismEngine] worker %d: unknown failure\n", index);
      }
    }
    // Work found means more may remain past kMaxPerPass, so the worker loops without waiting: 40
    // queued candles take passes of 16, 16 and 8.
    if (processed > 0) continue;
    WorkerWake& w = wakes_[index];
    std::unique_lock lock(w.mutex);
    w.cv.wait_for(lock, kIdleWait, [&] { return w.signalled || !running_.load(); });
    // Every push signals its symbol's worker after queueing, so a wait that timed out without a
    // signal has nothing new to find; skipping that scan keeps an idle market cheap. Every 20th
    // quiet wake-up scans all the same.
    scan = w.signalled || ++idle_timeouts % 20 == 0;
    // Cleared under the lock so a push arriving after this sets it again.
    w.signalled = false;
  }
  t_worker_index = -1;
}

int Engine::process_pass(int index, WorkerSymbols& mine, uint64_t& seen_generation) {
  {
    std::lock_guard lock(mutex);
    if (generation_ != seen_generation) {
      // The symbol set changed: list this worker's symbols again.
      mine.clear();
      const int32_t n = shard_count_.load();
      for (const auto& [symbol, slot] : slots_) {
        // Same hash-modulo rule as wake_worker, so the woken worker is the one that lists the
        // symbol.
        const int shard = n < 2 ? 0 : static_cast<int>(slot->hash % static_cast<uint32_t>(n));
        if (shard == index) mine.emplace_back(symbol, slot);
      }
      seen_generation = generation_;
    }
  }

  int processed = 0;
  RingEntry entry;
  for (auto& [symbol, slot] : mine) {
    // Candles left at a stop stay queued.
    if (!running_.load()) break;
    if (slot->ring.empty()) continue;
    EngineParams params;
    {
      std::lock_guard lock(mutex);
      auto it = slots_.find(symbol);
      // Only a slot still mapped to this symbol is evaluated with the current params.
      if (it == slots_.end() || it->second != slot) continue;  // removed meanwhile
      params = params_;
    }
    UpdateRing& ring = slot->ring;
    // The cap stops one busy symbol from starving the others on the shard.
    for (int k = 0; k < kMaxPerPass; ++k) {
      const uint64_t tail = ring.tail.load(std::memory_order_relaxed);
      if (tail == ring.head.load(std::memory_order_acquire)) break;
      // Copied out before tail advances, since after the store push may overwrite that entry.
      entry = ring.slots[tail];
      ring.tail.store((tail + 1) % kRingSize, std::memory_order_release);
      ++processed;

      std::optional<PrismSignal> signal;
      {
        std::lock_guard slot_lock(slot->mutex);
        try {
          signal = evaluate_timeframe(slot->state, entry.timeframe, entry.open, entry.high, entry.low, entry.close,
                                      entry.volume, entry.time, params);
        } catch (const std::exception& e) {
          // Only the slot's first failure is printed; nothing in this file resets the flag.
          if (!slot->failure_reported.exchange(true))
            std::fprintf(stderr, "[PrismEngine] evaluation of %s %s failed: %s (further errors not reported)\n",
                         symbol.c_str(), timeframe_label(entry.timeframe), e.what());
        } catch (...) {
          if (!slot->failure_reported.exchange(true))
            std::fprintf(stderr, "[PrismEngine] evaluation of %s %s failed (further errors not reported)\n",
                         symbol.c_str(), timeframe_label(entry.timeframe));
        }
      }
      if (signal) {
        try {
          // Published outside the slot lock, so subscriber callbacks run without it held.
          publish(*signal);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "[PrismEngine] publishing %s failed: %s\n", symbol.c_str(), e.what());
        } catch (...) {
          std::fprintf(stderr, "[PrismEngine] publishing %s failed\n", symbol.c_str());
        }
      }
      // Counted whether evaluation threw, returned nothing or publishing failed, so wait_evaluated
      // reaches its target.
      note_evaluated(*slot);
    }
  }
  return processed;
}

}  // namespace Prism
