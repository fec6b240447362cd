#include "tools/exchange-sim/exchange_sim.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <future>
#include <set>
#include <thread>

#include "market/request_weights.h"
#include "tools/exchange-sim/sim_market.h"
#include "tools/exchange-sim/sim_routes.h"
#include "tools/exchange-sim/sim_world_routes.h"

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;

namespace {

constexpr size_t kRequestLogSize = 4096;
constexpr size_t kMaxStreamQueue = 20000;  // messages waiting for one slow reader
constexpr size_t kFloodLowWater = 64;
constexpr int kFloodBatch = 256;

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string compose_reply(int status, const std::string& body, bool keep_alive, const std::string& extra_headers = "") {
  std::string reason(http::obsolete_reason(static_cast<http::status>(status)));
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra_headers;
  out += "Content-Type: application/json;charset=UTF-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "Server: vx-exchange-sim\r\n\r\n";
  out += body;
  return out;
}

std::string wrap_stream(const std::string& name, const std::string& data) {
  return "{\"stream\":" + json(name).dump() + ",\"data\":" + data + "}";
}

// The exchange's notice that the stream server goes down soon.
std::string shutdown_notice(int64_t now_ms) { return R"({"e":"serverShutdown","E":)" + std::to_string(now_ms) + "}"; }

// Header of an unmasked server text frame carrying `size` bytes.
std::string frame_header(size_t size) {
  std::string h(1, static_cast<char>(0x81));
  if (size < 126) {
    h += static_cast<char>(size);
  } else if (size < 65536) {
    h += static_cast<char>(126);
    h += static_cast<char>((size >> 8) & 0xFF);
    h += static_cast<char>(size & 0xFF);
  } else {
    h += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) h += static_cast<char>((static_cast<uint64_t>(size) >> (8 * i)) & 0xFF);
  }
  return h;
}

}  // namespace

class HttpSession;
class WsSession;
class StalledConnection;

struct ExchangeSim::Impl {
  explicit Impl(ExchangeSimConfig c)
      : config(std::move(c)),
        market(config.symbol_count, config.book_levels, config.seed),
        routes(market, config),
        ssl_ctx(ssl::context::tls_server),
        gen_strand(net::make_strand(ioc)),
        gen_timer(gen_strand) {
    kline_rate = config.kline_rate;
    ticker_rate = config.ticker_rate;
    depth_rate = config.depth_rate;
    flood = config.flood;
  }

  // State shared with the test thread (declared first: it outlives the I/O objects below).
  ExchangeSimConfig config;
  SimMarket market;
  SimRoutes routes;
  mutable std::mutex state_mutex;
  std::map<std::string, SimFault> faults;
  SimCounters counts;
  std::deque<SimRequest> request_log;
  std::vector<std::string> stream_targets;
  std::map<uint64_t, std::weak_ptr<HttpSession>> http_sessions;
  std::map<uint64_t, std::weak_ptr<WsSession>> ws_sessions;
  // Sessions whose reply waits for release_held, with the target of the request each answers.
  std::vector<std::pair<std::weak_ptr<HttpSession>, std::string>> held;
  std::vector<std::weak_ptr<StalledConnection>> stalled;
  std::atomic<bool> stall_handshakes{false};
  int weight_limit = 6000;  // state_mutex
  int64_t weight_minute = -1;
  int weight_used = 0;

  // The server's clock, Unix ms: everything it stamps, ages or builds from the time reads this.
  int64_t now_ms() const { return sim_now_ms() + config.clock_offset_ms; }
  std::atomic<double> kline_rate{1}, ticker_rate{1}, depth_rate{10};
  std::atomic<bool> flood{false};
  std::atomic<bool> is_running{false};
  std::atomic<uint64_t> next_id{1};
  std::atomic<int> threads_running{0};
  uint16_t bound_port = 0;

  // Generator state (gen_strand only).
  std::map<std::string, int64_t> kline_open_sent;  // stream -> open time of the last candle sent
  // The periods of the market time (Unix ms × rate / 1000) each stream type last went out in.
  int64_t kline_slot = -1, ticker_slot = -1, depth_slot = -1;

  net::io_context ioc;
  ssl::context ssl_ctx;
  std::unique_ptr<tcp::acceptor> acceptor;
  net::strand<net::io_context::executor_type> gen_strand;
  net::steady_timer gen_timer;
  std::vector<std::thread> threads;

  // Takes the fault for a route (the route's own, else the "" one), counting down its uses.
  std::optional<SimFault> take_fault(const std::string& route) {
    std::lock_guard lock(state_mutex);
    auto it = faults.find(route);
    if (it == faults.end()) it = faults.find("");
    if (it == faults.end()) return std::nullopt;
    SimFault f = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
    return f;
  }

  // Adds a request's weight to the current minute's; over the limit, retry_after is set to the
  // seconds left in the minute. Returns the minute's weight so far.
  int charge_weight(int weight, int64_t now_ms, int& retry_after) {
    std::lock_guard lock(state_mutex);
    int64_t minute = now_ms / 60'000;
    if (minute != weight_minute) {
      weight_minute = minute;
      weight_used = 0;
    }
    weight_used += weight;
    if (weight_used > weight_limit) retry_after = static_cast<int>(60 - (now_ms % 60'000) / 1000);
    return weight_used;
  }

  void connection_opened() {
    std::lock_guard lock(state_mutex);
    counts.connections++;
    counts.max_connections = std::max(counts.max_connections, counts.connections);
  }
  void connection_closed() {
    std::lock_guard lock(state_mutex);
    counts.connections--;
  }

  void do_accept();
  void on_tick();
  void broadcast(const std::string& stream, const std::string& data);
  std::string periodic_data(const SimStreamName& s, int64_t now_ms);
  std::vector<std::shared_ptr<WsSession>> live_ws();
  // Runs f on the generator strand and waits for it (bounded) while the server runs.
  void on_generator(std::function<void()> f);
};

// Counts an open connection for as long as the object holding it lives.
struct ConnectionToken {
  explicit ConnectionToken(ExchangeSim::Impl& i) : impl(i) { impl.connection_opened(); }
  ~ConnectionToken() { impl.connection_closed(); }
  ConnectionToken(const ConnectionToken&) = delete;
  ConnectionToken& operator=(const ConnectionToken&) = delete;
  ExchangeSim::Impl& impl;
};

using SslStream = beast::ssl_stream<beast::tcp_stream>;

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // The stream list is fixed here, before the session becomes visible to other threads.
  WsSession(ExchangeSim::Impl& i, SslStream&& stream, std::unique_ptr<ConnectionToken> t, const std::string& target)
      : impl(i), ws(std::move(stream)), token(std::move(t)), timer(ws.get_executor()) {
    for (const auto& n : sim_stream_names(target)) {
      SimStreamName s = sim_parse_stream_name(n);
      names.insert(n);
      if (s.kind != SimStreamKind::none) subscribed.push_back(s);
    }
  }

  void start(http::request<http::string_body> req, const SimFault& f) {
    fault = f;
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "vx-exchange-sim"); }));
    ws.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  bool wants(const std::string& stream) const { return names.count(stream) > 0; }
  const std::vector<SimStreamName>& streams() const { return subscribed; }
  net::any_io_executor executor() { return ws.get_executor(); }

  // On the session's strand.
  void send(std::string text) {
    if (closed) return;
    if (queue.size() >= kMaxStreamQueue) return;
    queue.push_back(std::move(text));
    if (!writing) write_next();
  }

  void send_flood_start() {
    if (!writing) refill();
  }

  void drop() {
    closed = true;
    timer.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  void drop_after(std::chrono::milliseconds grace) {
    shutdown_timer.expires_after(grace);
    shutdown_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->drop();
    });
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    accepted = true;
    {
      std::lock_guard lock(impl.state_mutex);
      impl.counts.ws_upgrades++;
      int open = 0;
      for (auto& [id, w] : impl.ws_sessions)
        if (!w.expired()) ++open;
      impl.counts.max_stream_connections = std::max(impl.counts.max_stream_connections, open);
    }
    if (fault.half_frame_then_silence) {
      // Half of a message's frame, then nothing: no more writes, no reads (a close frame from the
      // client is never answered). The socket stays open until the client gives up.
      closed = true;
      std::string text = wrap_stream("btcusdt@ticker", R"({"e":"24hrTicker","s":"BTCUSDT","c":"1.0","P":"0.0"})");
      raw = frame_header(text.size()) + text.substr(0, text.size() / 2);
      net::async_write(ws.next_layer(), net::buffer(raw), [self = shared_from_this()](beast::error_code, size_t) {});
      return;
    }
    if (fault.close_after_upgrade) {
      closed = true;
      ws.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
      return;
    }
    read_loop();
    if (fault.shutdown_notice_ms >= 0) {
      queue.push_front(shutdown_notice(impl.now_ms()));
      drop_after(std::chrono::milliseconds(fault.shutdown_notice_ms));
    }
    // Messages pushed while the handshake was under way wait in the queue: send them now.
    if (!writing && !queue.empty()) write_next();
    if (impl.flood) refill();
  }

  void read_loop() {
    ws.async_read(read_buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        // Closed by the client or dropped: a pending shutdown no longer keeps the session open.
        self->closed = true;
        self->timer.cancel();
        self->shutdown_timer.cancel();
        return;
      }
      self->read_buffer.consume(self->read_buffer.size());
      self->read_loop();
    });
  }

  void refill() {
    if (closed || subscribed.empty() || !impl.flood) return;
    int64_t now = impl.now_ms();
    for (int i = 0; i < kFloodBatch; ++i) {
      const SimStreamName& s = subscribed[flood_next++ % subscribed.size()];
      std::string data = impl.periodic_data(s, now);
      if (!data.empty()) queue.push_back(wrap_stream(s.name, data));
    }
    if (!writing) write_next();
  }

  void write_next() {
    if (closed || !accepted) {
      writing = false;
      return;
    }
    if (queue.empty()) {
      writing = false;
      if (impl.flood) net::post(ws.get_executor(), [self = shared_from_this()] { self->refill(); });
      return;
    }
    writing = true;
    std::optional<SimFault> fault = impl.take_fault("stream");
    if (fault && fault->silence) {
      queue.pop_front();
      net::post(ws.get_executor(), [self = shared_from_this()] { self->write_next(); });
      return;
    }
    if (fault && fault->delay_ms > 0) {
      timer.expires_after(std::chrono::milliseconds(fault->delay_ms));
      timer.async_wait([self = shared_from_this(), f = *fault](beast::error_code ec) {
        if (ec) {
          self->writing = false;
          return;
        }
        self->write_front(f);
      });
      return;
    }
    write_front(fault.value_or(SimFault{}));
  }

  void write_front(const SimFault& f) {
    if (closed) {
      writing = false;
      return;
    }
    std::string text = std::move(queue.front());
    queue.pop_front();
    if (f.nan_numbers) text = sim_nan_numbers(text);
    if (f.malformed_json) text = sim_cut_in_half(text);
    if (f.drop_mid_message) {
      // Half a frame, then the socket goes away without a close frame.
      raw = frame_header(text.size()) + text.substr(0, text.size() / 2);
      net::async_write(ws.next_layer(), net::buffer(raw), [self = shared_from_this()](beast::error_code, size_t) {
        self->drop();
        self->writing = false;
      });
      return;
    }
    current = std::move(text);
    ws.text(true);
    ws.async_write(net::buffer(current), [self = shared_from_this(), close = f.close_after_reply](beast::error_code ec, size_t) {
      if (ec) {
        self->closed = true;
        self->writing = false;
        return;
      }
      {
        std::lock_guard lock(self->impl.state_mutex);
        self->impl.counts.stream_messages++;
      }
      if (close) {
        self->closed = true;
        self->writing = false;
        self->ws.async_close(websocket::close_code::normal, [self](beast::error_code) {});
        return;
      }
      self->write_next();
    });
  }

  ExchangeSim::Impl& impl;
  websocket::stream<SslStream> ws;
  std::unique_ptr<ConnectionToken> token;
  net::steady_timer timer;
  net::steady_timer shutdown_timer{ws.get_executor()};
  std::set<std::string> names;
  std::vector<SimStreamName> subscribed;
  beast::flat_buffer read_buffer;
  std::deque<std::string> queue;
  std::string current, raw;
  bool writing = false, closed = false, accepted = false;
  size_t flood_next = 0;
  SimFault fault;  // the stream fault taken at the upgrade
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(ExchangeSim::Impl& i, tcp::socket&& socket, uint64_t cid)
      : impl(i),
        token(std::make_unique<ConnectionToken>(i)),
        stream(std::move(socket), i.ssl_ctx),
        id(cid),
        timer(stream.get_executor()) {}

  void start() {
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    stream.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      {
        std::lock_guard lock(self->impl.state_mutex);
        self->impl.counts.tls_handshakes++;
      }
      self->read_request();
    });
  }

  // Closes the connection now when it waits for its next request, else once its reply is out
  // (on the session's strand).
  void close_when_idle() {
    close_at_idle = true;
    if (idle) drop();
  }
  void drop() {
    beast::error_code ec;
    timer.cancel();
    beast::get_lowest_layer(stream).socket().close(ec);
  }
  // Lets a held reply go out (on the session's strand).
  void release() {
    released = true;
    timer.cancel();
  }
  net::any_io_executor executor() { return stream.get_executor(); }

 private:
  void read_request() {
    if (close_at_idle) return drop();
    beast::get_lowest_layer(stream).expires_never();
    parser.emplace();
    parser->header_limit(16 * 1024);
    parser->body_limit(1024 * 1024);
    idle = true;
    http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->idle = false;
      if (ec) return;
      self->on_request();
    });
  }

  void on_request() {
    http::request<http::string_body> req = parser->release();
    std::string target(req.target());
    if (websocket::is_upgrade(req)) return upgrade(std::move(req), target);

    SimRequest log;
    log.steady_ns = steady_ns();
    log.wall_ms = impl.now_ms();
    log.method = std::string(req.method_string());
    log.target = target;
    log.path = sim_target_path(target);
    log.api_key = std::string(req["X-MBX-APIKEY"]);
    log.user_agent = std::string(req[http::field::user_agent]);
    for (const auto& field : req)
      log.header_fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    log.connection_id = id;
    keep_alive = req.keep_alive();

    std::optional<SimFault> fault = impl.take_fault(log.path);
    SimReply reply;
    std::string headers;
    int retry_after = -1;
    if (!sim_is_world_path(log.path)) {  // the map and forecast hosts know no exchange weight
      int used = impl.charge_weight(request_weight(target), log.wall_ms, retry_after);
      headers += "X-MBX-USED-WEIGHT-1M: " + std::to_string(used) + "\r\n";
    }
    if (fault && fault->status > 0) {
      reply.status = fault->status;
      reply.body = sim_status_body(fault->status);
      if (fault->retry_after_s >= 0) retry_after = fault->retry_after_s;
    } else if (retry_after >= 0) {
      reply.status = 429;
      reply.body = sim_status_body(429);
    } else {
      reply = impl.routes.handle(log.method, target, log.api_key, log.wall_ms);
      if (fault && fault->nan_numbers) reply.body = sim_nan_numbers(reply.body);
      if (fault && fault->malformed_json) reply.body = sim_cut_in_half(reply.body);
    }
    if (!fault || !fault->silence) log.status = reply.status;
    {
      std::lock_guard lock(impl.state_mutex);
      impl.counts.requests[log.path]++;
      if (reply.signature_failed) impl.counts.signature_failures++;
      impl.request_log.push_back(log);
      while (impl.request_log.size() > kRequestLogSize) impl.request_log.pop_front();
      // Counted as held together with its log entry: a test that saw the request can release it.
      if (fault && fault->hold) impl.held.emplace_back(weak_from_this(), log.target);
    }
    if (fault && fault->silence) return park();
    bool close = !keep_alive || (fault && fault->close_after_reply);
    if (retry_after >= 0) headers += "Retry-After: " + std::to_string(retry_after) + "\r\n";
    out = compose_reply(reply.status, reply.body, !close, headers);
    bool drop_mid = fault && fault->drop_mid_message;
    if (drop_mid) out.resize(out.size() - std::max<size_t>(1, reply.body.size() / 2));
    if (fault && fault->hold) return hold_reply(close, drop_mid);
    int delay = fault ? fault->delay_ms : 0;
    if (delay > 0) {
      timer.expires_after(std::chrono::milliseconds(delay));
      timer.async_wait([self = shared_from_this(), close, drop_mid](beast::error_code ec) {
        if (!ec) self->write_reply(close, drop_mid);
      });
      return;
    }
    write_reply(close, drop_mid);
  }

  void write_reply(bool close, bool drop_mid) {
    net::async_write(stream, net::buffer(out), [self = shared_from_this(), close, drop_mid](beast::error_code ec, size_t) {
      if (ec) return;
      if (drop_mid) return self->drop();
      if (close) {
        beast::get_lowest_layer(self->stream).expires_after(std::chrono::seconds(1));
        self->stream.async_shutdown([self](beast::error_code) { self->drop(); });
        return;
      }
      self->read_request();
    });
  }

  // Hold: the reply waits on a timer that never expires by itself; release_held cancels it.
  // A drop cancels it too, and then nothing is written.
  void hold_reply(bool close, bool drop_mid) {
    timer.expires_at(net::steady_timer::time_point::max());
    timer.async_wait([self = shared_from_this(), close, drop_mid](beast::error_code) {
      if (self->released) self->write_reply(close, drop_mid);
    });
  }

  // Silence: keep the connection open, read and discard whatever comes, answer nothing.
  void park() {
    stream.async_read_some(net::buffer(sink), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->park();
    });
  }

  void upgrade(http::request<http::string_body> req, const std::string& target) {
    // Taken before the request shows in the log: a test that saw the request may clear the fault.
    SimFault fault = impl.take_fault("stream").value_or(SimFault{});
    {
      std::lock_guard lock(impl.state_mutex);
      impl.stream_targets.push_back(target);
      if (impl.stream_targets.size() > kRequestLogSize) impl.stream_targets.erase(impl.stream_targets.begin());
    }
    if (fault.upgrade_delay_ms > 0) {
      timer.expires_after(std::chrono::milliseconds(fault.upgrade_delay_ms));
      timer.async_wait([self = shared_from_this(), req = std::move(req), target, fault](beast::error_code ec) mutable {
        if (!ec) self->answer_upgrade(std::move(req), target, fault);
      });
      return;
    }
    answer_upgrade(std::move(req), target, fault);
  }

  // A refusal is an answer too: it comes after the fault's delay like an accepted upgrade.
  void answer_upgrade(http::request<http::string_body> req, const std::string& target, const SimFault& fault) {
    int status = fault.status > 0 ? fault.status : (sim_target_path(target) == "/stream" ? 0 : 404);
    if (status > 0) {
      std::string headers;
      if (fault.retry_after_s >= 0) headers = "Retry-After: " + std::to_string(fault.retry_after_s) + "\r\n";
      out = compose_reply(status, sim_status_body(status), false, headers);
      return write_reply(true, false);
    }
    accept_upgrade(std::move(req), target, fault);
  }

  void accept_upgrade(http::request<http::string_body> req, const std::string& target, const SimFault& fault) {
    auto ws = std::make_shared<WsSession>(impl, std::move(stream), std::move(token), target);
    {
      std::lock_guard lock(impl.state_mutex);
      impl.http_sessions.erase(id);
      impl.ws_sessions[id] = ws;
    }
    ws->start(std::move(req), fault);
  }

  ExchangeSim::Impl& impl;
  std::unique_ptr<ConnectionToken> token;
  SslStream stream;
  uint64_t id;
  net::steady_timer timer;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  std::string out;
  std::array<char, 4096> sink{};
  bool keep_alive = true;
  bool idle = false;
  bool close_at_idle = false;
  bool released = false;  // a held reply may go out
};

// Accepted, never answered: reads and discards whatever arrives until the peer goes away.
class StalledConnection : public std::enable_shared_from_this<StalledConnection> {
 public:
  StalledConnection(ExchangeSim::Impl& i, tcp::socket&& s) : token(i), socket(std::move(s)) {}
  void drain() {
    socket.async_read_some(net::buffer(sink), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->drain();
    });
  }
  void drop() {
    beast::error_code ec;
    socket.close(ec);
  }
  net::any_io_executor executor() { return socket.get_executor(); }

 private:
  ConnectionToken token;
  tcp::socket socket;
  std::array<char, 4096> sink{};
};

void ExchangeSim::Impl::do_accept() {
  acceptor->async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !is_running) return;
      return do_accept();
    }
    if (!is_running) {
      beast::error_code ignored;
      socket.close(ignored);
      return;
    }
    uint64_t id = next_id++;
    {
      std::lock_guard lock(state_mutex);
      counts.accepts++;
    }
    if (stall_handshakes) {
      auto stalled_conn = std::make_shared<StalledConnection>(*this, std::move(socket));
      {
        std::lock_guard lock(state_mutex);
        stalled.push_back(stalled_conn);
        for (auto it = stalled.begin(); it != stalled.end();) it = it->expired() ? stalled.erase(it) : std::next(it);
      }
      stalled_conn->drain();
    } else {
      auto session = std::make_shared<HttpSession>(*this, std::move(socket), id);
      {
        std::lock_guard lock(state_mutex);
        http_sessions[id] = session;
        for (auto it = http_sessions.begin(); it != http_sessions.end();)
          it = it->second.expired() ? http_sessions.erase(it) : std::next(it);
      }
      session->start();
    }
    do_accept();
  });
}

std::vector<std::shared_ptr<WsSession>> ExchangeSim::Impl::live_ws() {
  std::vector<std::shared_ptr<WsSession>> out;
  std::lock_guard lock(state_mutex);
  for (auto it = ws_sessions.begin(); it != ws_sessions.end();) {
    if (auto s = it->second.lock()) {
      out.push_back(std::move(s));
      ++it;
    } else {
      it = ws_sessions.erase(it);
    }
  }
  return out;
}

void ExchangeSim::Impl::broadcast(const std::string& stream, const std::string& data) {
  if (data.empty()) return;
  auto text = std::make_shared<std::string>(wrap_stream(stream, data));
  for (auto& s : live_ws())
    if (s->wants(stream)) net::post(s->executor(), [s, text] { s->send(*text); });
}

std::string ExchangeSim::Impl::periodic_data(const SimStreamName& s, int64_t now_ms) {
  if (s.kind == SimStreamKind::depth) return market.depth_diff_text(s.symbol, config.depth_diff_levels, now_ms);
  json data;
  if (s.kind == SimStreamKind::ticker) data = market.ticker_stream_json(s.symbol, now_ms);
  else if (s.kind == SimStreamKind::kline) data = market.kline_stream_json(s.symbol, s.interval, now_ms);
  return data.is_null() ? std::string() : data.dump();
}

void ExchangeSim::Impl::on_tick() {
  if (!is_running) return;
  if (!flood) {
    // Each type goes out once per period of the market's own clock, the periods aligned to its
    // seconds: the first tick of a second sends the ticker, the candle and a diff together, all
    // read at the one instant `now`, and the price moves only on whole seconds. The last price,
    // the open candle and the book a reader keeps thus show the same moment.
    int64_t now = now_ms();
    auto due = [&](std::atomic<double>& rate, int64_t& slot) {
      double r = rate;
      if (!(r > 0)) return false;
      auto period = static_cast<int64_t>(std::floor(static_cast<double>(now) * std::min(r, 1000.0) / 1000.0));
      if (period == slot) return false;
      slot = period;
      return true;
    };
    bool kl = due(kline_rate, kline_slot), tk = due(ticker_rate, ticker_slot), dp = due(depth_rate, depth_slot);
    if (kl || tk || dp) {
      std::map<std::string, SimStreamName> wanted;
      for (auto& s : live_ws())
        for (const auto& n : s->streams()) wanted.emplace(n.name, n);
      for (const auto& [name, s] : wanted) {
        if (s.kind == SimStreamKind::kline && kl) {
          auto iv = sim_interval(s.interval);
          auto open = SimMarket::kline_times(iv->first, iv->second, -1, -1, 1, now).front();
          auto sent = kline_open_sent.find(name);
          if (sent != kline_open_sent.end() && sent->second < open) {
            // The period rolled over: the finished candle goes out closed first.
            Candle c = market.candle(s.symbol, s.interval, sent->second, now);
            broadcast(name, market.kline_stream_json(s.symbol, s.interval, c, true, now).dump());
          }
          kline_open_sent[name] = open;
          broadcast(name, periodic_data(s, now));
        } else if ((s.kind == SimStreamKind::ticker && tk) || (s.kind == SimStreamKind::depth && dp)) {
          broadcast(name, periodic_data(s, now));
        }
      }
    }
  }
  gen_timer.expires_after(std::chrono::milliseconds(5));
  gen_timer.async_wait([this](beast::error_code ec) {
    if (!ec) on_tick();
  });
}

void ExchangeSim::Impl::on_generator(std::function<void()> f) {
  if (!is_running) {
    f();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> fut = done->get_future();
  net::post(gen_strand, [f = std::move(f), done] {
    f();
    done->set_value();
  });
  // Roomy: the one I/O thread may be busy with handshakes on a loaded machine (or under a
  // sanitizer), and a caller that reads the market right after a push must see it applied.
  fut.wait_for(std::chrono::seconds(30));
}

ExchangeSim::ExchangeSim(ExchangeSimConfig config) : impl(std::make_unique<Impl>(std::move(config))) {}

ExchangeSim::~ExchangeSim() { stop(); }

bool ExchangeSim::start() {
  if (impl->is_running) return true;
  if (!impl->threads.empty() || impl->ioc.stopped()) {
    std::fprintf(stderr, "[ExchangeSim] a stopped simulator can't be started again\n");
    return false;
  }
  try {
    auto& ctx = impl->ssl_ctx;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression);
    ctx.use_certificate_chain_file(impl->config.cert_file);
    ctx.use_private_key_file(impl->config.key_file, ssl::context::pem);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[ExchangeSim] can't load the certificate %s: %s\n", impl->config.cert_file.c_str(), e.what());
    return false;
  }
  try {
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), impl->config.port);
    impl->acceptor = std::make_unique<tcp::acceptor>(net::make_strand(impl->ioc));
    impl->acceptor->open(ep.protocol());
    impl->acceptor->set_option(net::socket_base::reuse_address(true));
    impl->acceptor->bind(ep);
    impl->acceptor->listen(net::socket_base::max_listen_connections);
    impl->bound_port = impl->acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[ExchangeSim] can't listen on 127.0.0.1:%u: %s\n", impl->config.port, e.what());
    return false;
  }
  impl->is_running = true;
  impl->do_accept();
  net::post(impl->gen_strand, [i = impl.get()] { i->on_tick(); });
  int n = std::clamp(impl->config.io_threads, 1, 16);
  impl->threads_running = n;
  for (int t = 0; t < n; ++t)
    impl->threads.emplace_back([i = impl.get()] {
      i->ioc.run();
      i->threads_running--;
    });
  return true;
}

void ExchangeSim::stop() {
  if (!impl->is_running.exchange(false)) return;
  // Close everything on its own strand; the I/O threads end once nothing is left to do.
  net::post(impl->acceptor->get_executor(), [i = impl.get()] {
    beast::error_code ec;
    i->acceptor->close(ec);
  });
  net::post(impl->gen_strand, [i = impl.get()] { i->gen_timer.cancel(); });
  // The sessions are collected under the lock but dropped outside it: a session whose last
  // owner is this thread closes its connection count under the same lock when destroyed.
  std::vector<std::shared_ptr<HttpSession>> http;
  std::vector<std::shared_ptr<WsSession>> ws;
  std::vector<std::shared_ptr<StalledConnection>> stalled;
  {
    std::lock_guard lock(impl->state_mutex);
    for (auto& [id, w] : impl->http_sessions)
      if (auto s = w.lock()) http.push_back(std::move(s));
    for (auto& [id, w] : impl->ws_sessions)
      if (auto s = w.lock()) ws.push_back(std::move(s));
    for (auto& w : impl->stalled)
      if (auto s = w.lock()) stalled.push_back(std::move(s));
  }
  for (auto& s : http) net::post(s->executor(), [s] { s->drop(); });
  for (auto& s : ws) net::post(s->executor(), [s] { s->drop(); });
  for (auto& s : stalled) net::post(s->executor(), [s] { s->drop(); });
  http.clear();
  ws.clear();
  stalled.clear();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (impl->threads_running > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (impl->threads_running > 0) {
    std::fprintf(stderr, "[ExchangeSim] connections still busy at stop; stopping the I/O threads\n");
    impl->ioc.stop();
  }
  for (auto& t : impl->threads) t.join();
}

bool ExchangeSim::running() const { return impl->is_running; }
uint16_t ExchangeSim::port() const { return impl->bound_port; }
std::string ExchangeSim::host() const { return "127.0.0.1:" + std::to_string(impl->bound_port); }

void ExchangeSim::set_fault(const std::string& route, const SimFault& fault) {
  std::lock_guard lock(impl->state_mutex);
  impl->faults[route] = fault;
}

void ExchangeSim::clear_fault(const std::string& route) {
  std::lock_guard lock(impl->state_mutex);
  impl->faults.erase(route);
}

void ExchangeSim::clear_faults() {
  std::lock_guard lock(impl->state_mutex);
  impl->faults.clear();
}

int ExchangeSim::held_replies() const {
  std::lock_guard lock(impl->state_mutex);
  int count = 0;
  for (const auto& [w, target] : impl->held) count += w.expired() ? 0 : 1;
  return count;
}

void ExchangeSim::release_held(const std::string& target_part) {
  std::vector<std::weak_ptr<HttpSession>> released;
  {
    std::lock_guard lock(impl->state_mutex);
    auto kept = std::stable_partition(impl->held.begin(), impl->held.end(), [&](const auto& h) {
      return h.second.find(target_part) == std::string::npos;
    });
    for (auto it = kept; it != impl->held.end(); ++it) released.push_back(it->first);
    impl->held.erase(kept, impl->held.end());
  }
  for (auto& w : released)
    if (auto s = w.lock()) net::post(s->executor(), [s] { s->release(); });
}

void ExchangeSim::set_stall_handshakes(bool on) { impl->stall_handshakes = on; }

void ExchangeSim::close_idle_connections() {
  std::vector<std::shared_ptr<HttpSession>> sessions;
  {
    std::lock_guard lock(impl->state_mutex);
    for (auto& [id, w] : impl->http_sessions)
      if (auto s = w.lock()) sessions.push_back(std::move(s));
  }
  if (!impl->is_running) return;
  std::vector<std::future<void>> done;
  for (auto& s : sessions) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    net::post(s->executor(), [s, p] {
      s->close_when_idle();
      p->set_value();
    });
  }
  for (auto& f : done) f.wait_for(std::chrono::seconds(2));
}

void ExchangeSim::drop_stream_connections() {
  if (!impl->is_running) return;
  std::vector<std::future<void>> done;
  for (auto& s : impl->live_ws()) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    net::post(s->executor(), [s, p] {
      s->drop();
      p->set_value();
    });
  }
  for (auto& f : done) f.wait_for(std::chrono::seconds(2));
}

void ExchangeSim::set_weight_limit(int limit) {
  std::lock_guard lock(impl->state_mutex);
  impl->weight_limit = limit;
}

void ExchangeSim::server_shutdown(std::chrono::milliseconds grace) {
  if (!impl->is_running) return;
  std::string notice = shutdown_notice(impl->now_ms());
  auto sessions = impl->live_ws();
  for (auto& s : sessions) {
    net::post(s->executor(), [s, notice, grace] {
      s->send(notice);
      s->drop_after(grace);
    });
  }
}

void ExchangeSim::set_route_body(const std::string& path, const std::string& body) {
  impl->routes.set_route_body(path, body);
}

void ExchangeSim::set_rates(double kline_rate, double ticker_rate, double depth_rate) {
  impl->kline_rate = kline_rate;
  impl->ticker_rate = ticker_rate;
  impl->depth_rate = depth_rate;
}

void ExchangeSim::set_flood(bool on) {
  bool was = impl->flood.exchange(on);
  if (on && !was && impl->is_running)
    for (auto& s : impl->live_ws()) net::post(s->executor(), [s] { s->send_flood_start(); });
}

void ExchangeSim::push_ticker(const std::string& symbol, double price, double change_pct) {
  impl->market.pin(symbol, price, change_pct);
  impl->on_generator([i = impl.get(), symbol] {
    std::string stream;
    for (char c : symbol) stream += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    json data = i->market.ticker_stream_json(symbol, i->now_ms());
    if (!data.is_null()) i->broadcast(stream + "@ticker", data.dump());
  });
}

void ExchangeSim::unpin_price(const std::string& symbol) { impl->market.unpin(symbol); }

void ExchangeSim::push_kline(const std::string& symbol, const std::string& interval, const Candle& candle,
                             bool closed) {
  impl->market.put_candle(symbol, interval, candle);
  impl->on_generator([i = impl.get(), symbol, interval, candle, closed] {
    std::string stream;
    for (char c : symbol) stream += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    i->broadcast(stream + "@kline_" + interval,
                 i->market.kline_stream_json(symbol, interval, candle, closed, i->now_ms()).dump());
  });
}

void ExchangeSim::push_depth(const std::string& symbol, const std::vector<SimLevel>& bids,
                             const std::vector<SimLevel>& asks) {
  impl->on_generator([i = impl.get(), symbol, bids, asks] {
    std::string stream;
    for (char c : symbol) stream += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    i->broadcast(stream + "@depth@100ms", i->market.depth_diff_text(symbol, bids, asks, i->now_ms()));
  });
}

void ExchangeSim::skip_depth(const std::string& symbol, const std::vector<SimLevel>& bids,
                             const std::vector<SimLevel>& asks) {
  impl->on_generator([i = impl.get(), symbol, bids, asks] { i->market.depth_diff_text(symbol, bids, asks, i->now_ms()); });
}

void ExchangeSim::set_snapshot_lag(std::chrono::milliseconds lag) { impl->routes.set_snapshot_lag(lag.count()); }

void ExchangeSim::set_depth_flow(const std::string& symbol, SimDepthFlow flow) {
  impl->market.set_depth_flow(symbol, flow);
}

void ExchangeSim::push_stream_data(const std::string& stream, const std::string& data_json) {
  impl->on_generator([i = impl.get(), stream, data_json] { i->broadcast(stream, data_json); });
}

void ExchangeSim::push_stream_text(const std::string& text) {
  impl->on_generator([i = impl.get(), text] {
    for (auto& s : i->live_ws()) net::post(s->executor(), [s, text] { s->send(text); });
  });
}

void ExchangeSim::add_symbol(const std::string& symbol, double price) { impl->market.add_symbol(symbol, price); }
bool ExchangeSim::known_symbol(const std::string& symbol) const { return impl->market.known(symbol); }
double ExchangeSim::price_of(const std::string& symbol) const { return impl->market.price(symbol, impl->now_ms()); }
int64_t ExchangeSim::book_update_id(const std::string& symbol) const { return impl->market.book_update_id(symbol); }

void ExchangeSim::set_balances(const std::vector<SimBalance>& balances) { impl->routes.set_balances(balances); }
void ExchangeSim::set_orders(const std::vector<SimOrder>& orders) { impl->routes.set_orders(orders); }

SimCounters ExchangeSim::counters() const {
  std::lock_guard lock(impl->state_mutex);
  return impl->counts;
}

uint64_t ExchangeSim::requests(const std::string& path) const {
  std::lock_guard lock(impl->state_mutex);
  auto it = impl->counts.requests.find(path);
  return it == impl->counts.requests.end() ? 0 : it->second;
}

void ExchangeSim::reset_counters() {
  std::lock_guard lock(impl->state_mutex);
  int open = impl->counts.connections;
  impl->counts = SimCounters{};
  impl->counts.connections = open;
  impl->counts.max_connections = open;
  impl->request_log.clear();
  impl->stream_targets.clear();
}

std::vector<SimRequest> ExchangeSim::request_log() const {
  std::lock_guard lock(impl->state_mutex);
  return {impl->request_log.begin(), impl->request_log.end()};
}

std::vector<std::string> ExchangeSim::stream_targets() const {
  std::lock_guard lock(impl->state_mutex);
  return impl->stream_targets;
}

int ExchangeSim::stream_connections() const { return static_cast<int>(impl->live_ws().size()); }

Candle ExchangeSim::candle_at(const std::string& symbol, const std::string& interval, int64_t open_ms) const {
  return impl->market.candle(symbol, interval, open_ms, impl->now_ms());
}
