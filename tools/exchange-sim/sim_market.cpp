#include "tools/exchange-sim/sim_market.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "tools/exchange-sim/sim_random.h"

namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kHistoryMs = 5000;  // how far back a lagging depth snapshot may reach
constexpr size_t kHistoryDiffs = 512;

double pow10_floor(double v) { return std::pow(10.0, std::floor(std::log10(v))); }

double round_to(double v, double step) { return std::round(v / step) * step; }

// The exchange writes the 24-hour change with three decimals.
std::string percent_text(double v) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%.3f", v);
  return buf;
}

struct KnownAsset {
  const char* name;
  double usd;
};
constexpr std::array<KnownAsset, 30> kKnown = {{
    {"BTC", 65000},  {"ETH", 3400},  {"BNB", 600},    {"SOL", 150},       {"XRP", 0.6},
    {"ADA", 0.45},   {"DOGE", 0.15}, {"TRX", 0.12},   {"DOT", 7},         {"MATIC", 0.7},
    {"LTC", 80},     {"LINK", 15},   {"AVAX", 35},    {"ATOM", 9},        {"UNI", 8},
    {"XLM", 0.11},   {"ETC", 25},    {"FIL", 5},      {"NEAR", 6},        {"APT", 9},
    {"ARB", 1.1},    {"OP", 2.5},    {"SUI", 1.5},    {"PEPE", 0.000012}, {"SHIB", 0.000025},
    {"TON", 6},      {"AAVE", 95},   {"INJ", 25},     {"FET", 1.4},       {"RUNE", 4.5},
}};
struct QuoteAsset {
  const char* name;
  double usd;
};
constexpr std::array<QuoteAsset, 6> kQuotes = {{
    {"BTC", 65000}, {"ETH", 3400}, {"BNB", 600}, {"FDUSD", 1}, {"EUR", 1.08}, {"TRY", 0.031}}};

SimSymbol make_symbol(const std::string& base, const std::string& quote, double price) {
  SimSymbol s;
  s.symbol = base + quote;
  s.base = base;
  s.quote = quote;
  s.base_price = price;
  s.tick = std::clamp(pow10_floor(price) * 1e-4, 1e-8, 0.01);
  s.step = std::clamp(std::pow(10.0, std::ceil(std::log10(1.0 / price)) - 1), 1e-8, 1.0);
  s.seed = sim_fnv(s.symbol);
  return s;
}

// Base asset names for the generated part of the universe: "Q" plus three letters.
std::string synthetic_base(size_t i) {
  std::string name = "Q";
  name += static_cast<char>('A' + (i / 676) % 26);
  name += static_cast<char>('A' + (i / 26) % 26);
  name += static_cast<char>('A' + i % 26);
  return name;
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> sim_interval(const std::string& label) {
  static const std::map<std::string, int64_t> lengths = {
      {"1s", 1000},        {"1m", kMinute},      {"3m", 3 * kMinute}, {"5m", 5 * kMinute},
      {"15m", 15 * kMinute}, {"30m", 30 * kMinute}, {"1h", kHour},   {"2h", 2 * kHour},
      {"4h", 4 * kHour},   {"6h", 6 * kHour},    {"8h", 8 * kHour},   {"12h", 12 * kHour},
      {"1d", kDay},        {"3d", 3 * kDay},     {"1w", 7 * kDay}};
  auto it = lengths.find(label);
  if (it == lengths.end()) return std::nullopt;
  // Weeks open on Monday 00:00 UTC; the Unix epoch was a Thursday.
  int64_t offset = label == "1w" ? 4 * kDay : 0;
  return std::make_pair(it->second, offset);
}

void append_decimal(std::string& out, double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, 8);
  out.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

std::string sim_decimal(double v) {
  std::string out;
  append_decimal(out, v);
  return out;
}

int64_t sim_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

SimMarket::SimMarket(int symbol_count, int levels, uint64_t seed)
    : market_seed(seed), book_levels(std::clamp(levels, 10, 5000)) {
  for (const auto& k : kKnown) universe.push_back(make_symbol(k.name, "USDT", k.usd));
  for (const auto& q : kQuotes)
    for (const auto& k : kKnown)
      if (std::string(k.name) != q.name) universe.push_back(make_symbol(k.name, q.name, k.usd / q.usd));
  for (size_t i = 0; universe.size() < static_cast<size_t>(std::max(symbol_count, 0)) && i < 26 * 26 * 26; ++i) {
    std::string base = synthetic_base(i);
    double usd = std::pow(10.0, -4 + 7 * sim_unit(sim_fnv(base)));
    const char* quote = i % 4 == 3 ? (i % 8 == 3 ? "BTC" : "ETH") : "USDT";
    double quote_usd = quote[0] == 'U' ? 1 : (quote[0] == 'B' ? 65000 : 3400);
    universe.push_back(make_symbol(base, quote, usd / quote_usd));
  }
  paths.reserve(universe.size());
  for (size_t i = 0; i < universe.size(); ++i) {
    universe[i].seed ^= sim_mix(market_seed);
    index[universe[i].symbol] = i;
    paths.emplace_back(universe[i].seed, universe[i].base_price, universe[i].tick, universe[i].step);
  }
}

const SimSymbol* SimMarket::lookup(const std::string& symbol) const {
  auto it = index.find(symbol);
  return it == index.end() ? nullptr : &universe[it->second];
}

bool SimMarket::known(const std::string& symbol) const {
  std::lock_guard lock(mutex);
  return lookup(symbol) != nullptr;
}

std::optional<SimSymbol> SimMarket::find(const std::string& symbol) const {
  std::lock_guard lock(mutex);
  const SimSymbol* s = lookup(symbol);
  if (!s) return std::nullopt;
  return *s;
}

void SimMarket::add_symbol(const std::string& symbol, double price) {
  std::lock_guard lock(mutex);
  if (symbol.empty() || !(price > 0) || index.count(symbol)) return;
  std::string quote = "USDT";
  for (const char* q : {"USDT", "FDUSD", "BTC", "ETH", "BNB", "EUR", "TRY"})
    if (symbol.size() > std::string(q).size() && symbol.ends_with(q)) {
      quote = q;
      break;
    }
  std::string base = symbol.ends_with(quote) ? symbol.substr(0, symbol.size() - quote.size()) : symbol;
  SimSymbol s = make_symbol(base, quote, price);
  s.symbol = symbol;
  s.seed = sim_fnv(symbol) ^ sim_mix(market_seed);
  index[symbol] = universe.size();
  universe.push_back(s);
  paths.emplace_back(s.seed, s.base_price, s.tick, s.step);
}

std::vector<SimSymbol> SimMarket::symbols() const {
  std::lock_guard lock(mutex);
  return universe;
}

std::vector<std::string> SimMarket::usdt_symbols(size_t n) const {
  std::lock_guard lock(mutex);
  std::vector<std::string> out;
  for (const auto& s : universe) {
    if (out.size() >= n) break;
    if (s.quote == "USDT") out.push_back(s.symbol);
  }
  return out;
}

const SimPricePath& SimMarket::path_locked(const SimSymbol& s) const { return paths[index.at(s.symbol)]; }

double SimMarket::price_locked(const SimSymbol& s, int64_t now_ms) const {
  auto it = pins.find(s.symbol);
  if (it != pins.end()) return it->second.price;
  return path_locked(s).price_at(now_ms);
}

double SimMarket::price(const std::string& symbol, int64_t now_ms) const {
  std::lock_guard lock(mutex);
  const SimSymbol* s = lookup(symbol);
  return s ? price_locked(*s, now_ms) : 0;
}

void SimMarket::pin(const std::string& symbol, double p, double change_pct) {
  std::lock_guard lock(mutex);
  pins[symbol] = Pin{p, change_pct};
}

void SimMarket::unpin(const std::string& symbol) {
  std::lock_guard lock(mutex);
  pins.erase(symbol);
}

Candle SimMarket::candle_locked(const SimSymbol& s, const std::string& interval, int64_t len, int64_t open_ms,
                                int64_t now_ms) const {
  auto it = pushed.find({s.symbol, interval, open_ms});
  if (it != pushed.end()) return it->second;
  Candle c = path_locked(s).aggregate(open_ms, open_ms + len, now_ms);
  auto pin = pins.find(s.symbol);
  if (pin != pins.end() && now_ms < open_ms + len) {
    // A pushed price is the price now: the candle under way ends at it.
    c.close = pin->second.price;
    c.high = std::max(c.high, c.close);
    c.low = std::min(c.low, c.close);
  }
  return c;
}

Candle SimMarket::candle(const std::string& symbol, const std::string& interval, int64_t open_ms,
                         int64_t now_ms) const {
  auto iv = sim_interval(interval);
  std::lock_guard lock(mutex);
  const SimSymbol* s = lookup(symbol);
  if (!s || !iv) return {};
  return candle_locked(*s, interval, iv->first, open_ms, now_ms);
}

void SimMarket::put_candle(const std::string& symbol, const std::string& interval, const Candle& c) {
  std::lock_guard lock(mutex);
  pushed[{symbol, interval, c.time}] = c;
}

std::vector<int64_t> SimMarket::kline_times(int64_t len, int64_t offset, int64_t start, int64_t end, int limit,
                                            int64_t now_ms) {
  auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  auto align_down = [&](int64_t t) { return floor_div(t - offset, len) * len + offset; };
  int64_t last = align_down(now_ms);  // the open candle
  if (end >= 0) last = std::min(last, align_down(end));
  std::vector<int64_t> out;
  if (limit <= 0) return out;
  if (start >= 0) {
    int64_t first = align_down(start);
    if (first < start) first += len;
    for (int64_t t = first; t <= last && static_cast<int>(out.size()) < limit; t += len) out.push_back(t);
  } else {
    int64_t first = last - static_cast<int64_t>(limit - 1) * len;
    for (int64_t t = std::max<int64_t>(first, offset % len); t <= last; t += len) out.push_back(t);
  }
  return out;
}

nlohmann::json SimMarket::klines_json(const std::string& symbol, const std::string& interval, int64_t start,
                                      int64_t end, int limit, int64_t now_ms) const {
  nlohmann::json rows = nlohmann::json::array();
  auto iv = sim_interval(interval);
  std::lock_guard lock(mutex);
  const SimSymbol* s = lookup(symbol);
  if (!s || !iv) return rows;
  for (int64_t t : kline_times(iv->first, iv->second, start, end, limit, now_ms)) {
    Candle c = candle_locked(*s, interval, iv->first, t, now_ms);
    uint64_t h = sim_mix(s->seed ^ static_cast<uint64_t>(t));
    rows.push_back({c.time, sim_decimal(c.open), sim_decimal(c.high), sim_decimal(c.low), sim_decimal(c.close),
                    sim_decimal(c.volume), c.time + iv->first - 1, sim_decimal(c.volume * c.close),
                    static_cast<int64_t>(10 + h % 5000), sim_decimal(c.volume / 2),
                    sim_decimal(c.volume * c.close / 2), "0"});
  }
  return rows;
}

nlohmann::json SimMarket::symbol_info_json(const SimSymbol& s) const {
  nlohmann::json filters = nlohmann::json::array();
  filters.push_back({{"filterType", "PRICE_FILTER"},
                     {"minPrice", sim_decimal(s.tick)},
                     {"maxPrice", sim_decimal(s.base_price * 1000)},
                     {"tickSize", sim_decimal(s.tick)}});
  filters.push_back({{"filterType", "LOT_SIZE"},
                     {"minQty", sim_decimal(s.step)},
                     {"maxQty", sim_decimal(9000000)},
                     {"stepSize", sim_decimal(s.step)}});
  filters.push_back({{"filterType", "ICEBERG_PARTS"}, {"limit", 10}});
  filters.push_back({{"filterType", "NOTIONAL"},
                     {"minNotional", sim_decimal(5)},
                     {"applyMinToMarket", true},
                     {"maxNotional", sim_decimal(9000000)},
                     {"applyMaxToMarket", false},
                     {"avgPriceMins", 5}});
  return {{"symbol", s.symbol},
          {"status", "TRADING"},
          {"baseAsset", s.base},
          {"baseAssetPrecision", 8},
          {"quoteAsset", s.quote},
          {"quotePrecision", 8},
          {"quoteAssetPrecision", 8},
          {"orderTypes", {"LIMIT", "LIMIT_MAKER", "MARKET", "STOP_LOSS_LIMIT", "TAKE_PROFIT_LIMIT"}},
          {"icebergAllowed", true},
          {"ocoAllowed", true},
          {"isSpotTradingAllowed", true},
          {"isMarginTradingAllowed", false},
          {"filters", filters},
          {"permissions", nlohmann::json::array()},
          {"permissionSets", {{"SPOT"}}}};
}

nlohmann::json SimMarket::ticker24_json(const std::string& symbol, int64_t now_ms) const {
  std::lock_guard lock(mutex);
  const SimSymbol* s = lookup(symbol);
  if (!s) return nullptr;
  double last = price_locked(*s, now_ms);
  Candle day = path_locked(*s).aggregate(now_ms - kDay, now_ms, now_ms);
  double open = day.open;
  auto pin = pins.find(symbol);
  if (pin != pins.end()) open = last / (1 + pin->second.change_pct / 100);
  double hi = std::max({day.high, last, open}), lo = std::min({day.low, last, open});
  double volume = day.volume;
  uint64_t first_id = s->seed % 1000000000;
  return {{"symbol", s->symbol},
          {"priceChange", sim_decimal(last - open)},
          {"priceChangePercent", percent_text(pin != pins.end() ? pin->second.change_pct : (last - open) / open * 100)},
          {"weightedAvgPrice", sim_decimal((hi + lo + last) / 3)},
          {"prevClosePrice", sim_decimal(open)},
          {"lastPrice", sim_decimal(last)},
          {"lastQty", sim_decimal(s->step * 10)},
          {"bidPrice", sim_decimal(last - s->tick)},
          {"bidQty", sim_decimal(s->step * 100)},
          {"askPrice", sim_decimal(last + s->tick)},
          {"askQty", sim_decimal(s->step * 100)},
          {"openPrice", sim_decimal(open)},
          {"highPrice", sim_decimal(hi)},
          {"lowPrice", sim_decimal(lo)},
          {"volume", sim_decimal(volume)},
          {"quoteVolume", sim_decimal(volume * last)},
          {"openTime", now_ms - kDay},
          {"closeTime", now_ms},
          {"firstId", first_id},
          {"lastId", first_id + 50000},
          {"count", 50001}};
}

nlohmann::json SimMarket::ticker_stream_json(const std::string& symbol, int64_t now_ms) const {
  nlohmann::json t = ticker24_json(symbol, now_ms);
  if (t.is_null()) return t;
  return {{"e", "24hrTicker"},  {"E", now_ms},
          {"s", t["symbol"]},   {"p", t["priceChange"]},
          {"P", t["priceChangePercent"]}, {"w", t["weightedAvgPrice"]},
          {"x", t["prevClosePrice"]},     {"c", t["lastPrice"]},
          {"Q", t["lastQty"]},  {"b", t["bidPrice"]},
          {"B", t["bidQty"]},   {"a", t["askPrice"]},
          {"A", t["askQty"]},   {"o", t["openPrice"]},
          {"h", t["highPrice"]}, {"l", t["lowPrice"]},
          {"v", t["volume"]},   {"q", t["quoteVolume"]},
          {"O", t["openTime"]}, {"C", t["closeTime"]},
          {"F", t["firstId"]},  {"L", t["lastId"]},
          {"n", t["count"]}};
}

nlohmann::json SimMarket::kline_stream_json(const std::string& symbol, const std::string& interval,
                                            int64_t now_ms) const {
  auto iv = sim_interval(interval);
  if (!iv || !known(symbol)) return nullptr;
  auto k = kline_times(iv->first, iv->second, -1, -1, 1, now_ms);
  if (k.empty()) return nullptr;
  return kline_stream_json(symbol, interval, candle(symbol, interval, k.front(), now_ms), false, now_ms);
}

nlohmann::json SimMarket::kline_stream_json(const std::string& symbol, const std::string& interval,
                                            const Candle& c, bool closed, int64_t now_ms) const {
  auto iv = sim_interval(interval);
  int64_t len = iv ? iv->first : kMinute;
  uint64_t h = sim_mix(sim_fnv(symbol) ^ static_cast<uint64_t>(c.time));
  int64_t first_trade = static_cast<int64_t>(h % 1000000000);
  return {{"e", "kline"},
          {"E", now_ms},
          {"s", symbol},
          {"k",
           {{"t", c.time},
            {"T", c.time + len - 1},
            {"s", symbol},
            {"i", interval},
            {"f", first_trade},
            {"L", first_trade + 100},
            {"o", sim_decimal(c.open)},
            {"c", sim_decimal(c.close)},
            {"h", sim_decimal(c.high)},
            {"l", sim_decimal(c.low)},
            {"v", sim_decimal(c.volume)},
            {"n", 101},
            {"x", closed},
            {"q", sim_decimal(c.volume * c.close)},
            {"V", sim_decimal(c.volume / 2)},
            {"Q", sim_decimal(c.volume * c.close / 2)},
            {"B", "0"}}}};
}

namespace {
// Grid positions of the best bid and ask for a last price: the levels just below and just above
// it (never at it).
int64_t best_bid_index(double last, double gap) { return static_cast<int64_t>(std::ceil(last / gap - 1e-6)) - 1; }
int64_t best_ask_index(double last, double gap) { return static_cast<int64_t>(std::floor(last / gap + 1e-6)) + 1; }
constexpr int kTopLevels = 20;  // levels kept filled next to the price on each side
}  // namespace

SimMarket::Book& SimMarket::book_locked(const SimSymbol& s, int64_t now_ms) {
  auto it = books.find(s.symbol);
  if (it != books.end()) return it->second;
  Book& b = books[s.symbol];
  b.rng = s.seed;
  b.last_id = 1000000 + static_cast<int64_t>(s.seed % 1000000);
  b.gap = s.tick * std::max(1.0, std::round(s.base_price * 2e-5 / s.tick));
  double last = price_locked(s, now_ms);
  int64_t bid0 = best_bid_index(last, b.gap), ask0 = best_ask_index(last, b.gap);
  for (int i = 0; i < book_levels; ++i) {
    double qb = round_to(s.step * (1 + 1000 * sim_unit(b.rng + 2 * i)), s.step);
    double qa = round_to(s.step * (1 + 1000 * sim_unit(b.rng + 2 * i + 1)), s.step);
    double bid = round_to(static_cast<double>(bid0 - i) * b.gap, s.tick);
    if (bid > 0) b.bids[bid] = qb;
    b.asks[round_to(static_cast<double>(ask0 + i) * b.gap, s.tick)] = qa;
  }
  return b;
}

void SimMarket::follow_price(const SimSymbol& s, Book& b, double last, std::map<double, double>& bid_changes,
                             std::map<double, double>& ask_changes) {
  auto quantity = [&] { return round_to(s.step * static_cast<double>(1 + sim_mix(++b.rng) % 1000), s.step); };
  auto level = [&](int64_t k) { return round_to(static_cast<double>(k) * b.gap, s.tick); };
  size_t bids_left = b.bids.size(), asks_left = b.asks.size();
  for (const auto& [p, q] : b.bids) {
    if (p < last) break;
    bid_changes[p] = 0;
    --bids_left;
  }
  for (const auto& [p, q] : b.asks) {
    if (p > last) break;
    ask_changes[p] = 0;
    --asks_left;
  }
  int64_t bid0 = best_bid_index(last, b.gap), ask0 = best_ask_index(last, b.gap);
  for (int i = 0; i < kTopLevels; ++i) {
    double bid = level(bid0 - i), ask = level(ask0 + i);
    if (bid > 0 && !b.bids.count(bid) && !bid_changes.count(bid)) {
      bid_changes[bid] = quantity();
      ++bids_left;
    }
    if (!b.asks.count(ask) && !ask_changes.count(ask)) {
      ask_changes[ask] = quantity();
      ++asks_left;
    }
  }
  // Each side keeps its depth: the farthest levels go, or new ones join beyond them.
  // `top_far` is the farthest of the levels just filled next to the price.
  auto keep_depth = [&](auto& side, std::map<double, double>& changes, size_t count, int direction, int64_t top_far) {
    for (auto it = side.rbegin(); count > static_cast<size_t>(book_levels) && it != side.rend(); ++it)
      if (!changes.count(it->first)) {
        changes[it->first] = 0;
        --count;
      }
    int64_t far = top_far;
    if (!side.empty()) {
      int64_t existing = std::llround(side.rbegin()->first / b.gap);
      far = direction > 0 ? std::max(far, existing) : std::min(far, existing);
    }
    while (count < static_cast<size_t>(book_levels)) {
      far += direction;
      double p = level(far);
      if (p <= 0) break;
      changes[p] = quantity();
      ++count;
    }
  };
  keep_depth(b.bids, bid_changes, bids_left, -1, bid0 - (kTopLevels - 1));
  keep_depth(b.asks, ask_changes, asks_left, +1, ask0 + (kTopLevels - 1));
}

nlohmann::json SimMarket::depth_snapshot_json(const std::string& symbol, int limit, int64_t now_ms, int64_t lag_ms) {
  std::lock_guard lock(mutex);
  const SimSymbol* s = lookup(symbol);
  if (!s) return nullptr;
  Book& live = book_locked(*s, now_ms);
  if (auto quiet = quiet_books.find(symbol); quiet != quiet_books.end()) quiet->second.snapshot_served = true;
  auto book_bids = live.bids;
  auto book_asks = live.asks;
  int64_t id = live.last_id;
  // Take back, newest first, the diffs made after the moment the snapshot shows.
  for (auto it = live.history.rbegin(); lag_ms > 0 && it != live.history.rend() && it->time_ms > now_ms - lag_ms; ++it) {
    for (auto l = it->levels.rbegin(); l != it->levels.rend(); ++l) {
      auto [bid, price, qty] = *l;
      if (bid) {
        if (qty == 0) book_bids.erase(price);
        else book_bids[price] = qty;
      } else {
        if (qty == 0) book_asks.erase(price);
        else book_asks[price] = qty;
      }
    }
    id = it->prev_id;
  }
  nlohmann::json bids = nlohmann::json::array(), asks = nlohmann::json::array();
  for (const auto& [p, q] : book_bids) {
    if (static_cast<int>(bids.size()) >= limit) break;
    bids.push_back({sim_decimal(p), sim_decimal(q)});
  }
  for (const auto& [p, q] : book_asks) {
    if (static_cast<int>(asks.size()) >= limit) break;
    asks.push_back({sim_decimal(p), sim_decimal(q)});
  }
  return {{"lastUpdateId", id}, {"bids", bids}, {"asks", asks}};
}

std::string SimMarket::diff_locked(const SimSymbol& s, Book& b, const std::vector<SimLevel>& bids,
                                   const std::vector<SimLevel>& asks, int64_t now_ms) {
  int64_t first = b.last_id + 1;
  Undo undo{now_ms, b.last_id, {}};
  for (const auto& l : bids) {
    auto it = b.bids.find(l.price);
    undo.levels.emplace_back(true, l.price, it == b.bids.end() ? 0.0 : it->second);
  }
  for (const auto& l : asks) {
    auto it = b.asks.find(l.price);
    undo.levels.emplace_back(false, l.price, it == b.asks.end() ? 0.0 : it->second);
  }
  b.history.push_back(std::move(undo));
  while (!b.history.empty() && (b.history.front().time_ms < now_ms - kHistoryMs || b.history.size() > kHistoryDiffs))
    b.history.pop_front();
  b.last_id += std::max<int64_t>(1, static_cast<int64_t>(bids.size() + asks.size()));
  std::string out;
  out.reserve(64 + 48 * (bids.size() + asks.size()));
  out += "{\"e\":\"depthUpdate\",\"E\":" + std::to_string(now_ms) + ",\"s\":\"" + s.symbol + "\",\"U\":" +
         std::to_string(first) + ",\"u\":" + std::to_string(b.last_id);
  auto side = [&](const char* key, const std::vector<SimLevel>& levels, auto& book) {
    out += key;
    for (size_t i = 0; i < levels.size(); ++i) {
      const SimLevel& l = levels[i];
      if (l.qty == 0) book.erase(l.price);
      else book[l.price] = l.qty;
      out += i ? ",[\"" : "[\"";
      append_decimal(out, l.price);
      out += "\",\"";
      append_decimal(out, l.qty);
      out += "\"]";
    }
    out += "]";
  };
  side(",\"b\":[", bids, b.bids);
  side(",\"a\":[", asks, b.asks);
  out += "}";
  return out;
}

std::string SimMarket::depth_diff_text(const std::string& symbol, int levels, int64_t now_ms) {
  std::lock_guard lock(mutex);
  const SimSymbol* s = lookup(symbol);
  if (!s) return "";
  if (auto quiet = quiet_books.find(symbol); quiet != quiet_books.end()) {
    const QuietBook& q = quiet->second;
    if (q.flow == SimDepthFlow::none || (q.flow == SimDepthFlow::after_snapshot && !q.snapshot_served)) return "";
  }
  Book& b = book_locked(*s, now_ms);
  double last = price_locked(*s, now_ms);
  std::map<double, double> bid_changes, ask_changes;
  follow_price(*s, b, last, bid_changes, ask_changes);
  std::vector<SimLevel> bids, asks;
  for (auto it = bid_changes.rbegin(); it != bid_changes.rend(); ++it) bids.push_back({it->first, it->second});
  for (const auto& [p, q] : ask_changes) asks.push_back({p, q});
  // Trading near the top: quantities change, some levels empty. A diff changes `levels` distinct
  // levels in all (more only when the price moved through more).
  int64_t bid0 = best_bid_index(last, b.gap), ask0 = best_ask_index(last, b.gap);
  int trading = levels - static_cast<int>(bids.size() + asks.size());
  size_t span = static_cast<size_t>(std::max({10, book_levels / 4, levels}));
  std::vector<char> bid_taken(span + static_cast<size_t>(std::max(trading, 0))), ask_taken(bid_taken.size());
  for (int i = 0; i < trading; ++i) {
    uint64_t r = sim_mix(++b.rng);
    bool bid_side = i % 2 == 0;
    auto& taken = bid_side ? bid_taken : ask_taken;
    auto& moved = bid_side ? bid_changes : ask_changes;
    auto price = [&](size_t k) {
      int64_t at = bid_side ? bid0 - static_cast<int64_t>(k) : ask0 + static_cast<int64_t>(k);
      return round_to(static_cast<double>(at) * b.gap, s->tick);
    };
    size_t k = r % span;
    while (k + 1 < taken.size() && (taken[k] || moved.count(price(k)))) ++k;  // each level once
    taken[k] = 1;
    double qty = (r >> 20) % 5 == 0 ? 0 : round_to(s->step * static_cast<double>(1 + (r >> 24) % 1000), s->step);
    if (price(k) > 0) (bid_side ? bids : asks).push_back({price(k), qty});
  }
  return diff_locked(*s, b, bids, asks, now_ms);
}

std::string SimMarket::depth_diff_text(const std::string& symbol, const std::vector<SimLevel>& bids,
                                       const std::vector<SimLevel>& asks, int64_t now_ms) {
  std::lock_guard lock(mutex);
  const SimSymbol* s = lookup(symbol);
  if (!s) return "";
  return diff_locked(*s, book_locked(*s, now_ms), bids, asks, now_ms);
}

void SimMarket::set_depth_flow(const std::string& symbol, SimDepthFlow flow) {
  std::lock_guard lock(mutex);
  if (flow == SimDepthFlow::rate)
    quiet_books.erase(symbol);
  else
    quiet_books[symbol] = QuietBook{flow, false};
}

int64_t SimMarket::book_update_id(const std::string& symbol) const {
  std::lock_guard lock(mutex);
  auto it = books.find(symbol);
  return it == books.end() ? 0 : it->second.last_id;
}
