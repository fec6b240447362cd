#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "exchange/binance_client.h"
#include "exchange/symbols.h"
#include "market/timeframes.h"
#include "shell/files.h"
#include "shell/redraw.h"

namespace {
constexpr size_t kSeedCandles = 300;
constexpr size_t kPageSize = 500;
constexpr auto kPageSpacing = std::chrono::milliseconds(80);
}  // namespace

void BinanceClient::sync_history(const std::string& sym, const std::string& iv) {
  if (!is_valid_symbol(sym) || !is_valid_interval(iv)) return;
  int32_t gen = 0;
  bool symbol_changed = false;
  bool book_missing = false;
  {
    std::lock_guard lock(candle_mutex);
    // Numbered under the lock that guards the market: a generation read together with the
    // market (start-up's history) is always of that market.
    gen = ++history_generation;
    symbol_changed = sym != symbol;
    bool interval_changed = iv != interval;
    symbol = sym;
    interval = iv;
    if (symbol_changed || interval_changed) {
      replace_candle_list({});
      // The page copies the empty list: nothing of the previous market is drawn under the new
      // name, and the chart's fit waits for the new candles.
      ++update_counter;
      request_resubscribe();
    }
    if (symbol_changed) {
      std::lock_guard ticker_lock(ticker_mutex);
      auto it = ticker_map.find(sym);
      current_price = it != ticker_map.end() ? it->second.price : 0.0f;
    }
    std::lock_guard book_lock(book_mutex);
    if (symbol_changed) {
      bids.clear();
      asks.clear();
      last_update_id = 0;
      book_symbol.clear();
    }
    // Also when only the interval changed: a symbol switch whose history this one supersedes
    // has not asked for the symbol's book yet.
    book_missing = book_symbol != sym;
  }
  spawn([this, sym, iv, gen, book_missing] {
    load_history(sym, iv, gen);
    // The symbol's book, shown, unless it is in place: its snapshot comes once its depth stream
    // is open.
    if (book_missing && history_generation == gen && book_active) want_depth_snapshot(sym);
  });
}

void BinanceClient::switch_chart_market(const ChartMarket& market) {
  {
    std::lock_guard lock(candle_mutex);
    watchlist = market.watchlist;
  }
  // Symbol and interval are left to sync_history: copied in beforehand, its change test would
  // see no change and keep the previous symbol's candles, book and price.
  sync_history(market.symbol, market.interval);
}

std::vector<Candle> BinanceClient::stored_history(const std::string& sym, const std::string& iv) {
  int minutes = timeframe_minutes(iv);
  int64_t len = int64_t{minutes} * 60'000;
  std::vector<Candle> stored;
  try {
    stored = prism_stored_candles(sym, minutes, kSeedCandles);
  } catch (...) {
    return {};
  }
  for (auto& c : stored) c.time -= len;
  return stored;
}

void BinanceClient::apply_live_candle_rule(int64_t period_ms, int64_t now_ms) {
  float p = current_price;
  if (!(p > 0) || candles.empty() || period_ms <= 0) return;
  int64_t now_open = now_ms - now_ms % period_ms;
  Candle& last = candles.back();
  if (last.time < now_open) {
    live_candle = {now_open, p, p, p, p, 0};
    live_valid = true;
  } else if (last.time == now_open) {
    last.close = p;
    last.high = std::max(last.high, double{p});
    last.low = std::min(last.low, double{p});
    live_candle = last;
    live_valid = true;
  }
}

bool BinanceClient::owns_chart(const std::string& sym, const std::string& iv, int32_t gen) const {
  return gen == history_generation && sym == symbol && iv == interval;
}

void BinanceClient::load_history(const std::string& sym, const std::string& iv, int32_t gen) {
  if (!is_valid_symbol(sym) || !is_valid_interval(iv)) return;
  int64_t len = int64_t{timeframe_minutes(iv)} * 60'000;
  // The open period and the closed ones are the exchange's (a due reading is taken meanwhile).
  refresh_exchange_clock();
  std::vector<Candle> stored = stored_history(sym, iv);
  {
    std::lock_guard lock(candle_mutex);
    if (!owns_chart(sym, iv, gen)) return;  // a newer request owns the chart
    if (!stored.empty()) {
      replace_candle_list(std::move(stored));
      apply_live_candle_rule(len, exchange_now_ms());
      ++update_counter;
      request_redraw();
    }
  }
  page_history(sym, iv, gen);
}

void BinanceClient::page_history(const std::string& sym, const std::string& iv, int32_t gen) {
  int64_t d = interval_seconds(iv);
  int64_t now_ms = exchange_now_ms();
  int64_t start = 0;
  bool empty = false;
  {
    std::lock_guard lock(candle_mutex);
    if (!owns_chart(sym, iv, gen)) return;
    empty = candles.empty();
  }
  std::vector<Candle> stored = empty ? stored_history(sym, iv) : std::vector<Candle>{};
  {
    std::lock_guard lock(candle_mutex);
    if (!owns_chart(sym, iv, gen)) return;
    if (candles.empty() && !stored.empty()) replace_candle_list(std::move(stored));
    start = candles.empty() ? now_ms - d * 300'000 : candles.back().time;
  }
  bool merged = false;
  while (running && gen == history_generation) {
    std::vector<Candle> page = fetch_klines(sym, iv, start, 0);
    if (page.empty() || gen != history_generation) break;
    {
      std::lock_guard lock(candle_mutex);
      if (!owns_chart(sym, iv, gen)) break;
      for (const auto& c : page) merge_page_candle(c);
      ++update_counter;
      request_redraw();
      merged = true;
    }
    if (page.size() >= kPageSize && page.back().time < now_ms - d * 1000) {
      start = page.back().time;
      std::this_thread::sleep_for(kPageSpacing);
      continue;
    }
    break;
  }
  if (!merged) return;
  int minutes = timeframe_minutes(iv);
  std::vector<Candle> ends;
  {
    // The list goes to the store under this market's name only while it is still this market's.
    std::lock_guard lock(candle_mutex);
    if (!owns_chart(sym, iv, gen)) return;
    ends = candles;
  }
  for (auto& c : ends) c.time += int64_t{minutes} * 60'000;
  try {
    prism_merge(sym, minutes, ends);
  } catch (...) {
  }
  std::lock_guard lock(candle_mutex);
  if (owns_chart(sym, iv, gen)) apply_live_candle_rule(d * 1000, now_ms);
}

void BinanceClient::replace_candle_list(std::vector<Candle> list) {
  candles = std::move(list);
  live_valid = false;
  ++candle_list_id;
}

void BinanceClient::merge_page_candle(const Candle& c) {
  if (candles.empty() || candles.back().time < c.time)
    candles.push_back(c);
  else if (candles.back().time == c.time)
    candles.back() = c;
}

bool BinanceClient::request_older(unsigned count) {
  if (count == 0 || older_in_flight.exchange(true)) return false;
  const bool started = spawn([this, count] {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{older_in_flight};
    load_older(count);
  });
  if (!started) older_in_flight = false;
  return started;
}

bool BinanceClient::load_older(unsigned count) {
  if (count == 0) return false;
  int64_t first = 0;
  uint64_t list = 0;
  std::string sym, iv;
  {
    std::lock_guard lock(candle_mutex);
    if (candles.empty()) return false;
    first = candles.front().time;
    list = candle_list_id;
    sym = symbol;
    iv = interval;
  }
  std::vector<Candle> page = fetch_klines(sym, iv, 0, first - 1);
  if (page.empty()) return false;
  std::lock_guard lock(candle_mutex);
  // The page ends just before the first candle of the list it was fetched for and joins only
  // that list, still starting there. A list replaced meanwhile is another one, also under the
  // same name (a switch away and back, or an account switch to the same market whose history
  // is seeded anew from the store): the page would leave it with a hole.
  if (list != candle_list_id || symbol != sym || interval != iv || candles.empty() || candles.front().time != first)
    return false;
  std::vector<Candle> older;
  for (const auto& c : page)
    if (c.time < first) older.push_back(c);
  if (older.empty()) return false;
  candles.insert(candles.begin(), older.begin(), older.end());
  ++update_counter;
  request_redraw();
  write_candle_cache("cache/" + sym + "_" + iv + ".bin", candles);
  return true;
}

void write_candle_cache(const std::string& path, const std::vector<Candle>& list) {
  // Without the folder the temporary file can't be made and nothing is written.
  write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(Candle)));
}

void read_candle_cache(const std::string& path, std::vector<Candle>& list) {
  std::string data, reason;
  const FileRead read = read_whole_file(path, data, &reason);
  if (read == FileRead::unreadable)
    std::fprintf(stderr, "[Candles] cannot read %s (%s); it is left as it is\n", path.c_str(), reason.c_str());
  if (read != FileRead::ok) return;
  std::vector<Candle> whole(data.size() / sizeof(Candle));  // a trailing partial record is ignored
  if (!whole.empty()) std::memcpy(whole.data(), data.data(), whole.size() * sizeof(Candle));
  list = std::move(whole);
}
