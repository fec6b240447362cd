#pragma once
// A local stand-in for the exchange: its spot REST routes and its combined websocket stream over
// TLS on 127.0.0.1, with synthetic market data, a test account and fault knobs. Tests run it
// in-process; tools/exchange-sim/exchange-sim runs it as a process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "market/candle.h"

struct ExchangeSimConfig {
  uint16_t port = 0;                // 0 = any free port (read it back with ExchangeSim::port)
  std::string cert_file;            // server certificate (PEM)
  std::string key_file;             // its private key (PEM)
  std::string api_key = "vx-sim-key";       // the key the signed routes accept
  std::string api_secret = "vx-sim-secret"; // the secret their signature must be made with
  int64_t recv_window_ms = 5000;    // signed requests older than this are refused
  // The server's clock runs this far ahead of the machine's (negative: behind), as the exchange's
  // clock and a desktop's differ: its time route, its candles, the window of its signed routes,
  // its weight minutes, its stream's times and the request log all read that clock.
  int64_t clock_offset_ms = 0;
  int symbol_count = 3000;          // size of the symbol universe (24-hour tickers, exchange info)
  uint64_t seed = 0;                // of the synthetic market: the same seed, the same price history
  // Stream rates, messages per second per subscribed stream; 0 = that stream type stays quiet
  // (pushes still go out).
  double kline_rate = 1;
  double ticker_rate = 1;
  double depth_rate = 10;
  int depth_diff_levels = 10;       // price levels changed by one depth diff
  int book_levels = 1000;           // levels per side of a synthetic book
  // Flood mode: every stream connection gets messages as fast as it reads them (benchmarks);
  // the rates above are ignored.
  bool flood = false;
  int flood_ticker_symbols = 100;   // flood mix: tickers rotate over this many USDT symbols
  int io_threads = 1;
  // The World page's services on the same port: the Natural Earth GeoJSON files of this folder
  // (empty = none, they answer 404) and the forecast route.
  std::string map_data_dir;
};

// What to do to the replies of one route. Routes are REST paths ("/api/v3/klines") or "stream"
// (the websocket); the route "" matches every route without a fault of its own.
struct SimFault {
  int delay_ms = 0;                // wait before each reply (REST) or message (stream)
  bool silence = false;            // REST: read the request, never answer. stream: upgrade, never send
  bool hold = false;               // REST: the reply waits until ExchangeSim::release_held lets it go
  bool drop_mid_message = false;   // write part of the reply (or of a frame), then drop the socket
  bool close_after_reply = false;  // REST: "Connection: close", then close. stream: close frame after a message
  int status = 0;                  // REST: this HTTP status with the exchange's error body (0 = normal);
                                   // stream: the websocket upgrade is refused with it
  bool malformed_json = false;     // the body (or the stream message) is cut in half
  bool nan_numbers = false;        // decimal strings in the body (or message) become "NaN"
  int retry_after_s = -1;          // with status: the reply's Retry-After header (-1 = none)
  bool half_frame_then_silence = false;  // stream: after the upgrade, half a frame, then nothing at all
  bool close_after_upgrade = false;      // stream: a close frame right after the upgrade
  int upgrade_delay_ms = 0;              // stream: the upgrade is answered (accepted or refused with
                                         // status) this long after its request
  int shutdown_notice_ms = -1;           // stream: a serverShutdown notice right after the upgrade, and
                                         // the connection dropped this long after it (-1 = no notice)
  int times = -1;                  // how many replies it applies to; -1 = until cleared
};

struct SimCounters {
  uint64_t accepts = 0;             // TCP connections accepted
  uint64_t tls_handshakes = 0;      // TLS handshakes completed
  uint64_t ws_upgrades = 0;         // websocket upgrades answered
  int connections = 0;              // connections open now
  int max_stream_connections = 0;   // most websocket connections open at one time
  int max_connections = 0;          // most connections open at one time
  uint64_t stream_messages = 0;     // stream messages written
  uint64_t signature_failures = 0;  // signed requests refused (key, signature or timestamp)
  std::map<std::string, uint64_t> requests;  // REST path -> requests received
};

// One REST request as the server saw it (bounded log, newest last).
struct SimRequest {
  int64_t steady_ns = 0;            // steady clock when the request was read
  int64_t wall_ms = 0;              // Unix ms by the server's clock when the request was read (and
                                    // its reply built)
  std::string method;
  std::string target;               // path and query as sent
  std::string path;
  std::string api_key;              // the X-MBX-APIKEY header ("" when absent)
  std::string user_agent;
  std::vector<std::pair<std::string, std::string>> header_fields;  // every field as sent, in order
  int status = 0;                   // status answered (0 = not answered)
  uint64_t connection_id = 0;       // which accepted connection carried it
};

// A balance of the test account. Decimal strings as the exchange writes them.
struct SimBalance {
  std::string asset;
  std::string free = "0.00000000";
  std::string locked = "0.00000000";
};

// An order of the test account, as the order routes report it.
struct SimOrder {
  int64_t order_id = 0;
  std::string symbol;
  std::string side = "BUY";            // "BUY" or "SELL"
  std::string type = "LIMIT";
  std::string status = "FILLED";       // NEW, PARTIALLY_FILLED, FILLED, CANCELED, EXPIRED, REJECTED
  std::string price = "0.00000000";
  std::string orig_qty = "0.00000000";
  std::string executed_qty = "0.00000000";
  std::string cummulative_quote_qty = "0.00000000";
  int64_t time = 0;                    // Unix ms
};

// One price level of a depth diff: price and quantity (quantity 0 removes the level).
struct SimLevel {
  double price = 0;
  double qty = 0;
};

// How a symbol's depth stream sends the diffs the depth rate makes (pushed diffs always go out).
enum class SimDepthFlow {
  rate,            // at the depth rate
  none,            // never: a halted or illiquid pair whose book does not change
  after_snapshot,  // none until a depth snapshot of the symbol was served, then at the rate
};

class ExchangeSim {
 public:
  explicit ExchangeSim(ExchangeSimConfig config = {});
  ~ExchangeSim();  // stops
  ExchangeSim(const ExchangeSim&) = delete;
  ExchangeSim& operator=(const ExchangeSim&) = delete;

  // Binds 127.0.0.1:port and starts serving; false (with a line on stderr) when the certificate
  // can't be loaded or the port can't be bound.
  bool start();
  // Closes every connection and joins the server threads; returns within a second or so.
  // A stopped simulator is not started again: make a new one.
  void stop();
  bool running() const;
  uint16_t port() const;
  // "127.0.0.1:<port>", ready for ServiceConfig::rest_host and stream_host.
  std::string host() const;

  // Fault knobs, settable at any time.
  void set_fault(const std::string& route, const SimFault& fault);
  void clear_fault(const std::string& route);
  void clear_faults();
  // Replies waiting under a fault's `hold` (their requests are in the request log), and the
  // test's word that lets them go out now: all of them, or those whose request target contains
  // `target_part`.
  int held_replies() const;
  void release_held(const std::string& target_part = "");
  // Accept TCP connections but never answer the TLS handshake.
  void set_stall_handshakes(bool on);
  // Closes every open REST connection at its idle point, as a server closing kept-alive
  // connections does: at once when it waits for its next request, else right after the reply
  // it is writing.
  void close_idle_connections();
  // Drops every websocket connection without a close frame.
  void drop_stream_connections();
  // The exchange's notice that a stream server goes down: a serverShutdown event on every stream
  // connection, which is then dropped after `grace`.
  void server_shutdown(std::chrono::milliseconds grace);
  // Request weight allowed per minute (the exchange's 6000); over it, REST answers 429 with
  // Retry-After until the next minute. Every REST reply carries X-MBX-USED-WEIGHT-1M.
  void set_weight_limit(int limit);
  // Replaces the body of a REST route's 200 reply ("" = back to the generated body).
  void set_route_body(const std::string& path, const std::string& body);
  // Stream rates and flood mode at run time.
  void set_rates(double kline_rate, double ticker_rate, double depth_rate);
  void set_flood(bool on);

  // Market data pushes, sent at once on every stream connection that subscribed the stream.
  // A pushed price pins the symbol's last price (tickers, the open candle, 24-hour ticker) until
  // unpinned.
  void push_ticker(const std::string& symbol, double price, double change_pct = 0);
  void unpin_price(const std::string& symbol);
  // A kline for <symbol lower-case>@kline_<interval>; REST klines also serve it from then on.
  void push_kline(const std::string& symbol, const std::string& interval, const Candle& candle,
                  bool closed);
  // A depth diff for <symbol>@depth@100ms with the next update ids; applied to the server's book.
  void push_depth(const std::string& symbol, const std::vector<SimLevel>& bids,
                  const std::vector<SimLevel>& asks);
  // The same diff applied to the server's book but never sent: the stream loses an update.
  void skip_depth(const std::string& symbol, const std::vector<SimLevel>& bids, const std::vector<SimLevel>& asks);
  // Depth snapshots (REST) show the book as it stood this long ago (up to a few seconds).
  void set_snapshot_lag(std::chrono::milliseconds lag);
  // A quiet book for one symbol (or back to `rate`); `after_snapshot` counts the snapshots
  // served from this call on.
  void set_depth_flow(const std::string& symbol, SimDepthFlow flow);
  // A raw "data" payload (JSON text) on one stream name, wrapped as {"stream":..,"data":..}.
  void push_stream_data(const std::string& stream, const std::string& data_json);
  // A raw text frame to every stream connection, as is (malformed messages, foreign shapes).
  void push_stream_text(const std::string& text);

  // Symbols: the generated universe plus these; unknown symbols get the exchange's error reply.
  void add_symbol(const std::string& symbol, double price);
  bool known_symbol(const std::string& symbol) const;
  // Last price the server reports for a symbol now (pinned or synthetic); 0 when unknown.
  double price_of(const std::string& symbol) const;
  // The book's current last update id for a symbol (0 before it was first used).
  int64_t book_update_id(const std::string& symbol) const;

  // The test account behind the signed routes.
  void set_balances(const std::vector<SimBalance>& balances);
  void set_orders(const std::vector<SimOrder>& orders);

  // Observation.
  SimCounters counters() const;
  uint64_t requests(const std::string& path) const;
  void reset_counters();
  std::vector<SimRequest> request_log() const;          // last 4096 requests
  std::vector<std::string> stream_targets() const;      // targets of websocket upgrades, in order
  int stream_connections() const;                       // websocket connections open now

  // Synthetic candle of the generator (open time aligned to the interval), as REST serves it
  // now by the server's clock.
  Candle candle_at(const std::string& symbol, const std::string& interval, int64_t open_ms) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
};

// HMAC-SHA256 of data with key as 64 lower-case hexadecimal characters (what the signed routes
// expect in "signature").
std::string sim_hmac_sha256_hex(const std::string& key, const std::string& data);
