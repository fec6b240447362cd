/*
 * Serves the local exchange's REST routes. handle first hands the forecast and map paths to
 * sim_world_route. It then sorts the path into market routes, answered from SimMarket, or signed
 * routes. Signed routes check the key, an HMAC-SHA256 signature over the query and a timestamp
 * window, then read the balances and orders held under the mutex. A body stored with
 * set_route_body replaces the body of any 200 answer for its path. Free helpers split a target
 * into path and query, percent-decode parameters, build the error shape, produce faulty bodies
 * (NaN numbers, cut JSON) and split stream-name lists.
 */
#include "tools/exchange-sim/sim_routes.h"

#include "tools/exchange-sim/sim_world_routes.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

using nlohmann::json;

namespace {

// The %s is swapped for the parameter name by mandatory_msg; only its one occurrence is replaced.
const char* const kMandatory = "Mandatory parameter '%s' was not sent, was empty/null, or malformed.";

// For the name "symbol" this gives "Mandatory parameter 'symbol' was not sent, was empty/null, or
// malformed.".
std::string mandatory_msg(const std::string& name) {
  std::string m = kMandatory;
  return m.replace(m.find("%s"), 2, name);
}

SimReply error_reply(int status, int code, const std::string& msg) {
  return SimReply{status, sim_error_body(code, msg)};
}

SimReply ok(const json& body) { return SimReply{200, body.dump()}; }

// True for 1 to max_len ASCII digits; an empty text fails, so "" never counts as a number.
bool all_digits(const std::string& s, size_t max_len = 20) {
  if (s.empty() || s.size() > max_len) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// An integer parameter: -1 when absent, -2 when malformed.
int64_t int_param(const std::map<std::string, std::string>& q, const std::string& name) {
  auto it = q.find(name);
  if (it == q.end()) return -1;
  // At most 18 digits keeps the value below 10^18, inside int64_t, so stoll cannot overflow; "007"
  // reads as 7 and "-5" or "1.5" read as malformed.
  if (!all_digits(it->second, 18)) return -2;
  return std::stoll(it->second);
}

// The answer for a parameter that int_param reported as malformed (-2).
SimReply illegal(const std::string& name) {
  return error_reply(400, -1100, "Illegal characters found in parameter '" + name + "'; legal range is '^[0-9]{1,20}$'.");
}

// Symbols are 1 to 20 upper-case ASCII letters or digits; "btcusdt" is refused here, while stream
// names take the lower-case form.
bool sane_symbol(const std::string& s) {
  if (s.empty() || s.size() > 20) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isupper(c) || std::isdigit(c); });
}

// clientOrderId is derived from the id ("sim42" for order 42), time, updateTime and workingTime
// all repeat o.time, and the remaining fields are fixed constants.
json order_json(const SimOrder& o) {
  return {{"symbol", o.symbol},
          {"orderId", o.order_id},
          {"orderListId", -1},
          {"clientOrderId", "sim" + std::to_string(o.order_id)},
          {"price", o.price},
          {"origQty", o.orig_qty},
          {"executedQty", o.executed_qty},
          {"cummulativeQuoteQty", o.cummulative_quote_qty},
          {"status", o.status},
          {"timeInForce", "GTC"},
          {"type", o.type},
          {"side", o.side},
          {"stopPrice", "0.00000000"},
          {"icebergQty", "0.00000000"},
          {"time", o.time},
          {"updateTime", o.time},
          {"isWorking", true},
          {"workingTime", o.time},
          {"origQuoteOrderQty", "0.00000000"},
          {"selfTradePreventionMode", "EXPIRE_MAKER"}};
}

// An optional leading '-', then digits with at most one '.', and at least one digit: "12.5", "-.5"
// and "3." pass, while "-", "." and "1e5" fail; texts over 40 characters are refused.
bool is_decimal_text(const std::string& s) {
  if (s.empty() || s.size() > 40) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  bool digit = false, dot = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) digit = true;
    else if (s[i] == '.' && !dot) dot = true;
    else return false;
  }
  return digit;
}

// Recurses into arrays and objects so nested strings, such as prices inside a list of rows, are
// reached; only string values change, so numbers, booleans and object keys stay as they were.
void nan_walk(json& j) {
  if (j.is_string()) {
    if (is_decimal_text(j.get_ref<const std::string&>())) j = "NaN";
  } else if (j.is_array() || j.is_object()) {
    for (auto& v : j) nan_walk(v);
  }
}

// Visits every byte even after a mismatch, so the loop's work depends only on the length; strings
// of different lengths return false at once.
bool equal_in_constant_time(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// The 32 digest bytes become 64 lowercase hex characters, high nibble first, so a byte 0xA5 gives
// "a5".
std::string sim_hmac_sha256_hex(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// With no '?', find returns npos and substr keeps the whole target.
std::string sim_target_path(const std::string& target) { return target.substr(0, target.find('?')); }

std::string sim_target_query(const std::string& target) {
  size_t q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

std::map<std::string, std::string> sim_parse_query(const std::string& query) {
  // %XX with two hex digits becomes one byte and '+' becomes a space; a '%' without two hex digits
  // after it stays as is, so "a%2Fb" gives "a/b" and "100%" stays "100%".
  auto decode = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i] == '+' ? ' ' : s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  size_t pos = 0;
  // An empty query gives an empty map; otherwise each '&'-separated part is split at its first
  // '=', and a part without '=' becomes a name with an empty value.
  while (pos <= query.size() && !query.empty()) {
    size_t amp = query.find('&', pos);
    std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = part.find('=');
    std::string name = decode(part.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : decode(part.substr(eq + 1));
    // emplace never overwrites, so for "a=1&a=2" the map keeps "1"; parts with an empty name, such
    // as "=x" or the gap in "a&&b", are dropped.
    if (!name.empty()) out.emplace(name, value);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

std::string sim_error_body(int code, const std::string& msg) { return json{{"code", code}, {"msg", msg}}.dump(); }

// 404 answers with an empty body; 418 and 429 share the rate-limit error, 401 gets the key error,
// and any other status gets the generic -1000 error.
std::string sim_status_body(int status) {
  if (status == 429 || status == 418)
    return sim_error_body(-1003, "Too many requests; current limit of IP(127.0.0.1) request weight per minute is 6000.");
  if (status == 401) return sim_error_body(-2015, "Invalid API-key, IP, or permissions for action.");
  if (status == 404) return "";
  return sim_error_body(-1000, "An unknown error occurred while processing the request.");
}

std::string sim_nan_numbers(const std::string& json_text) {
  // Parsing with exceptions off yields a discarded value on bad input, which is handed back
  // unchanged; otherwise the value is dumped again, so spacing may differ from the input.
  json j = json::parse(json_text, nullptr, false);
  if (j.is_discarded()) return json_text;
  nan_walk(j);
  return j.dump();
}

std::string sim_cut_in_half(const std::string& text) {
  // A text of 0 or 1 character becomes "{", which is still unterminated JSON; "[1,2]" (5
  // characters) becomes "[1".
  if (text.size() < 2) return "{";
  return text.substr(0, text.size() / 2);
}

SimStreamName sim_parse_stream_name(const std::string& name) {
  SimStreamName s;
  s.name = name;
  size_t at = name.find('@');
  // kind is set only for a recognised form and otherwise stays none, with name always filled;
  // "BTCUSDT@ticker" (upper case) and "@ticker" stay none.
  if (at == std::string::npos || at == 0) return s;
  std::string sym = name.substr(0, at), rest = name.substr(at + 1);
  // The exchange matches stream names in lower case only.
  for (char c : sym)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)))) return s;
  for (char c : sym) s.symbol += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // rfind at position 0 is a prefix test: "btcusdt@kline_1m" gives symbol BTCUSDT and interval
  // "1m", and kind kline only when sim_interval accepts it; an unknown interval keeps its text
  // with kind none.
  if (rest.rfind("kline_", 0) == 0) {
    s.interval = rest.substr(6);
    if (sim_interval(s.interval)) s.kind = SimStreamKind::kline;
  } else if (rest == "ticker") {
    s.kind = SimStreamKind::ticker;
  } else if (rest == "depth" || rest == "depth@100ms" || rest == "depth@1000ms") {
    s.kind = SimStreamKind::depth;
  }
  return s;
}

std::vector<std::string> sim_stream_names(const std::string& target) {
  std::vector<std::string> out;
  if (sim_target_path(target) != "/stream") return out;
  auto q = sim_parse_query(sim_target_query(target));
  auto it = q.find("streams");
  if (it == q.end()) return out;
  const std::string& list = it->second;
  size_t pos = 0;
  // Splits on '/', dropping empty names and later duplicates while keeping first-seen order, so
  // "a//b/a" gives {"a","b"}.
  while (pos <= list.size()) {
    size_t slash = list.find('/', pos);
    std::string name = list.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return out;
}

SimRoutes::SimRoutes(SimMarket& m, const ExchangeSimConfig& config)
    : market(m),
      api_key(config.api_key),
      api_secret(config.api_secret),
      recv_window_ms(config.recv_window_ms),
      map_data_dir(config.map_data_dir) {}

void SimRoutes::set_balances(const std::vector<SimBalance>& b) {
  std::lock_guard lock(mutex);
  balances = b;
}

void SimRoutes::set_orders(const std::vector<SimOrder>& o) {
  std::lock_guard lock(mutex);
  orders = o;
}

void SimRoutes::set_route_body(const std::string& path, const std::string& body) {
  std::lock_guard lock(mutex);
  // An empty body removes the override, so an override can never be an empty body.
  if (body.empty()) bodies.erase(path);
  else bodies[path] = body;
}

SimReply SimRoutes::handle(const std::string& method, const std::string& target, const std::string& key,
                           int64_t now_ms) {
  // World paths are tried first and skip the 404, method, exception and override handling below.
  if (auto world = sim_world_route(method, target, map_data_dir, now_ms)) return *world;
  std::string path = sim_target_path(target);
  std::string query = sim_target_query(target);
  static const std::vector<std::string> kMarket = {"/api/v3/klines", "/api/v3/exchangeInfo", "/api/v3/ticker/24hr",
                                                   "/api/v3/depth", "/api/v3/ping", "/api/v3/time"};
  static const std::vector<std::string> kSigned = {"/api/v3/account", "/api/v3/openOrders", "/api/v3/allOrders"};
  bool is_market = std::find(kMarket.begin(), kMarket.end(), path) != kMarket.end();
  bool is_signed = std::find(kSigned.begin(), kSigned.end(), path) != kSigned.end();
  // Only the six market and three signed paths are served; any other path is 404 with an empty
  // body.
  if (!is_market && !is_signed) return SimReply{404, ""};
  // The method is checked after the path, so an unknown path answers 404 even for POST.
  if (method != "GET") return error_reply(405, -1000, "Method not allowed.");
  SimReply reply;
  try {
    reply = is_market ? market_route(path, sim_parse_query(query), now_ms) : signed_route(path, query, key, now_ms);
  } catch (const std::exception&) {
    reply = error_reply(400, -1100, "Illegal characters found in a parameter.");
  }
  // Only successful answers take the override body, so errors keep their own text; bodies is read
  // under the same mutex as set_route_body.
  if (reply.status == 200) {
    std::lock_guard lock(mutex);
    auto it = bodies.find(path);
    if (it != bodies.end()) reply.body = it->second;
  }
  return reply;
}

SimReply SimRoutes::market_route(const std::string& path, const std::map<std::string, std::string>& q,
                                 int64_t now_ms) {
  auto get = [&](const char* name) {
    auto it = q.find(name);
    return it == q.end() ? std::string() : it->second;
  };
  // ping and time need no symbol and ignore every parameter.
  if (path == "/api/v3/ping") return ok(json::object());
  if (path == "/api/v3/time") return ok({{"serverTime", now_ms}});

  std::string symbol = get("symbol");
  // Both routes take one symbol, a JSON array in symbols, or neither, meaning every market symbol;
  // symbol wins when both are sent.
  if (path == "/api/v3/exchangeInfo" || path == "/api/v3/ticker/24hr") {
    std::vector<std::string> wanted;
    bool one = q.count("symbol") > 0;
    if (one) {
      wanted.push_back(symbol);
    } else if (q.count("symbols")) {
      // symbols must be a non-empty JSON array of strings, e.g. ["BTCUSDT","ETHUSDT"]; text that
      // does not parse counts as missing (-1102).
      json list = json::parse(get("symbols"), nullptr, false);
      if (!list.is_array() || list.empty()) return error_reply(400, -1102, mandatory_msg("symbols"));
      for (const auto& s : list) {
        if (!s.is_string()) return error_reply(400, -1100, "Illegal characters found in parameter 'symbols'.");
        wanted.push_back(s.get<std::string>());
      }
    }
    // Every requested name must pass sane_symbol and be known before any row is built; a "symbol="
    // sent empty is refused here as an invalid symbol.
    for (const auto& s : wanted)
      if (!sane_symbol(s) || !market.known(s)) return error_reply(400, -1121, "Invalid symbol.");
    if (wanted.empty())
      for (const auto& s : market.symbols()) wanted.push_back(s.symbol);
    if (path == "/api/v3/ticker/24hr") {
      // A single symbol answers one object rather than an array of one.
      if (one) return ok(market.ticker24_json(symbol, now_ms));
      json rows = json::array();
      for (const auto& s : wanted) rows.push_back(market.ticker24_json(s, now_ms));
      return ok(rows);
    }
    json symbols = json::array();
    for (const auto& s : wanted) symbols.push_back(market.symbol_info_json(*market.find(s)));
    return ok({{"timezone", "UTC"},
               {"serverTime", now_ms},
               {"rateLimits", json::array({{{"rateLimitType", "REQUEST_WEIGHT"}, {"interval", "MINUTE"},
                                            {"intervalNum", 1}, {"limit", 6000}}})},
               {"exchangeFilters", json::array()},
               {"symbols", symbols}});
  }

  // depth and klines need one symbol; an absent or empty symbol is -1102.
  if (symbol.empty()) return error_reply(400, -1102, mandatory_msg("symbol"));
  if (!sane_symbol(symbol) || !market.known(symbol)) return error_reply(400, -1121, "Invalid symbol.");
  int64_t limit = int_param(q, "limit");
  if (limit == -2) return illegal("limit");

  if (path == "/api/v3/depth") {
    // An absent limit means 100; others are clamped to 1..5000, so 0 gives 1 and 9000 gives 5000.
    // The snapshot lags now_ms by snapshot_lag_ms.
    limit = limit < 0 ? 100 : std::clamp<int64_t>(limit, 1, 5000);
    return ok(market.depth_snapshot_json(symbol, static_cast<int>(limit), now_ms, snapshot_lag_ms));
  }

  // klines
  std::string interval = get("interval");
  if (interval.empty()) return error_reply(400, -1102, mandatory_msg("interval"));
  if (!sim_interval(interval)) return error_reply(400, -1120, "Invalid interval.");
  int64_t start = int_param(q, "startTime"), end = int_param(q, "endTime");
  if (start == -2) return illegal("startTime");
  if (end == -2) return illegal("endTime");
  // Order is checked only when both bounds are sent; an absent bound is passed on to klines_json
  // as -1.
  if (start >= 0 && end >= 0 && start > end) return error_reply(400, -1023, "Start time is greater than end time.");
  // An absent limit means 500; others are clamped to 1..1000.
  limit = limit < 0 ? 500 : std::clamp<int64_t>(limit, 1, 1000);
  return ok(market.klines_json(symbol, interval, start, end, static_cast<int>(limit), now_ms));
}

SimReply SimRoutes::signed_route(const std::string& path, const std::string& query, const std::string& key,
                                 int64_t now_ms) {
  // Key, signature and timestamp refusals are marked signature_failed; later errors, such as an
  // invalid symbol, are not.
  auto refuse = [](int status, int code, const std::string& msg) {
    SimReply r = error_reply(status, code, msg);
    r.signature_failed = true;
    return r;
  };
  if (key.empty()) return refuse(401, -2014, "API-key format invalid.");
  // The key must match config.api_key byte for byte.
  if (!equal_in_constant_time(key, api_key))
    return refuse(401, -2015, "Invalid API-key, IP, or permissions for action.");

  // The signature covers the whole query without its own parameter.
  size_t sig = query.rfind("signature=");
  // The last "signature=" counts, and it must open the query or follow '&', so "xsignature=..." is
  // not taken as the parameter.
  if (sig == std::string::npos || (sig > 0 && query[sig - 1] != '&'))
    return refuse(400, -1102, mandatory_msg("signature"));
  size_t sig_end = query.find('&', sig);
  // The value runs to the next '&' or the end and is compared without percent-decoding.
  std::string signature = query.substr(sig + 10, sig_end == std::string::npos ? std::string::npos : sig_end - sig - 10);
  // The signed text is everything before and after the signature parameter, rejoined with one '&':
  // "a=1&signature=S&b=2" signs "a=1&b=2", and "timestamp=5&signature=S" signs "timestamp=5".
  std::string signed_part = query.substr(0, sig > 0 ? sig - 1 : 0);
  if (sig_end != std::string::npos) signed_part += (signed_part.empty() ? "" : "&") + query.substr(sig_end + 1);
  // The expected hex is lowercase, so an upper-case signature fails.
  if (!equal_in_constant_time(signature, sim_hmac_sha256_hex(api_secret, signed_part)))
    return refuse(400, -1022, "Signature for this request is not valid.");

  // From here on, parameters are read only from the signed text.
  auto q = sim_parse_query(signed_part);
  int64_t timestamp = int_param(q, "timestamp");
  if (timestamp == -1) return refuse(400, -1102, mandatory_msg("timestamp"));
  if (timestamp == -2) return refuse(400, -1100, "Illegal characters found in parameter 'timestamp'; legal range is '^[0-9]{1,20}$'.");
  int64_t window = recv_window_ms;
  int64_t rw = int_param(q, "recvWindow");
  // recvWindow replaces the configured window, capped at 60000 ms; a malformed value (-2) is
  // ignored and the configured window kept.
  if (rw >= 0) window = std::min<int64_t>(rw, 60000);
  // With now_ms 10000, timestamp 11001 is ahead and refused. With a 5000 window, timestamp 4999 is
  // 5001 ms old and refused, while 5000 passes.
  if (timestamp > now_ms + 1000)
    return refuse(400, -1021, "Timestamp for this request was 1000ms ahead of the server's time.");
  if (now_ms - timestamp > window) return refuse(400, -1021, "Timestamp for this request is outside of the recvWindow.");

  // Balances and orders are read under the mutex shared with set_balances and set_orders.
  std::lock_guard lock(mutex);
  if (path == "/api/v3/account") {
    json rows = json::array();
    for (const auto& b : balances) rows.push_back({{"asset", b.asset}, {"free", b.free}, {"locked", b.locked}});
    return ok({{"makerCommission", 10},
               {"takerCommission", 10},
               {"buyerCommission", 0},
               {"sellerCommission", 0},
               {"commissionRates", {{"maker", "0.00100000"}, {"taker", "0.00100000"}, {"buyer", "0.00000000"}, {"seller", "0.00000000"}}},
               {"canTrade", true},
               {"canWithdraw", true},
               {"canDeposit", true},
               {"brokered", false},
               {"requireSelfTradePrevention", false},
               {"preventSor", false},
               {"updateTime", now_ms},
               {"accountType", "SPOT"},
               {"balances", rows},
               {"permissions", {"SPOT"}},
               {"uid", 354937868}});
  }
  // A symbol, when sent, must be valid; it filters openOrders and is required by allOrders.
  auto symbol_it = q.find("symbol");
  if (symbol_it != q.end() && (!sane_symbol(symbol_it->second) || !market.known(symbol_it->second)))
    return error_reply(400, -1121, "Invalid symbol.");
  // A sorted copy by id, stable so equal ids keep their set_orders order; the stored list stays as
  // set.
  std::vector<SimOrder> sorted = orders;
  std::stable_sort(sorted.begin(), sorted.end(), [](const SimOrder& a, const SimOrder& b) { return a.order_id < b.order_id; });
  json rows = json::array();
  // Only NEW and PARTIALLY_FILLED orders count as open.
  if (path == "/api/v3/openOrders") {
    for (const auto& o : sorted)
      if ((o.status == "NEW" || o.status == "PARTIALLY_FILLED") &&
          (symbol_it == q.end() || o.symbol == symbol_it->second))
        rows.push_back(order_json(o));
    return ok(rows);
  }
  // allOrders: the newest `limit` orders of one symbol, oldest first.
  if (symbol_it == q.end()) return error_reply(400, -1102, mandatory_msg("symbol"));
  int64_t limit = int_param(q, "limit"), from_id = int_param(q, "orderId");
  if (limit == -2) return illegal("limit");
  if (from_id == -2) return illegal("orderId");
  limit = limit < 0 ? 500 : std::clamp<int64_t>(limit, 1, 1000);
  std::vector<const SimOrder*> match;
  for (const auto& o : sorted)
    if (o.symbol == symbol_it->second && o.order_id >= from_id) match.push_back(&o);
  // Without orderId the last limit matches are kept: 7 matches with limit 3 start at index 4. With
  // orderId the rows start at the first id at or above it and run forward for up to limit rows.
  size_t first = match.size() > static_cast<size_t>(limit) ? match.size() - static_cast<size_t>(limit) : 0;
  if (from_id >= 0) first = 0;
  for (size_t i = first; i < match.size() && rows.size() < static_cast<size_t>(limit); ++i) rows.push_back(order_json(*match[i]));
  return ok(rows);
}
