#include "prism/prism_bridge.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <algorithm>
#include <utility>

#include "market/timeframes.h"
#include "prism/backfill_range.h"
#include "shell/platform.h"

namespace {

int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch()).count();
}

Prism::CandleEvent event_of(const std::string& symbol, int16_t minutes, const Candle& c) {
  return Prism::CandleEvent{symbol, minutes, c.open, c.high, c.low, c.close, c.volume, c.time, true};
}

// Feeds a run of candles: all but the newest `live` as history, the rest pushed one by one.
void seed_then_push(Prism::Engine& engine, const std::string& symbol, int16_t minutes,
                    const std::vector<Prism::CandleEvent>& events, size_t live) {
  const size_t history = events.size() > live ? events.size() - live : 0;
  if (history > 0) engine.seed_history(symbol, minutes, std::span(events.data(), history));
  for (size_t i = history; i < events.size(); ++i) engine.push(events[i]);
}

}  // namespace

PrismBridge::PrismBridge() : clock_(system_ms) {
  params_.workers = 2;
  params_.ring_capacity = 1024;
  params_.history_bars = 300;
  params_.ema_slow = 50;
  params_.k_atr = 1.1;
  params_.max_bars = 2;
  params_.body_min = 0.35;
  params_.score_norm = 103.0;
  params_.mom_scale = 0.14;
  params_.sentiment = -1.0;
  params_.trend_tfs = 3;
  params_.trend_str = 0.2;
  params_.thr_trend = 45.0;
  params_.thr_range = 50.0;
  params_.regime_hyst = 3;
  params_.rsi_ob = 75.0;
  params_.rsi_os = 25.0;
  params_.mom_oh = 80.0;
}

PrismBridge::~PrismBridge() {
  stop();
  // Back-fills never taken end their holds while the queue they end in is still there.
  std::vector<PendingBackfill> pending;
  {
    std::lock_guard lock(symbols_mutex_);
    pending.swap(pending_symbols_);
  }
}

void PrismBridge::set_clock(std::function<int64_t()> now_ms) {
  std::lock_guard lock(clock_mutex_);
  clock_ = std::move(now_ms);
}

int64_t PrismBridge::now_ms() const {
  std::function<int64_t()> clock;
  {
    std::lock_guard lock(clock_mutex_);
    clock = clock_;
  }
  return clock();  // outside the lock: a clock may take locks of its own
}

void PrismBridge::load(const std::vector<std::string>& watchlist) {
  wait_loaded();
  create_engine(watchlist);
  read_store();
}

void PrismBridge::load_in_background(const std::vector<std::string>& watchlist) {
  wait_loaded();
  if (load_thread_.joinable()) load_thread_.join();
  create_engine(watchlist);
  loading_.store(true);
  load_thread_ = std::thread([this] {
    if (load_start_hook) load_start_hook();
    read_store();
    {
      std::lock_guard lock(load_mutex_);
      loading_.store(false);
    }
    load_done_.notify_all();
  });
}

void PrismBridge::wait_loaded() {
  if (!loading_.load()) return;
  std::unique_lock lock(load_mutex_);
  load_done_.wait(lock, [this] { return !loading_.load(); });
}

void PrismBridge::create_engine(const std::vector<std::string>& watchlist) {
  store_path_ = exe_dir() + "prism.bin";
  if (engine_) Prism::Engine::destroy(std::move(engine_));
  engine_ = Prism::Engine::create(params_);
  {
    std::lock_guard lock(feed_mutex_);
    fed_.clear();  // the new engine has been handed nothing
  }
  for (const std::string& symbol : watchlist) {
    engine_->add_symbol(symbol, Prism::AssetConfig{});
    std::lock_guard lock(mutex_);
    aggregation_[symbol] = TimeframeBuckets{};
  }
  engine_->start();
}

void PrismBridge::read_store() {
  if (!store_.load(store_path_)) {
    std::printf("[PrismBridge] prism.bin not found or invalid \xE2\x80\x94 will create fresh\n");
    std::fflush(stdout);
  }
  barman_.seed_from_store(store_);
}

void PrismBridge::start_io(CandleFetcher fetcher) {
  {
    std::lock_guard lock(symbols_mutex_);
    fetcher_ = std::move(fetcher);
  }
  wait_loaded();  // the first save below must not replace a file not yet read
  std::lock_guard lifecycle(lifecycle_mutex_);
  if (running_.load()) return;
  // A thread left over from an earlier run has finished its final save by now.
  if (io_thread_.joinable()) io_thread_.join();
  running_.store(true);
  store_.apply_pending();
  save_store();
  io_thread_ = std::thread([this] { io_loop(); });
}

void PrismBridge::push_candle(const std::string& symbol, double open, double high, double low,
                              double close, double volume, int64_t time) {
  if (!running_.load()) return;
  {
    std::lock_guard lock(queue_mutex_);
    minute_queue_.push_back({MinuteCandle{symbol, 1, open, high, low, close, volume, time}});
  }
  queue_cv_.notify_one();
}

void PrismBridge::stop() {
  wait_loaded();
  if (load_thread_.joinable()) load_thread_.join();
  std::lock_guard lifecycle(lifecycle_mutex_);
  if (running_.exchange(false)) {
    // Taking the queue lock orders the flag before the waiter's next look at it.
    { std::lock_guard lock(queue_mutex_); }
    queue_cv_.notify_all();
  }
  if (io_thread_.joinable()) io_thread_.join();
  if (engine_) engine_->stop();
}

void PrismBridge::save_store() {
  // Without load there is no file name, and writing would replace a file never read.
  if (!store_path_.empty()) store_.save(store_path_);
}

void PrismBridge::io_loop() {
  int64_t last_save = now_ms();
  while (running_.load()) {
    {
      std::unique_lock lock(queue_mutex_);
      const auto deadline = std::chrono::steady_clock::now() + io_wait;
      queue_cv_.wait_until(lock, deadline, [this] { return !minute_queue_.empty() || !running_.load(); });
      if (!running_.load() && minute_queue_.empty()) break;
    }
    drain_updates();
    std::vector<PendingBackfill> pending;
    CandleFetcher fetcher;
    {
      std::lock_guard lock(symbols_mutex_);
      pending.swap(pending_symbols_);
      fetcher = fetcher_;
    }
    for (PendingBackfill& p : pending) {
      if (running_.load()) backfill(p.symbol, fetcher);
      p.hold.end();  // the one queue_backfills began
    }
    store_.apply_pending();
    const int64_t now = now_ms();
    if (now - last_save > 59999) {
      save_store();
      last_save = now;
    }
  }
  drain_updates();
  store_.apply_pending();
  save_store();
}

void PrismBridge::drain_updates() {
  std::vector<QueuedMinute> queued;
  {
    std::lock_guard lock(queue_mutex_);
    queued.swap(minute_queue_);
  }
  for (const QueuedMinute& q : queued) {
    if (q.hold_ends) {
      for (const MinuteCandle& m : release_held(q.minute.symbol)) aggregate(m, true);
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      if (holds_.count(q.minute.symbol)) {
        held_minutes_.push_back(q.minute);
        continue;
      }
    }
    aggregate(q.minute, true);
  }
}

std::vector<MinuteCandle> PrismBridge::release_held(const std::string& symbol) {
  std::lock_guard lock(mutex_);
  auto it = holds_.find(symbol);
  if (it != holds_.end() && --it->second > 0) return {};
  if (it != holds_.end()) holds_.erase(it);
  auto held = std::stable_partition(held_minutes_.begin(), held_minutes_.end(),
                                    [&](const MinuteCandle& m) { return m.symbol != symbol; });
  std::vector<MinuteCandle> released(held, held_minutes_.end());
  held_minutes_.erase(held, held_minutes_.end());
  // Fetched minutes the stream missed came after the newer live ones that waited for them.
  std::stable_sort(released.begin(), released.end(),
                   [](const MinuteCandle& a, const MinuteCandle& b) { return a.time < b.time; });
  return released;
}

MinuteHold PrismBridge::hold_minutes(const std::string& symbol) { return MinuteHold(*this, symbol); }

MinuteHold::MinuteHold(PrismBridge& bridge, std::string symbol) : bridge_(&bridge), symbol_(std::move(symbol)) {
  std::lock_guard lock(bridge.mutex_);
  ++bridge.holds_[symbol_];
}

MinuteHold::MinuteHold(MinuteHold&& other) noexcept
    : bridge_(std::exchange(other.bridge_, nullptr)), symbol_(std::move(other.symbol_)) {}

MinuteHold& MinuteHold::operator=(MinuteHold&& other) noexcept {
  if (this != &other) {
    end();
    bridge_ = std::exchange(other.bridge_, nullptr);
    symbol_ = std::move(other.symbol_);
  }
  return *this;
}

void MinuteHold::end() {
  if (PrismBridge* bridge = std::exchange(bridge_, nullptr)) bridge->queue_hold_end(symbol_);
}

void PrismBridge::queue_hold_end(const std::string& symbol) {
  {
    std::lock_guard lock(queue_mutex_);
    minute_queue_.push_back({MinuteCandle{symbol}, true});
  }
  queue_cv_.notify_one();
}

void PrismBridge::aggregate(const MinuteCandle& candle, bool closed) {
  if (!engine_ || !closed) return;
  std::vector<FinishedCandle> finished;
  {
    std::lock_guard lock(mutex_);
    auto it = aggregation_.find(candle.symbol);
    if (it == aggregation_.end()) return;
    fold_minute(it->second, candle, finished);
  }
  // In the order they finished, so the engine sees each timeframe's candles in time order.
  for (const FinishedCandle& f : finished) {
    // A back-fill that reached further than the stream (a break of hours, a minute fetched
    // across a period's end) has handed this period on already: it is not asked for again.
    if (f.candle.time <= fed_until(candle.symbol, f.minutes)) continue;
    const std::optional<Candle> whole = f.whole() ? std::optional<Candle>(f.candle) : whole_period(candle.symbol, f);
    if (!whole) continue;  // a part of a period is never passed on as the period's candle
    if (emit_candle(candle.symbol, f.minutes, *whole)) store_.queue_update(candle.symbol, f.minutes, *whole);
  }
}

std::optional<Candle> PrismBridge::whole_period(const std::string& symbol, const FinishedCandle& part) {
  // The store holds the minutes before the run (the back-fill's) and, once the queue is applied,
  // every minute streamed so far.
  store_.apply_pending();
  std::optional<Candle> built =
      candle_from_minutes(store_.get_candles(symbol, 1, INT32_MAX), part.candle.time, part.minutes);
  if (built) return built;
  // Otherwise the exchange's own candle of the period, which has closed by now. Not while
  // stopping: the client may be gone, and the candle is left out rather than kept partial.
  CandleFetcher fetcher;
  {
    std::lock_guard lock(symbols_mutex_);
    fetcher = fetcher_;
  }
  const int64_t length = int64_t{part.minutes} * 60000;
  const int64_t open = part.candle.time - length;
  if (fetcher && running_.load())
    for (Candle c : fetcher(symbol, timeframe_label(part.minutes), open, open))
      if (c.time == open) {
        c.time += length;
        return c;
      }
  std::fprintf(stderr, "[PrismBridge] %s %s candle ending %lld left out: neither the store nor the exchange gave all of it\n",
               symbol.c_str(), timeframe_label(part.minutes), static_cast<long long>(part.candle.time));
  return std::nullopt;
}

bool PrismBridge::emit_candle(const std::string& symbol, int16_t minutes, const Candle& c) {
  std::lock_guard lock(feed_mutex_);
  int64_t& fed = fed_[SeriesKey{symbol, static_cast<uint16_t>(minutes)}];
  if (c.time <= fed) return false;
  // Periods that reached the store by another way since the newest the engine has (a chart's page,
  // a catch-up's back-fill) are handed first, so that its series has no gap the store has not.
  if (fed > 0)
    for (const Candle& stored : store_.get_candles(symbol, minutes, INT32_MAX))
      if (stored.time > fed && stored.time < c.time) hand_live(symbol, minutes, stored);
  hand_live(symbol, minutes, c);
  fed = c.time;
  return true;
}

void PrismBridge::hand_live(const std::string& symbol, int16_t minutes, const Candle& c) {
  if (engine_) engine_->push(event_of(symbol, minutes, c));
  barman_.on_candle(symbol, minutes, c);
  if (emitted_hook) emitted_hook(symbol, minutes, c);
}

int64_t PrismBridge::fed_until(const std::string& symbol, int16_t minutes) {
  std::lock_guard lock(feed_mutex_);
  auto it = fed_.find(SeriesKey{symbol, static_cast<uint16_t>(minutes)});
  return it == fed_.end() ? 0 : it->second;
}

void PrismBridge::backfill(const std::string& symbol, const CandleFetcher& fetcher) {
  wait_loaded();
  // The symbol's live minutes wait until its history is handed on: handed first, a live candle
  // would make the engine take the whole history for older than what it has. Also when a fetch
  // throws.
  MinuteHold hold(*this, symbol);
  for (size_t i = 0; i < kTimeframeMinutes.size(); ++i) {
    fetch_into_store(symbol, kTimeframeMinutes[i], kTimeframeLabels[i], fetcher);
    feed_stored(symbol, kTimeframeMinutes[i]);
    // The next timeframe's history must not be seeded while this one's newest candles are still
    // being evaluated: the signals would depend on which thread got there first.
    if (engine_) engine_->wait_evaluated(symbol);
  }
  barman_.seed_from_store(store_);
}

void PrismBridge::fetch_into_store(const std::string& symbol, int16_t minutes, const char* label,
                                   const CandleFetcher& fetcher) {
  if (!fetcher) return;
  const int64_t length = int64_t{minutes} * 60000;
  const int64_t newest_end = now_ms() / length * length;  // the end of the newest closed period
  // From the first period missing since as far back as the series is kept: a hole left by a
  // refused request, a run that ended between two saves or a long break is asked for again here,
  // not only what came after the newest stored candle.
  int64_t from = backfill_from(store_.get_candles(symbol, minutes, INT32_MAX), length, newest_end);
  // The kept window is at most kPrismSeriesCap periods: two requests reach over it.
  for (int request = 0; request < 2; ++request) {
    std::vector<Candle> candles = fetcher(symbol, label, from, 0);
    if (candles.empty()) return;
    for (Candle& c : candles) c.time += length;
    const int64_t reached = candles.back().time;
    const bool full = static_cast<int64_t>(candles.size()) >= kCandlesPerRequest;
    store_.merge(symbol, minutes, candles);
    if (from == 0 || !full || reached >= newest_end) return;
    from = reached;  // the open time of the period after the newest fetched
  }
}

void PrismBridge::feed_stored(const std::string& symbol, int16_t minutes) {
  if (!engine_) return;
  const std::vector<Candle> stored = store_.get_candles(symbol, minutes, INT32_MAX);
  std::lock_guard lock(feed_mutex_);
  int64_t& fed = fed_[SeriesKey{symbol, static_cast<uint16_t>(minutes)}];
  // Only what the engine has not had: a symbol fed before (a second back-fill, a catch-up after a
  // break) gets the periods after its newest, never one again.
  auto ends_after = [](int64_t t, const Candle& c) { return t < c.time; };
  auto newer = std::upper_bound(stored.begin(), stored.end(), fed, ends_after);
  // A stored period that has not ended by now (a hand-edited file, a clock set back) is no closed
  // candle, and taken for one it would hold back every live candle until then.
  auto closed_end = std::upper_bound(newer, stored.end(), now_ms(), ends_after);
  if (newer == closed_end) return;
  std::vector<Prism::CandleEvent> events;
  events.reserve(static_cast<size_t>(closed_end - newer));
  for (auto it = newer; it != closed_end; ++it) events.push_back(event_of(symbol, minutes, *it));
  seed_then_push(*engine_, symbol, minutes, events, 30);
  fed = std::prev(closed_end)->time;
  if (emitted_hook)
    for (auto it = newer; it != closed_end; ++it) emitted_hook(symbol, minutes, *it);
}

void PrismBridge::add_symbols(const std::vector<std::string>& symbols) {
  if (!engine_) return;
  std::vector<std::string> added;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& symbol : symbols)
      if (aggregation_.try_emplace(symbol).second) added.push_back(symbol);
  }
  for (const std::string& symbol : symbols) engine_->add_symbol(symbol, Prism::AssetConfig{});
  queue_backfills(added);
}

void PrismBridge::queue_backfills(const std::vector<std::string>& symbols) {
  // Under way from now on: the I/O thread may take the symbol's first live minute before it gets
  // to the back-fill.
  std::vector<PendingBackfill> queued;
  for (const std::string& symbol : symbols) queued.push_back({symbol, MinuteHold(*this, symbol)});
  std::lock_guard lock(symbols_mutex_);
  for (PendingBackfill& p : queued) pending_symbols_.push_back(std::move(p));
}

void PrismBridge::init(const std::vector<std::string>& watchlist, CandleFetcher fetcher) {
  load(watchlist);
  queue_backfills(watchlist);
  start_io(std::move(fetcher));
}

void PrismBridge::store_candles(const std::string& symbol, int16_t minutes, const std::vector<Candle>& candles) {
  if (!engine_ || candles.empty()) return;
  wait_loaded();
  std::vector<Candle> ends = candles;
  for (Candle& c : ends) c.time += int64_t{minutes} * 60000;
  store_.merge(symbol, minutes, ends);
  feed_engine(symbol, minutes, candles);
}

void PrismBridge::feed_engine(const std::string& symbol, int16_t minutes, const std::vector<Candle>& candles) {
  if (!engine_ || candles.empty()) return;
  std::vector<Prism::CandleEvent> events;
  events.reserve(candles.size());
  for (const Candle& c : candles) events.push_back(event_of(symbol, minutes, c));
  seed_then_push(*engine_, symbol, minutes, events, 1);
}

void PrismBridge::seed_from_minutes(const std::string& symbol, const std::vector<Candle>& minutes) {
  if (!engine_ || minutes.empty()) return;
  engine_->add_symbol(symbol, Prism::AssetConfig{});
  {
    std::lock_guard lock(mutex_);
    aggregation_.try_emplace(symbol);
  }
  for (int16_t tf : kTimeframeMinutes) {
    const int64_t d = int64_t{tf} * 60000;
    std::vector<Prism::CandleEvent> events;
    bool open_group = false;
    int64_t group_start = 0;
    Candle group;
    for (const Candle& c : minutes) {
      const int64_t start = d * (c.time / d - (c.time % d < 0 ? 1 : 0));
      if (open_group && start == group_start) {
        group.high = std::max(group.high, c.high);
        group.low = std::min(group.low, c.low);
        group.close = c.close;
        group.volume += c.volume;
        continue;
      }
      if (open_group) {  // the next group begins: the previous one is complete
        group.time = group_start + d;
        events.push_back(event_of(symbol, tf, group));
      }
      open_group = true;
      group_start = start;
      group = c;
    }
    if (!events.empty()) seed_then_push(*engine_, symbol, tf, events, 1);
  }
}

double PrismBridge::score_of(const std::string& symbol) const {
  return engine_ ? engine_->get_signal(symbol).score : 0.0;
}

TimeframeBuckets PrismBridge::buckets(const std::string& symbol) const {
  std::lock_guard lock(mutex_);
  auto it = aggregation_.find(symbol);
  return it == aggregation_.end() ? TimeframeBuckets{} : it->second;
}
