/*
 * Keeps, per "symbol:minutes" key, a ring of the newest ten closed bars and reports runs of
 * same-coloured bars ending at the newest bar. on_candle accepts only bars newer than any accepted
 * before, finds the maximal run ending at the new bar and queues one event for it; take_events
 * drains that queue. seed_from_store refills rings without producing events. One mutex guards the
 * rings and the queue for every method.
 */
#include "prism/barman.h"

#include <algorithm>
#include <cmath>

#include "market/timeframes.h"
#include "prism/prism_store.h"

namespace {

bool of_colour(const BarmanBar& b, int direction) {
  // A bar with close equal to open belongs to neither direction, so a flat newest bar yields no
  // run.
  return direction > 0 ? b.close > b.open : b.open > b.close;
}

// Percentage of num over den; 0 when it is negative or cannot be computed.
double percent(double num, double den) {
  if (den == 0 || !std::isfinite(den)) return 0;
  const double r = num / den * 100.0;
  return std::isfinite(r) && r > 0 ? r : 0;
}

void move_and_volatility(const BarmanBar& first, const BarmanBar& last, int direction,
                         double& move, double& volatility) {
  if (direction > 0) {
    // Rising example: first.open 100, last.close 103 gives move 3; first.low 99, last.high 104
    // gives volatility about 5.05. Only the first and last bars are used, not the highs and lows
    // between them.
    move = percent(last.close - first.open, first.open);
    volatility = percent(last.high - first.low, first.low);
  } else {
    move = percent(first.open - last.close, first.open);
    volatility = percent(first.high - last.low, first.high);
  }
}

// The last i bars are all of the direction's colour and follow each other at exact spacing.
bool contiguous_run(const std::deque<BarmanBar>& bars, size_t i, int direction, int64_t spacing) {
  const size_t s = bars.size() - i;
  for (size_t k = s; k < bars.size(); ++k) {
    if (!of_colour(bars[k], direction)) return false;
    // Bar times are in milliseconds: spacing is minutes times 60000, e.g. 900000 for 15.
    if (k > s && bars[k].time - bars[k - 1].time != spacing) return false;
  }
  return true;
}

}  // namespace

std::string barman_key(const std::string& symbol, int minutes) {
  return symbol + ":" + std::to_string(minutes);
}

bool BarmanEngine::on_candle(const std::string& symbol, int minutes, const BarmanBar& bar) {
  std::lock_guard lock(mutex_);
  BarmanRing& ring = rings_[barman_key(symbol, minutes)];
  // A bar at or before the newest accepted time, a repeat included, is dropped without an event.
  if (ring.last_time >= bar.time) return false;
  ring.bars.push_back(bar);
  ring.last_time = bar.time;
  while (ring.bars.size() > kBarmanRingSize) ring.bars.pop_front();

  const size_t size = ring.bars.size();
  const int64_t spacing = int64_t{minutes} * 60000;
  // Example: ring U, D, D with the newest D. i=1 falling is skipped because the bar before is also
  // D; i=2 finds U before the run and records a falling event with bars 2. A same-coloured bar
  // before the run that is not exactly one period earlier stops every longer i from being
  // contiguous, so no event is recorded.
  for (size_t i = 1; i <= size; ++i) {
    for (int direction : {+1, -1}) {
      if (!contiguous_run(ring.bars, i, direction, spacing)) continue;
      const size_t s = size - i;
      // When the run fills the whole ring, it is reported with the ring's length even if older
      // bars continue it.
      if (i < size && of_colour(ring.bars[s - 1], direction)) continue;  // not maximal
      BarmanEvent ev;
      ev.symbol = symbol;
      ev.timeframe = static_cast<int16_t>(minutes);
      ev.direction = static_cast<int8_t>(direction);
      ev.bars = static_cast<int32_t>(i);
      ev.time = bar.time;
      for (size_t j = 0; j < kBarmanRingSize; ++j) {
        // Right-aligned over ten slots: with 4 bars, slots 6 to 9 are filled and 0 to 5 stay 0.
        const ptrdiff_t idx = static_cast<ptrdiff_t>(size) - 10 + static_cast<ptrdiff_t>(j);
        if (idx >= 0) ev.colours[j] = ring.bars[static_cast<size_t>(idx)].close >= ring.bars[static_cast<size_t>(idx)].open ? 1 : 2;
      }
      move_and_volatility(ring.bars[s], ring.bars.back(), direction, ev.move_pct, ev.volatility_pct);
      events_.push_back(std::move(ev));
      // Nobody may be taking events (the Prism page is not drawn): keep only the newest.
      if (events_.size() > kBarmanMaxPendingEvents)
        events_.erase(events_.begin(), events_.end() - static_cast<ptrdiff_t>(kBarmanMaxPendingEvents));
      return true;
    }
  }
  return false;
}

void BarmanEngine::seed_from_store(const PrismStore& store) {
  std::lock_guard lock(mutex_);
  for (int16_t minutes : kTimeframeMinutes) {
    for (const std::string& symbol : store.symbols()) {
      // A ring is replaced only where the store has candles; other rings stay as they are.
      const std::vector<Candle> newest = store.get_candles(symbol, minutes, kBarmanRingSize);
      if (newest.empty()) continue;
      BarmanRing& ring = rings_[barman_key(symbol, minutes)];
      ring.bars.clear();
      ring.bars.insert(ring.bars.end(), newest.begin(), newest.end());
      ring.last_time = newest.back().time;
    }
  }
}

std::vector<BarmanEvent> BarmanEngine::take_events() {
  std::lock_guard lock(mutex_);
  std::vector<BarmanEvent> out;
  out.swap(events_);
  return out;
}

bool BarmanEngine::barman_check_streak(const std::string& symbol, int minutes, int direction, int n,
                                       int64_t* out_time, double* out_move, double* out_volatility) {
  // n is checked before the lock, so out-of-range requests never touch the rings.
  if (n < 1 || n > static_cast<int>(kBarmanRingSize)) return false;
  std::lock_guard lock(mutex_);
  auto it = rings_.find(barman_key(symbol, minutes));
  if (it == rings_.end() || it->second.bars.size() < static_cast<size_t>(n)) return false;
  const std::deque<BarmanBar>& bars = it->second.bars;
  // Unlike on_candle, the run need not be maximal: older bars of the same colour may precede it.
  if (!contiguous_run(bars, static_cast<size_t>(n), direction, int64_t{minutes} * 60000)) return false;
  double move = 0, volatility = 0;
  move_and_volatility(bars[bars.size() - static_cast<size_t>(n)], bars.back(), direction, move, volatility);
  if (out_time) *out_time = bars.back().time;
  if (out_move) *out_move = move;
  if (out_volatility) *out_volatility = volatility;
  return true;
}

std::string BarmanEngine::barman_ring(const std::string& symbol, int minutes) {
  std::lock_guard lock(mutex_);
  auto it = rings_.find(barman_key(symbol, minutes));
  if (it == rings_.end()) return "NO_RING";
  std::string out;
  for (const BarmanBar& b : it->second.bars) out += b.close > b.open ? 'U' : b.close < b.open ? 'D' : '.';
  return out;
}

void BarmanEngine::remove(const std::string& symbol, int minutes) {
  std::lock_guard lock(mutex_);
  rings_.erase(barman_key(symbol, minutes));
}

std::vector<std::string> BarmanEngine::symbols() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, ring] : rings_) {
    // Split at the last ':' so a symbol containing ':' survives; the order follows the unordered
    // map.
    std::string symbol = key.substr(0, key.rfind(':'));
    if (std::find(out.begin(), out.end(), symbol) == out.end()) out.push_back(std::move(symbol));
  }
  return out;
}
