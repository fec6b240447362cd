#pragma once
// Synthetic market of the local exchange: a symbol universe with filters, deterministic price
// paths and candles, 24-hour tickers and order books with increasing update ids. Thread-safe.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "market/candle.h"
#include "tools/exchange-sim/exchange_sim.h"
#include "tools/exchange-sim/sim_price_path.h"

struct SimSymbol {
  std::string symbol;  // "BTCUSDT"
  std::string base;    // "BTC"
  std::string quote;   // "USDT"
  double base_price = 1;
  double tick = 0.01;
  double step = 0.00001;
  uint64_t seed = 0;  // of its price history and book
};

// Interval label -> length in ms and the offset its open times are aligned to; nullopt when the
// exchange does not know the label.
std::optional<std::pair<int64_t, int64_t>> sim_interval(const std::string& label);

// Decimal string with eight decimals, as the exchange writes prices and quantities.
std::string sim_decimal(double v);
void append_decimal(std::string& out, double v);

// The machine's clock, Unix ms. A server reads its own: this plus its clock offset.
int64_t sim_now_ms();

class SimMarket {
 public:
  // `seed` varies every symbol's price history; the same seed gives the same market.
  SimMarket(int symbol_count, int book_levels, uint64_t seed = 0);

  bool known(const std::string& symbol) const;
  std::optional<SimSymbol> find(const std::string& symbol) const;
  void add_symbol(const std::string& symbol, double price);
  std::vector<SimSymbol> symbols() const;
  // The first n symbols quoted in USDT, in universe order.
  std::vector<std::string> usdt_symbols(size_t n) const;

  // Last price now (pinned or synthetic); 0 for an unknown symbol.
  double price(const std::string& symbol, int64_t now_ms) const;
  void pin(const std::string& symbol, double price, double change_pct);
  void unpin(const std::string& symbol);

  // The candle that opens at open_ms (aligned) with the open candle's close at now_ms.
  Candle candle(const std::string& symbol, const std::string& interval, int64_t open_ms, int64_t now_ms) const;
  void put_candle(const std::string& symbol, const std::string& interval, const Candle& c);
  // Open times served by klines for these parameters (start/end < 0 = not given).
  static std::vector<int64_t> kline_times(int64_t len, int64_t offset, int64_t start, int64_t end,
                                          int limit, int64_t now_ms);

  // JSON of the REST replies and the stream payloads.
  nlohmann::json klines_json(const std::string& symbol, const std::string& interval, int64_t start,
                             int64_t end, int limit, int64_t now_ms) const;
  nlohmann::json symbol_info_json(const SimSymbol& s) const;
  nlohmann::json ticker24_json(const std::string& symbol, int64_t now_ms) const;
  nlohmann::json ticker_stream_json(const std::string& symbol, int64_t now_ms) const;
  nlohmann::json kline_stream_json(const std::string& symbol, const std::string& interval,
                                   int64_t now_ms) const;
  nlohmann::json kline_stream_json(const std::string& symbol, const std::string& interval,
                                   const Candle& c, bool closed, int64_t now_ms) const;
  // The book as it stood `lag_ms` ago (0 = now), with that moment's last update id.
  nlohmann::json depth_snapshot_json(const std::string& symbol, int limit, int64_t now_ms, int64_t lag_ms = 0);
  // A diff of `levels` changes applied to the book, as JSON text (written directly: floods
  // send thousands of 500-level diffs a second); ids U..u follow the book's last id. "" for an
  // unknown symbol.
  std::string depth_diff_text(const std::string& symbol, int levels, int64_t now_ms);
  // A diff of the given levels applied to the book.
  std::string depth_diff_text(const std::string& symbol, const std::vector<SimLevel>& bids,
                              const std::vector<SimLevel>& asks, int64_t now_ms);
  int64_t book_update_id(const std::string& symbol) const;
  // Whether the diffs of depth_diff_text(symbol, levels, now) go out (see SimDepthFlow); a
  // held-back diff is not made at all, so the book stays as it is.
  void set_depth_flow(const std::string& symbol, SimDepthFlow flow);

 private:
  // What one diff changed, to take it back for a snapshot from the recent past.
  struct Undo {
    int64_t time_ms = 0;
    int64_t prev_id = 0;
    std::vector<std::tuple<bool, double, double>> levels;  // bid side?, price, old quantity (0 = absent)
  };
  struct Book {
    std::map<double, double, std::greater<double>> bids;
    std::map<double, double> asks;
    int64_t last_id = 0;
    double gap = 0;  // between neighbouring levels: whole ticks, about 0.002 % of the price
    uint64_t rng = 0;
    std::deque<Undo> history;  // the last few seconds of diffs, oldest first
  };
  struct Pin {
    double price = 0;
    double change_pct = 0;
  };

  const SimSymbol* lookup(const std::string& symbol) const;
  const SimPricePath& path_locked(const SimSymbol& s) const;
  double price_locked(const SimSymbol& s, int64_t now_ms) const;
  Candle candle_locked(const SimSymbol& s, const std::string& interval, int64_t len, int64_t open_ms,
                       int64_t now_ms) const;
  Book& book_locked(const SimSymbol& s, int64_t now_ms);
  // The changes that move a book to the price now: levels the price has crossed go, the best
  // levels sit next to it, each side keeps its depth.
  void follow_price(const SimSymbol& s, Book& b, double last, std::map<double, double>& bid_changes,
                    std::map<double, double>& ask_changes);
  std::string diff_locked(const SimSymbol& s, Book& b, const std::vector<SimLevel>& bids,
                          const std::vector<SimLevel>& asks, int64_t now_ms);

  mutable std::mutex mutex;
  std::vector<SimSymbol> universe;
  std::vector<SimPricePath> paths;  // one per symbol of the universe, in its order
  std::map<std::string, size_t> index;
  std::map<std::string, Pin> pins;
  std::map<std::tuple<std::string, std::string, int64_t>, Candle> pushed;
  std::map<std::string, Book> books;
  struct QuietBook {
    SimDepthFlow flow = SimDepthFlow::rate;
    bool snapshot_served = false;
  };
  std::map<std::string, QuietBook> quiet_books;
  uint64_t market_seed;
  int book_levels;
};
