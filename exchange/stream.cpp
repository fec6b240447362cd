#include <chrono>
#include <cstdio>
#include <random>
#include <exception>
#include <thread>

#include "exchange/binance_client.h"
#include "exchange/json_fields.h"
#include "exchange/stream_message.h"
#include "exchange/stream_session.h"
#include "exchange/stream_successor.h"
#include "exchange/symbols.h"
#include "net/wait.h"
#include "shell/redraw.h"

namespace {
constexpr size_t kMaxTargetLength = 4000;
constexpr int kMaxBalanceSymbols = 41;

// A closed candle joins the list at its end, or replaces the last one of the same time.
void merge_closed(std::vector<Candle>& list, const Candle& c) {
  if (list.empty() || list.back().time < c.time)
    list.push_back(c);
  else if (list.back().time == c.time)
    list.back() = c;
}

// False when a number is not finite or the symbol is not one: such a message is dropped.
bool usable(const StreamKline& k) {
  const Candle& c = k.candle;
  return all_finite({c.open, c.high, c.low, c.close, c.volume}) && is_valid_symbol(k.symbol);
}

// The close of a connection never takes longer than this, whatever the server does.
constexpr auto kCloseTimeout = std::chrono::milliseconds(1000);

// The symbol (upper case) whose depth stream a stream list carries; "" when it carries none.
std::string depth_symbol_of(const std::string& target) {
  size_t at = target.find("@depth");
  if (at == std::string::npos) return "";
  size_t from = target.find_last_of("/=", at);
  if (from == std::string::npos) return "";
  return to_upper_ascii(target.substr(from + 1, at - from - 1));
}
}  // namespace

void BinanceClient::init() {
  std::vector<std::string> symbols;
  std::string chart, chart_interval;
  int32_t generation = 0;
  {
    std::lock_guard lock(candle_mutex);
    symbols = watchlist;
    chart = symbol;
    chart_interval = interval;
    // Start-up's history is a request like a switch's: a switch made while the store is
    // back-filled owns the chart from then on, and this one stops at its first look.
    generation = history_generation;
  }
  for (size_t i = 1; i < symbols.size(); ++i)
    if (symbols[i] == chart) {
      std::swap(symbols[0], symbols[i]);
      break;
    }
  std::vector<std::string> valid;
  for (const auto& s : symbols)
    if (is_valid_symbol(s)) valid.push_back(s);
  // Which periods have closed is the exchange's word, the back-fill's included.
  await_exchange_clock();
  prism_use_exchange_clock();
  if (prism) backfill_together(valid);
  streamed_watchlist = std::set<std::string>(valid.begin(), valid.end());
  prism_start_io();
  load_history(chart, chart_interval, generation);
  // Shown or not, the chart symbol's book is loaded, once its depth stream is open: the symbol
  // the chart shows now, which a switch made while the history loaded has changed.
  want_depth_snapshot(chart_symbol());
}

std::string BinanceClient::build_stream_target() {
  std::string sym, iv;
  std::vector<std::string> extra;
  {
    std::lock_guard lock(candle_mutex);
    sym = symbol;
    iv = interval;
    extra = watchlist;
  }
  std::vector<std::string> assets = balance_assets();
  if (!is_valid_symbol(sym)) throw std::runtime_error("invalid chart symbol");
  for (auto& e : extra) e = to_upper_ascii(e);

  std::string lower = to_lower_ascii(sym);
  std::string target = "/stream?streams=" + lower + "@kline_1m";
  if (iv != "1m" && is_valid_interval(iv)) target += "/" + lower + "@kline_" + iv;
  target += "/" + lower + "@ticker" + "/" + lower + "@depth@100ms";
  const std::string base = target;

  int appended = 0;
  for (const auto& asset : assets) {
    if (asset == "USDT" || asset.size() > 8 || !is_valid_asset(asset)) continue;
    std::string s = asset + "USDT";
    if (std::find(extra.begin(), extra.end(), s) != extra.end()) continue;
    extra.push_back(s);
    if (++appended >= kMaxBalanceSymbols) break;
  }
  for (const auto& e : extra) {
    if (!is_valid_symbol(e) || e == sym) continue;
    std::string l = to_lower_ascii(e);
    target += "/" + l + "@ticker" + "/" + l + "@kline_1m";
  }
  if (target.size() > kMaxTargetLength) return base;
  return target;
}

void BinanceClient::handle_stream_message(std::string_view text) {
  padded_message.reserve(text.size() + kStreamMessagePadding);
  padded_message.assign(text);
  handle_padded_message(padded_message);
}

void BinanceClient::handle_padded_message(std::string_view text) {
  StreamMessageReader& reader = *stream_reader;
  switch (reader.read(text)) {
    case StreamEvent::server_shutdown:
      // The server goes down soon: the stream moves to a new connection before this one ends.
      server_going_down = true;
      break;
    case StreamEvent::kline_1m: on_kline_1m(reader.kline); break;
    case StreamEvent::chart_kline: on_chart_kline(reader.kline); break;
    case StreamEvent::ticker: on_ticker(reader.ticker); break;
    case StreamEvent::depth: on_depth(reader.depth); break;
    case StreamEvent::ignored: break;
  }
}

void BinanceClient::on_kline_1m(const StreamKline& k) {
  if (!usable(k)) return;
  if (k.closed) {
    // A closed minute that does not follow the last one handed on (a subscription that went live
    // after the exchange sent a minute's close, a clock that jumped ahead): the minutes between
    // are fetched and handed on first, in order, while the stream reads on. Otherwise, a store a
    // refused fetch left short is mended now that the symbol's minute closed.
    auto known = last_closed_minute.find(k.symbol);
    if (known != last_closed_minute.end() && k.candle.time > known->second + 60'000)
      queue_minute_catch_up(k.symbol, known->second, k.candle.time);
    else
      queue_store_mend(k.symbol);
    int64_t& last = last_closed_minute[k.symbol];
    // A minute already handed on, fetched when the connection opened, is not handed on twice.
    if (k.candle.time > last) {
      Candle stamped = k.candle;
      stamped.time += 59'999;  // the last millisecond of the minute
      prism_push_candle(k.symbol, stamped);
      last = k.candle.time;
    }
  }
  bool wake = false;
  {
    std::lock_guard lock(candle_mutex);
    if (k.symbol != symbol || interval != "1m") return;
    live_candle = k.candle;
    live_valid = !k.closed;
    if (k.closed) {
      merge_closed(candles, k.candle);
      live_valid = false;
      ++update_counter;
      request_redraw();
      wake = true;
    } else if (!candles.empty() && candles.back().time == k.candle.time) {
      candles.back() = k.candle;
      ++update_counter;
      request_redraw();
    }
  }
  if (wake) notify_runner();
}

void BinanceClient::on_chart_kline(const StreamKline& k) {
  if (!usable(k)) return;
  {
    std::lock_guard lock(candle_mutex);
    // A kline of the interval the chart just left may still arrive: it is of another series.
    if (k.symbol != symbol || k.interval != interval) return;
    live_candle = k.candle;
    live_valid = !k.closed;
    ++update_counter;
    request_redraw();
    if (k.closed) {
      merge_closed(candles, k.candle);
      live_valid = false;
    } else if (!candles.empty() && candles.back().time == k.candle.time) {
      candles.back() = k.candle;
    }
  }
  notify_runner();
}

void BinanceClient::on_ticker(const StreamTicker& t) {
  const std::string& s = t.symbol;
  float price = static_cast<float>(t.last);
  float change_pct = static_cast<float>(t.change);
  if (!is_valid_symbol(s) || !std::isfinite(price) || !std::isfinite(change_pct)) return;
  {
    std::lock_guard lock(ticker_mutex);
    ticker_map[s] = {price, change_pct};
  }
  request_redraw();  // the ticker bar shows every streamed symbol
  {
    std::lock_guard lock(candle_mutex);
    if (s == symbol) {
      current_price = price;
      if (live_valid) {
        live_candle.close = price;
        live_candle.high = std::max(live_candle.high, double{price});
        live_candle.low = std::min(live_candle.low, double{price});
        if (!candles.empty() && candles.back().time == live_candle.time) {
          Candle& c = candles.back();
          c.close = price;
          c.high = std::max(c.high, double{price});
          c.low = std::min(c.low, double{price});
        }
        ++update_counter;
        request_redraw();
      }
    }
  }
  bool simulated;
  {
    std::lock_guard lock(account_mutex);
    simulated = local_simulation;
  }
  if (simulated && fill_limit_orders(s, price)) {
    save_pending = true;
    request_resubscribe();
  }
  // Only now, with every price (and any fill) in place: an order the woken runner places must
  // fill at this ticker's price, not the one before it.
  notify_runner();
}

void BinanceClient::backfill_async(std::vector<std::string> symbols) {
  if (!prism || symbols.empty()) return;
  spawn([this, symbols = std::move(symbols)] {
    for (const auto& s : symbols) {
      if (!running) return;
      prism_backfill(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

std::chrono::milliseconds BinanceClient::backoff_delay(int failures, std::chrono::milliseconds first,
                                                       std::chrono::milliseconds longest) {
  // Doubling from the first delay up to the longest, each drawn from its upper half so that
  // clients that lost the same server do not come back at the same instant.
  thread_local std::mt19937_64 random{std::random_device{}()};
  double delay = static_cast<double>(first.count());
  for (int i = 1; i < failures && delay < static_cast<double>(longest.count()); ++i) delay *= 2;
  delay = std::min(delay, static_cast<double>(longest.count()));
  std::uniform_real_distribution<double> share(0.5, 1.0);
  return std::chrono::milliseconds(static_cast<int64_t>(delay * share(random)));
}

void BinanceClient::pause(std::chrono::milliseconds length, const std::string& why) {
  if (length <= std::chrono::milliseconds(0) || !running) return;
  {
    std::lock_guard lock(backoff_mutex);
    backoff_notice = why;
  }
  sleep_until(std::chrono::steady_clock::now() + length, [this] { return !running; }, wake_waits.get());
  std::lock_guard lock(backoff_mutex);
  backoff_notice.clear();
}

void BinanceClient::backfill_together(const std::vector<std::string>& symbols) {
  std::vector<std::thread> threads;
  for (const auto& s : symbols) threads.emplace_back([this, s] { prism_backfill(s); });
  for (auto& t : threads) t.join();
}

void BinanceClient::run() {
  // Connections in a row that ended against our will (a hand-over included), or could not be made.
  int failures = 0;
  bool connected_before = false;
  // A connection already open that takes over from the one before it, whose server announced
  // its shutdown, with the stream list it was opened for; and `failures` counting that hand-over.
  std::unique_ptr<StreamSession> successor;
  std::string successor_target;
  int handover_failures = 0;
  // The connection before was left for a change of the stream list: the next one opens at once.
  bool reconnect_now = false;
  while (running) {
    if (failures > 0 && !successor && !reconnect_now) {
      auto delay = backoff_delay(failures, stream_backoff_first, stream_backoff_longest);
      if (delay >= std::chrono::seconds(4))
        std::fprintf(stderr, "[BinanceClient] stream connection lost %d times in a row; reconnecting in %lld s\n",
                     failures, static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(delay).count()));
      pause(delay, "Stream reconnecting");
    }
    if (!successor) pause(stream_budget.wait_left(), stream_budget.notice());
    if (!running) break;
    auto started = std::chrono::steady_clock::now();
    bool unwanted_end = true;
    bool left_for_list = false, handover_given_up = false;
    std::string host;
    try {
      host = stream_endpoint();
      std::set<std::string> listed;
      {
        std::lock_guard lock(candle_mutex);
        for (const auto& s : watchlist)
          if (is_valid_symbol(to_upper_ascii(s))) listed.insert(to_upper_ascii(s));
      }
      std::unique_ptr<StreamSession> session = std::move(successor);
      std::string target = successor_target;
      if (!session) {
        // Cleared before the list is read: a change made while connecting is seen by the read loop.
        resubscribe = false;
        target = build_stream_target();
        session = std::make_unique<StreamSession>(wake_waits.get());
        session->open(parse_host_port(host), target, stream_connect_timeout, [this] { return !running; },
                      stream_budget);
      }
      ++stream_connections;
      note_connection(true, host, "");
      stream_target = target;
      note_depth_stream(depth_symbol_of(target));
      if (!connected_before) take_up_stored_minutes({streamed_watchlist.begin(), streamed_watchlist.end()});
      fill_minute_gaps(target);
      connected_before = true;

      // Backfill what the new list adds.
      std::vector<std::string> fresh;
      for (const auto& s : listed)
        if (!streamed_watchlist.count(s)) fresh.push_back(s);
      streamed_watchlist = listed;
      backfill_async(std::move(fresh));

      // After the server's shutdown notice the connection is read on until its successor is up.
      StreamSuccessor next;
      // A resubscription request leads to a reconnect only when the stream list changed. While a
      // hand-over is pending the list is compared with the one its new connection is being opened
      // for: a change gives that connection up and opens the new list at once, rather than after
      // the hand-over's back-off. Once the new connection is up, the request is left to it.
      bool leave = false;
      auto list_changed = [&] {
        if (!running) return true;
        if (next.ready()) return false;
        const std::string& opened_for = next.started() ? next.target() : stream_target;
        if (resubscribe.exchange(false) && build_stream_target() != opened_for) leave = true;
        return leave;
      };
      auto stop_reading = [&] { return list_changed() || next.ready(); };
      int read_failures = 0;
      std::string_view message;
      server_going_down = false;
      while (!stop_reading()) {
        if (server_going_down && !next.started()) {
          // The server ends this connection: the hand-over counts against the connection budget
          // like any connection lost. After a stable connection it opens the next one at once;
          // a server that announces its shutdown on every connection is met with the back-off
          // (and any ban), while the old connection is read on.
          if (std::chrono::steady_clock::now() - started >= stream_stable_after) failures = 0;
          handover_failures = failures + 1;
          auto delay = std::max(failures > 0 ? backoff_delay(failures, stream_backoff_first, stream_backoff_longest)
                                              : std::chrono::milliseconds(0),
                                stream_budget.wait_left());
          resubscribe = false;
          next.start(wake_waits.get(), parse_host_port(host), build_stream_target(), delay, stream_connect_timeout,
                     stream_budget, [this] { return !running; });
        }
        auto status = session->read(message, kStreamMessagePadding, stream_read_timeout, stop_reading);
        if (status == StreamSession::ReadStatus::stopped) break;
        if (status != StreamSession::ReadStatus::message) {
          if (++read_failures >= 2) break;
          continue;
        }
        read_failures = 0;
        ++stream_messages;
        handle_padded_message(message);
      }
      if (next.started() && !leave && running) {
        // The old connection ended before its successor was up: the successor is waited for,
        // unless the list changes meanwhile.
        sleep_until(std::chrono::steady_clock::now() + std::chrono::hours(24),
                    [&] { return next.ready() || list_changed(); }, wake_waits.get());
      }
      left_for_list = leave;
      if (leave || !running) unwanted_end = false;
      if (save_pending.exchange(false)) save_local_state();
      std::exception_ptr successor_failed;
      if (next.started() && leave) {
        // It was being opened for the list before the change.
        handover_given_up = true;
        if (auto opened = next.abandon()) opened->close(kCloseTimeout);
      } else if (next.started()) {
        // Also when the old connection ended first: the new one is opening already.
        successor_target = next.target();
        try {
          successor = next.take();
        } catch (...) {
          successor_failed = std::current_exception();
        }
      }
      session->close(kCloseTimeout);
      if (successor_failed) std::rethrow_exception(successor_failed);
      if (!successor) note_connection(false, host, "");
    } catch (const UpgradeRefused& refused) {
      // Its Retry-After reached the budget where the upgrade was refused.
      note_connection(false, host, "upgrade refused with status " + std::to_string(refused.status));
    } catch (const std::exception& e) {
      note_connection(false, host, e.what());
    } catch (...) {
      note_connection(false, host, "unknown error");
    }
    // Until the next connection is open no diff is buffered: a book wanted meanwhile waits for it.
    if (!successor) note_depth_stream("");
    const bool stable = std::chrono::steady_clock::now() - started >= stream_stable_after;
    reconnect_now = false;
    if (successor) {
      failures = handover_failures;
    } else if (left_for_list) {
      // A change of the list is the user's, no failure: the new list opens at once. The failures
      // before it are not forgotten, so the next connection the server ends still meets the
      // back-off they built (a hand-over cut short by the change included).
      if (handover_given_up)
        failures = handover_failures;
      else if (stable)
        failures = 0;
      reconnect_now = true;
    } else if (unwanted_end) {
      if (stable) failures = 0;
      ++failures;
    } else {
      failures = 0;
    }
  }
  if (successor) successor->close(kCloseTimeout);
}

void BinanceClient::note_connection(bool connected, const std::string& host, const std::string& reason) {
  std::lock_guard lock(connection_mutex);
  connection.connected = connected;
  connection.host = host;
  if (connected || !reason.empty()) connection.reason = reason;
}

BinanceClient::ConnectionState BinanceClient::connection_state() const {
  std::lock_guard lock(connection_mutex);
  return connection;
}
