#include <algorithm>
#include <chrono>
#include <optional>

#include "exchange/binance_client.h"
#include "exchange/connection_lease.h"
#include "exchange/exchange_clock.h"
#include "exchange/json_fields.h"
#include "exchange/symbols.h"
#include "market/timeframes.h"

namespace {
int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

int64_t BinanceClient::exchange_now_ms() const { return exchange_clock->now_ms(); }

uint64_t BinanceClient::refresh_exchange_clock(bool again) {
  std::unique_lock lock(clock_reading_mutex);
  if (clock_reading_under_way) {
    if (!again) return clock_readings_started;
    clock_read_again = true;  // the one under way may have been sent before the need arose
    return clock_readings_started + 1;
  }
  if (!again && !exchange_clock->reading_due()) return clock_readings_ended;
  clock_reading_under_way = true;
  const uint64_t reading = ++clock_readings_started;
  lock.unlock();
  if (!spawn([this] { run_clock_readings(); })) {
    // No thread for it: whatever was known before stands, and the next try waits as after a
    // failed reading.
    exchange_clock->reading_failed();
    lock.lock();
    clock_reading_under_way = false;
    clock_read_again = false;
    clock_readings_ended = clock_readings_started;
    clock_reading_ended.notify_all();
  }
  return reading;
}

void BinanceClient::run_clock_readings() {
  for (;;) {
    try {
      read_exchange_clock();
    } catch (...) {
      exchange_clock->reading_failed();  // no connection could be had for it
    }
    ++clock_readings;
    std::lock_guard lock(clock_reading_mutex);
    ++clock_readings_ended;
    clock_reading_ended.notify_all();
    if (!clock_read_again || !running) {
      clock_reading_under_way = false;
      clock_read_again = false;
      return;
    }
    clock_read_again = false;
    ++clock_readings_started;
  }
}

bool BinanceClient::wait_exchange_clock(uint64_t reading, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(clock_reading_mutex);
  clock_reading_ended.wait_until(lock, deadline, [&] { return clock_readings_ended >= reading || !running; });
  return clock_readings_ended >= reading;
}

void BinanceClient::await_exchange_clock() {
  const auto deadline = std::chrono::steady_clock::now() + rest_timeout;
  wait_exchange_clock(refresh_exchange_clock(), deadline);
}

void BinanceClient::read_exchange_clock() {
  ConnectionLease connection(*this);
  try {
    HttpResponse res;
    if (public_get(connection, "/api/v3/time", res)) {
      const int64_t received = ExchangeClock::machine_ms();
      if (res.status != 200) connection->mark_broken();
      // A machine clock set back during the request leaves no round trip to read it in.
      if (res.status == 200 && received >= res.sent_ms) {
        const int64_t server = integer_field(nlohmann::json::parse(res.body).at("serverTime"));
        if (server > 0) {
          exchange_clock->take_reading(res.sent_ms, received, server);
          return;
        }
      }
    }
  } catch (...) {
    if (connection) connection->mark_broken();
  }
  // Whatever was known before stands: the last reading, else the machine's clock.
  exchange_clock->reading_failed();
}

std::vector<Candle> BinanceClient::fetch_klines(const std::string& sym, const std::string& iv, int64_t start,
                                                int64_t end, bool* answered) {
  std::vector<Candle> out;
  if (answered) *answered = false;
  if (!is_valid_symbol(sym) || !is_valid_interval(iv)) return out;
  std::string target = "/api/v3/klines?symbol=" + sym + "&interval=" + iv + "&limit=500";
  if (start > 0) target += "&startTime=" + std::to_string(start);
  if (end > 0) target += "&endTime=" + std::to_string(end);

  // Which rows are closed is judged by the exchange's clock: a due reading is taken meanwhile,
  // and judges this reply if it is in by then.
  if (end == 0) refresh_exchange_clock();
  ConnectionLease connection(*this);
  try {
    HttpResponse res;
    if (!public_get(connection, target, res)) return out;
    if (res.status != 200) {
      connection->mark_broken();
      return out;
    }
    auto body = nlohmann::json::parse(res.body);
    for (const auto& row : body) {
      Candle c;
      c.time = integer_field(row.at(0));
      c.open = decimal_field(row.at(1));
      c.high = decimal_field(row.at(2));
      c.low = decimal_field(row.at(3));
      c.close = decimal_field(row.at(4));
      c.volume = decimal_field(row.at(5));
      // A row with a non-finite number is dropped, the rest of the page stays usable.
      if (!all_finite({c.open, c.high, c.low, c.close, c.volume})) continue;
      out.push_back(c);
    }
    // Closed is a period that had ended when the request went out, by the exchange's clock and
    // beyond the doubt of its reading: the reply was built after that. One still under way then
    // may have ended by the time the reply is read (a reply built just before the end and read
    // just after), yet it holds only part of the period.
    if (end == 0 && !out.empty() &&
        out.back().time + interval_seconds(iv) * 1000 > exchange_clock->surely_passed_at(res.sent_ms))
      out.pop_back();
    if (answered) *answered = true;
  } catch (...) {
    connection->mark_broken();
  }
  return out;
}

CandleFetcher BinanceClient::candle_fetcher() {
  return [this](const std::string& sym, const std::string& iv, int64_t from, int64_t to) {
    bool answered = false;
    std::vector<Candle> got = fetch_klines(sym, iv, from, to, &answered);
    if (!answered) owe_store_mend(sym);
    return got;
  };
}

SymbolInfo BinanceClient::symbol_info(const std::string& sym) {
  SymbolInfo info;
  read_symbol_info(sym, info);
  return info;
}

bool BinanceClient::read_symbol_info(const std::string& sym, SymbolInfo& info) {
  {
    std::lock_guard lock(symbol_info_mutex);
    auto it = symbol_info_cache.find(sym);
    if (it != symbol_info_cache.end()) {
      info = it->second;
      return true;
    }
  }
  if (!is_valid_symbol(sym)) return false;
  ConnectionLease connection(*this);
  try {
    HttpResponse res;
    if (!public_get(connection, "/api/v3/exchangeInfo?symbol=" + sym, res) || res.status != 200) return false;
    auto body = nlohmann::json::parse(res.body);
    const auto& filters = body.at("symbols").at(0).at("filters");
    for (const auto& f : filters) {
      const std::string& type = f.at("filterType").get_ref<const std::string&>();
      if (type == "PRICE_FILTER") {
        const std::string& text = f.at("tickSize").get_ref<const std::string&>();
        double v = decimal_field(f.at("tickSize"));
        if (!std::isfinite(v)) throw std::runtime_error("non-finite tick size");
        info.tick_size = v;
        info.price_decimals = decimals_of(text);
      } else if (type == "LOT_SIZE") {
        const std::string& text = f.at("stepSize").get_ref<const std::string&>();
        double v = decimal_field(f.at("stepSize"));
        if (!std::isfinite(v)) throw std::runtime_error("non-finite step size");
        info.step_size = v;
        info.qty_decimals = decimals_of(text);
      }
    }
  } catch (...) {
    connection->mark_broken();
    return false;
  }
  std::lock_guard lock(symbol_info_mutex);
  symbol_info_cache[sym] = info;
  return true;
}

std::vector<double> grouping_steps(double tick) {
  if (!(tick > 0)) tick = 0.01;
  std::vector<double> steps;
  for (int i = 0; i < 7; ++i) {
    steps.push_back(tick);
    tick *= 10;
  }
  return steps;
}

std::vector<double> BinanceClient::price_steps(const std::string& sym) {
  {
    std::lock_guard lock(price_step_mutex);
    auto it = price_step_cache.find(sym);
    if (it != price_step_cache.end()) return it->second;
  }
  SymbolInfo info;
  const bool read = read_symbol_info(sym, info);
  std::vector<double> steps = grouping_steps(info.tick_size);
  // Steps of the defaults would stand for the rest of the run: the next call asks again.
  if (!read) return steps;
  std::lock_guard lock(price_step_mutex);
  price_step_cache[sym] = steps;
  return steps;
}

std::optional<SymbolInfo> BinanceClient::symbol_info_if_known(const std::string& sym) {
  {
    std::lock_guard lock(symbol_info_mutex);
    auto it = symbol_info_cache.find(sym);
    if (it != symbol_info_cache.end()) return it->second;
  }
  fetch_symbol_info_async(sym);
  return std::nullopt;
}

std::optional<std::vector<double>> BinanceClient::price_steps_if_known(const std::string& sym) {
  {
    std::lock_guard lock(price_step_mutex);
    auto it = price_step_cache.find(sym);
    if (it != price_step_cache.end()) return it->second;
  }
  std::optional<SymbolInfo> info = symbol_info_if_known(sym);
  if (!info) return std::nullopt;
  std::vector<double> steps = grouping_steps(info->tick_size);
  std::lock_guard lock(price_step_mutex);
  price_step_cache[sym] = steps;
  return steps;
}

void BinanceClient::fetch_symbol_info_async(const std::string& sym) {
  if (!is_valid_symbol(sym)) return;
  using Clock = std::chrono::steady_clock;
  {
    // One fetch per symbol at a time. The way is held for longer than a fetch can take (waiting
    // for a connection, connecting and the request each end at rest_timeout) and opened again
    // when the fetch fails; a thread that never started holds it no longer than that.
    std::lock_guard lock(symbol_info_mutex);
    Clock::time_point& next = symbol_info_next_try[sym];
    const Clock::time_point now = Clock::now();
    if (now < next) return;
    next = now + 3 * rest_timeout + symbol_info_retry;
  }
  spawn([this, sym] {
    SymbolInfo info;
    if (read_symbol_info(sym, info)) return;
    const auto pause = std::max(symbol_info_retry, rest_budget.wait_left());
    std::lock_guard lock(symbol_info_mutex);
    symbol_info_next_try[sym] = Clock::now() + pause;
  });
}

std::vector<TickerInfo> BinanceClient::fetch_tickers() {
  std::vector<TickerInfo> out;
  ConnectionLease connection(*this);
  try {
    HttpResponse res;
    if (!public_get(connection, "/api/v3/ticker/24hr", res)) return out;
    if (res.status != 200) {
      connection->mark_broken();
      return out;
    }
    auto body = nlohmann::json::parse(res.body);
    for (const auto& row : body) {
      const std::string& sym = row.at("symbol").get_ref<const std::string&>();
      if (sym.size() <= 4 || sym.compare(sym.size() - 4, 4, "USDT") != 0) continue;
      if (!is_valid_symbol(sym)) continue;
      double price = decimal_field(row.at("lastPrice"));
      double change = decimal_field(row.at("priceChangePercent"));
      if (!all_finite({price, change})) continue;
      out.push_back({sym, static_cast<float>(price), static_cast<float>(change)});
    }
  } catch (...) {
    connection->mark_broken();
    return out;
  }
  std::sort(out.begin(), out.end(), [](const TickerInfo& a, const TickerInfo& b) { return a.symbol < b.symbol; });
  return out;
}

std::vector<TickerInfo> BinanceClient::tickers() {
  {
    std::lock_guard lock(all_tickers_mutex);
    if (!all_tickers.empty() && steady_ns() - all_tickers_time <= 29'999'999'999LL) return all_tickers;
  }
  auto fresh = fetch_tickers();
  std::lock_guard lock(all_tickers_mutex);
  if (!fresh.empty()) {
    all_tickers = std::move(fresh);
    all_tickers_time = steady_ns();
  }
  return all_tickers;
}
