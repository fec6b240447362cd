#pragma once
// Connects exchange candles to the signal engines: folds closed one-minute candles into the
// seven timeframes, feeds every finished candle to the PRISM engine, BARMAN and the candle
// store, backfills history through the exchange client's fetch function, and keeps
// "prism.bin" saved (at most once a minute, and at stop).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "market/candle.h"
#include "prism/barman.h"
#include "prism/engine.h"
#include "prism/prism_store.h"
#include "prism/timeframe_buckets.h"

class PrismBridge;

// While a hold lives, the live minutes of its symbol wait in the bridge. When the last hold of the
// symbol ends, they are folded in time order together with the minutes pushed while it lasted: a
// fetch of minutes the stream missed holds the newer live ones, which then go after it. The end
// reaches the bridge's thread in the order of the minutes pushed before it, and wakes it.
class MinuteHold {
 public:
  MinuteHold() = default;
  MinuteHold(MinuteHold&& other) noexcept;
  MinuteHold& operator=(MinuteHold&& other) noexcept;
  MinuteHold(const MinuteHold&) = delete;
  MinuteHold& operator=(const MinuteHold&) = delete;
  ~MinuteHold() { end(); }
  void end();

 private:
  friend class PrismBridge;
  MinuteHold(PrismBridge& bridge, std::string symbol);
  PrismBridge* bridge_ = nullptr;
  std::string symbol_;
};

class PrismBridge {
 public:
  PrismBridge();
  ~PrismBridge();  // stop()
  PrismBridge(const PrismBridge&) = delete;
  PrismBridge& operator=(const PrismBridge&) = delete;

  // Start-up (UI thread, before any other thread uses the bridge): loads "prism.bin" from the
  // executable's folder, creates and starts the engine with the watched symbols and seeds BARMAN.
  void load(const std::vector<std::string>& watchlist);
  // The same, but the file is read and BARMAN seeded on a thread of its own, so that the window
  // need not wait for it: the engine is there on return. Until the load is done, everything that
  // reads or writes the store (store(), start_io and its saves, backfill, store_candles) waits
  // for it, so nothing read from the file is missed and the file is never saved before it was
  // read.
  void load_in_background(const std::vector<std::string>& watchlist);
  // Returns once no load is in progress (at once when none was started).
  void wait_loaded();
  // Starts the I/O thread (once; a later call only replaces the fetch function). Live candles
  // are accepted from here on.
  void start_io(CandleFetcher fetcher);
  // A closed one-minute candle; `time` is its last millisecond (open time + 59,999). Dropped
  // while the I/O thread does not run.
  void push_candle(const std::string& symbol, double open, double high, double low, double close,
                   double volume, int64_t time);
  // Fetches each timeframe's newer history into the store and feeds the engine from the store;
  // then reseeds BARMAN. Safe to run for several symbols at once.
  void backfill(const std::string& symbol, const CandleFetcher& fetcher);
  // Watches more symbols: new ones get empty buckets and a backfill on the I/O thread.
  void add_symbols(const std::vector<std::string>& symbols);
  // Holds the symbol's live minutes from now until the hold ends (MinuteHold).
  MinuteHold hold_minutes(const std::string& symbol);
  // Stops and joins the I/O thread (which drains, applies and saves) and stops the engine.
  void stop();

  // load + backfill of every watched symbol on the I/O thread + start_io.
  void init(const std::vector<std::string>& watchlist, CandleFetcher fetcher);
  // Candles with OPEN times: merged into the store (as period ends) and fed to the engine.
  void store_candles(const std::string& symbol, int16_t minutes, const std::vector<Candle>& candles);
  void feed_engine(const std::string& symbol, int16_t minutes, const std::vector<Candle>& candles);
  // Seeds the engine from one-minute candles (OPEN times) aggregated per timeframe.
  void seed_from_minutes(const std::string& symbol, const std::vector<Candle>& minutes);
  // The score of the symbol's last signal; 0 without an engine.
  double score_of(const std::string& symbol) const;

  PrismStore& store() {
    wait_loaded();  // a load in progress ends first
    return store_;
  }
  // Its rings hold the stored history once the load is done (wait_loaded).
  BarmanEngine& barman() { return barman_; }
  Prism::Engine* engine() { return engine_.get(); }  // nullptr until load
  const Prism::EngineParams& params() const { return params_; }
  const std::string& store_path() const { return store_path_; }
  bool running() const { return running_.load(); }

  // Wall clock in Unix ms used to pace the saves and to tell which periods a back-fill should
  // reach; tests set it before start_io and the first back-fill, the client (at start-up) to the
  // exchange's clock. May be set while other threads read it.
  void set_clock(std::function<int64_t()> now_ms);
  // Called first on the thread of load_in_background, before the file is read; tests use it to
  // stand in for a slow disk. Empty in the program.
  std::function<void()> load_start_hook;
  // Called with every timeframe candle handed to the engine, in the order handed: the stored
  // history a back-fill feeds (on its thread) and each live candle (on the I/O thread), which
  // BARMAN is handed too, with any stored period it found missing before it. It runs with
  // feed_mutex_ held: it must not call back into the bridge. Tests set it before the first
  // back-fill to see what the engines were given. Empty in the program.
  std::function<void(const std::string&, int16_t, const Candle&)> emitted_hook;
  // Aggregation state of a symbol (all inactive when it has none).
  TimeframeBuckets buckets(const std::string& symbol) const;
  // How long the I/O thread waits for a minute before its pass over queued back-fills and the
  // save. A pushed minute and the end of a hold wake it at once; tests lengthen it to see that.
  // Set before start_io.
  std::chrono::milliseconds io_wait{500};

 private:
  friend class MinuteHold;
  // A closed minute, or the end of one hold of `minute.symbol` (the minutes held for it go on
  // from there).
  struct QueuedMinute {
    MinuteCandle minute;
    bool hold_ends = false;
  };
  void create_engine(const std::vector<std::string>& watchlist);
  void read_store();
  void io_loop();
  void drain_updates();
  void aggregate(const MinuteCandle& candle, bool closed);
  // The whole candle of a period whose bucket holds only part of it: added up from the stored
  // minutes, else the exchange's own; nothing when neither can be had.
  std::optional<Candle> whole_period(const std::string& symbol, const FinishedCandle& part);
  // Hands a live candle to the engine and BARMAN unless its period is not newer than the newest
  // they were handed of that symbol and timeframe; true when it was handed on. The stored periods
  // between that newest and this one go first.
  bool emit_candle(const std::string& symbol, int16_t minutes, const Candle& candle);
  void hand_live(const std::string& symbol, int16_t minutes, const Candle& candle);  // feed_mutex_ held
  // A hold of the symbol's live minutes ends: queued behind the minutes pushed before it.
  void queue_hold_end(const std::string& symbol);
  // I/O thread, at a hold's end in the queue: the minutes held for the symbol, oldest first, once
  // no other hold of it lasts; none before.
  std::vector<MinuteCandle> release_held(const std::string& symbol);
  // Queues the symbols' back-fills for the I/O thread; their minutes are held from now on.
  void queue_backfills(const std::vector<std::string>& symbols);
  int64_t now_ms() const;
  // The newest period end handed to the engine of a symbol and timeframe (0 = none yet).
  int64_t fed_until(const std::string& symbol, int16_t minutes);
  // Brings the stored series up to the newest closed period (a second request when the stored
  // one ends further back than one request reaches).
  void fetch_into_store(const std::string& symbol, int16_t minutes, const char* label, const CandleFetcher& fetcher);
  // Feeds the engine the stored candles newer than those it was handed: the newest 30 pushed,
  // any before them as history.
  void feed_stored(const std::string& symbol, int16_t minutes);
  void save_store();

  mutable std::mutex mutex_;  // guards aggregation_, holds_ and held_minutes_
  std::unordered_map<std::string, TimeframeBuckets> aggregation_;
  std::unordered_map<std::string, int> holds_;  // symbol -> holds not yet ended in the queue
  std::vector<MinuteCandle> held_minutes_;      // I/O thread: minutes of those symbols
  std::unique_ptr<Prism::Engine> engine_;
  // Held while candles are handed to the engine (and BARMAN), so that each symbol's timeframe
  // gets its periods once and in time order, whichever thread hands them: back-fills and the
  // I/O thread alike. `fed_` keeps the newest period end handed per symbol and timeframe; the
  // store's newest is no stand-in, since chart history joins the store without feeding the engine.
  std::mutex feed_mutex_;
  std::unordered_map<SeriesKey, int64_t, SeriesKeyHash> fed_;
  Prism::EngineParams params_;
  PrismStore store_;
  BarmanEngine barman_;
  std::string store_path_;
  CandleFetcher fetcher_;
  std::thread io_thread_;
  std::atomic<bool> running_{false};
  std::mutex symbols_mutex_;  // guards pending_symbols_ and fetcher_
  struct PendingBackfill {
    std::string symbol;
    MinuteHold hold;  // from the moment it was queued
  };
  std::vector<PendingBackfill> pending_symbols_;
  std::mutex queue_mutex_;    // guards minute_queue_
  std::condition_variable queue_cv_;
  std::vector<QueuedMinute> minute_queue_;
  std::thread load_thread_;
  std::atomic<bool> loading_{false};
  std::mutex load_mutex_;  // with load_done_: the end of a load in the background
  std::condition_variable load_done_;
  std::mutex lifecycle_mutex_;  // serialises start_io and stop
  mutable std::mutex clock_mutex_;  // guards clock_: a test may set it while threads read it
  std::function<int64_t()> clock_;
};

