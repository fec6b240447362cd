#pragma once
// The REST routes of the local exchange as plain functions of a request: market data, the signed
// account and order routes with their key and signature checks, and the exchange's error shape.
// Also the parsing of stream names and the body faults (NaN numbers, cut JSON).
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/exchange-sim/exchange_sim.h"
#include "tools/exchange-sim/sim_market.h"

struct SimReply {
  int status = 200;
  std::string body;
  bool signature_failed = false;  // a signed route refused the key, signature or timestamp
};

// "/api/v3/klines?symbol=X" -> "/api/v3/klines".
std::string sim_target_path(const std::string& target);
// The query after '?', "" when there is none.
std::string sim_target_query(const std::string& target);
// Query parameters, percent-decoded; a repeated name keeps its first value.
std::map<std::string, std::string> sim_parse_query(const std::string& query);

// {"code":code,"msg":msg}
std::string sim_error_body(int code, const std::string& msg);
// The body a route answers with when a fault forces this HTTP status.
std::string sim_status_body(int status);
// Decimal strings inside a JSON text become "NaN"; a text that is not JSON is returned as is.
std::string sim_nan_numbers(const std::string& json_text);
// The first half of a text (at least one character less than the whole).
std::string sim_cut_in_half(const std::string& text);


enum class SimStreamKind { none, kline, ticker, depth };
struct SimStreamName {
  SimStreamKind kind = SimStreamKind::none;
  std::string name;      // as subscribed: "btcusdt@kline_1m"
  std::string symbol;    // upper-case: "BTCUSDT"
  std::string interval;  // klines only
};
SimStreamName sim_parse_stream_name(const std::string& name);
// "/stream?streams=a/b/c" -> {"a","b","c"}; empty for another path.
std::vector<std::string> sim_stream_names(const std::string& target);

class SimRoutes {
 public:
  SimRoutes(SimMarket& market, const ExchangeSimConfig& config);

  SimReply handle(const std::string& method, const std::string& target, const std::string& api_key,
                  int64_t now_ms);

  void set_balances(const std::vector<SimBalance>& balances);
  void set_orders(const std::vector<SimOrder>& orders);
  void set_route_body(const std::string& path, const std::string& body);
  // Depth snapshots show the book as it stood this long ago.
  void set_snapshot_lag(int64_t ms) { snapshot_lag_ms = ms; }

 private:
  SimReply market_route(const std::string& path, const std::map<std::string, std::string>& q, int64_t now_ms);
  SimReply signed_route(const std::string& path, const std::string& query, const std::string& api_key,
                        int64_t now_ms);

  SimMarket& market;
  std::string api_key;
  std::string api_secret;
  int64_t recv_window_ms;
  std::string map_data_dir;
  std::atomic<int64_t> snapshot_lag_ms{0};
  std::mutex mutex;  // guards what follows
  std::vector<SimBalance> balances;
  std::vector<SimOrder> orders;
  std::map<std::string, std::string> bodies;
};
