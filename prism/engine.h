#pragma once
// The multi-threaded PRISM engine: per-symbol state and queue of pending live candles, worker
// threads that evaluate them, the results hub, and queries from other threads.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "prism/config.h"
#include "prism/results_hub.h"
#include "prism/signal.h"
#include "prism/state.h"

namespace Prism {

inline constexpr uint64_t kRingSize = 1024;     // at most 1023 candles wait per symbol
inline constexpr int kMaxPerPass = 16;          // candles of one symbol evaluated per worker pass
inline constexpr int kMaxWorkers = 16;

// One pending live candle (always a closed one: push queues no other).
using RingEntry = CandleEvent;

// Pending candles of one symbol: many producers serialised by the engine mutex, one consumer
// (the owning worker).
struct alignas(64) UpdateRing {
  alignas(64) std::atomic<uint64_t> head{0};
  alignas(64) std::atomic<uint64_t> tail{0};
  alignas(64) std::array<RingEntry, kRingSize> slots{};

  bool empty() const { return head.load(std::memory_order_acquire) == tail.load(std::memory_order_acquire); }
  size_t size() const;
};

struct SymbolSlot {
  State state;
  UpdateRing ring;
  std::mutex mutex;        // guards state
  uint32_t hash = 0;       // FNV-1a of the symbol: picks the worker
  // Producer side (under the engine mutex): candles dropped in the current burst of full-ring pushes.
  uint64_t dropping = 0;
  std::atomic<bool> failure_reported{false};
  // Live candles accepted into the ring (under the engine mutex) and evaluated by the worker:
  // wait_evaluated waits for the second count to reach the first.
  uint64_t accepted = 0;
  std::atomic<uint64_t> evaluated{0};
};

// Per-symbol result of get_signal.
struct SignalSnapshot {
  std::string symbol;
  SymbolPhase status = kWarmingUp;
  PrismSignal last_signal{};
  bool has_signal = false;
  double score = 0;
  bool ranging = false;    // the symbol's current regime
  int32_t bars_processed = 0;
};

struct SymbolStatus {
  std::string symbol;
  SymbolPhase status = kWarmingUp;
  std::array<bool, 7> ready{};  // history_ready per timeframe 1m..1d
  int32_t bars_processed = 0;
  int64_t last_signal_time = 0;
};

struct EngineStatus {
  bool running = false;
  int32_t live = 0;
  int32_t warming = 0;
  std::vector<SymbolStatus> rows;
};

// 32-bit FNV-1a of the bytes of a text.
uint32_t fnv1a32(std::string_view text);

class Engine {
 public:
  explicit Engine(const EngineParams& params);
  ~Engine();  // stops the workers
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static std::unique_ptr<Engine> create(const EngineParams& params);
  static void destroy(std::unique_ptr<Engine> engine);

  void start();
  void stop();
  bool running() const { return running_.load(); }

  void add_symbol(const std::string& symbol, const AssetConfig& overrides = {});
  void remove_symbol(const std::string& symbol);
  // History candles (oldest first) of one timeframe: advance the indicators, publish nothing.
  void seed_history(const std::string& symbol, int16_t timeframe, std::span<const CandleEvent> events);
  // Queues one closed live candle for evaluation on the symbol's worker.
  void push(const CandleEvent& event);
  // Waits until every candle pushed for `symbol` so far has been evaluated and its signal
  // published. False, without waiting for the rest, when the engine is not running or stops, or
  // the symbol is not (or no longer) in the engine.
  bool wait_evaluated(const std::string& symbol);
  void set_params(const EngineParams& params);
  EngineParams params() const;
  void set_asset_config(const std::string& symbol, const AssetConfig& overrides);
  void apply_asset_configs(const std::vector<std::pair<std::string, AssetConfig>>& configs);

  ResultsHub& results() { return hub; }
  void publish(const PrismSignal& signal) { hub.publish(signal); }
  SubscriptionHandle subscribe(SignalFilter filter, SignalCallback callback) {
    return hub.subscribe(std::move(filter), std::move(callback));
  }
  void unsubscribe(uint64_t id) { hub.unsubscribe(id); }

  SignalSnapshot get_signal(const std::string& symbol) const;
  std::optional<PrismSignal> latest(const std::string& symbol) const { return hub.latest(symbol); }
  EngineStatus status() const;
  std::vector<std::string> symbols() const;

  // Effective configuration of a symbol; none when the engine does not have it.
  std::optional<SymbolConfig> symbol_config(const std::string& symbol) const;
  // Worker count fixed by the last start (none before the first) and a symbol's worker.
  std::optional<int32_t> shard_count() const;
  int shard_of(std::string_view symbol) const;
  // Live candles dropped because their symbol's queue was full, since creation.
  uint64_t dropped_candles() const { return dropped_.load(); }
  // Index of the engine worker running the calling thread, -1 on any other thread.
  static int current_worker();

 private:
  struct WorkerWake {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
  };

  using WorkerSymbols = std::vector<std::pair<std::string, std::shared_ptr<SymbolSlot>>>;

  void worker_loop(int index);
  // One pass over the worker's symbols; returns the number of candles evaluated.
  int process_pass(int index, WorkerSymbols& mine, uint64_t& seen_generation);
  void wake_worker(uint32_t hash);
  void note_evaluated(SymbolSlot& slot);
  bool holds(const std::string& symbol, const std::shared_ptr<SymbolSlot>& slot) const;

  EngineParams params_;
  ResultsHub hub;
  mutable std::mutex mutex;  // guards slots_, params_, the producer side of every ring, generation_
  std::unordered_map<std::string, std::shared_ptr<SymbolSlot>> slots_;
  uint64_t generation_ = 0;  // bumped when the symbol set changes
  std::vector<std::thread> threads;
  std::atomic<bool> running_{false};
  std::atomic<int32_t> shard_count_{0};  // 0 = not started yet
  std::array<WorkerWake, kMaxWorkers> wakes_;
  std::atomic<uint64_t> dropped_{0};
  std::mutex lifecycle_mutex_;  // serialises start and stop
  // Wakes wait_evaluated; workers only signal while someone waits.
  std::mutex evaluated_mutex_;
  std::condition_variable evaluated_cv_;
  std::atomic<int> evaluated_waiters_{0};
};

}  // namespace Prism
