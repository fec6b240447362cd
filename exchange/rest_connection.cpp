#include "exchange/rest_connection.h"

#include <poll.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>
#include <stdexcept>

#include "net/tls_client.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
WaitControl wait_control(std::chrono::milliseconds timeout, const std::atomic<bool>* keep_going,
                         WaitInterrupt* interrupt) {
  WaitControl control;
  control.deadline = std::chrono::steady_clock::now() + timeout;
  if (keep_going) control.give_up = [keep_going] { return !keep_going->load(); };
  control.interrupt = interrupt;
  return control;
}
}  // namespace

struct RestConnection::Impl {
  // A fresh I/O context per connection: nothing of an abandoned connection can run later.
  std::unique_ptr<asio::io_context> io;
  // The application's shared context, taken at each new connection (the settings are read by
  // then); it outlives the stream made with it.
  std::shared_ptr<asio::ssl::context> tls;
  std::optional<TlsStream> stream;
  beast::flat_buffer buffer;

  // A kept-alive socket that is readable while no request is outstanding was closed by the
  // peer (or holds garbage): it must not carry the next request.
  bool socket_looks_alive() {
    if (!stream) return false;
    auto& sock = beast::get_lowest_layer(*stream).socket();
    if (!sock.is_open()) return false;
    pollfd p{sock.native_handle(), POLLIN | POLLRDHUP, 0};
    int n = ::poll(&p, 1, 0);
    return n == 0;
  }

  void close() {
    if (stream) close_socket(*stream);
  }
};

std::string header_value(const HttpResponse& response, const std::string& name) {
  for (const auto& [field, value] : response.headers)
    if (beast::iequals(field, name)) return value;
  return "";
}

RestConnection::RestConnection() : impl(std::make_unique<Impl>()) {}
RestConnection::~RestConnection() = default;

bool RestConnection::ensure_connected(const HostPort& endpoint, std::chrono::milliseconds timeout,
                                      const std::atomic<bool>* keep_going, WaitInterrupt* interrupt) {
  if (connected && host == endpoint.host && port == endpoint.port && impl->socket_looks_alive()) return true;
  connected = false;
  try {
    host = endpoint.host;
    port = endpoint.port;
    impl->stream.reset();
    impl->buffer.clear();
    impl->io = std::make_unique<asio::io_context>();
    impl->tls = shared_tls_client_context();
    impl->stream.emplace(*impl->io, *impl->tls);
    tls_connect(*impl->io, *impl->stream, endpoint, wait_control(timeout, keep_going, interrupt));
    ++handshake_count;
    connected = true;
    return true;
  } catch (...) {
    impl->close();
    connected = false;
    return false;
  }
}

HttpResponse RestConnection::request(const std::string& verb, const std::string& target,
                                     const std::vector<std::pair<std::string, std::string>>& fields,
                                     std::chrono::milliseconds timeout, const std::atomic<bool>* keep_going,
                                     WaitInterrupt* interrupt) {
  if (!impl->stream) throw std::runtime_error("not connected");
  WaitControl control = wait_control(timeout, keep_going, interrupt);
  http::request<http::empty_body> req{http::string_to_verb(verb), target, 11};
  if (req.method() == http::verb::unknown) throw std::runtime_error("unknown verb");
  req.set(http::field::host, host_header({host, port}));
  req.set(http::field::user_agent, "Boost.Beast/359");
  for (const auto& [name, value] : fields) req.set(name, value);
  req.keep_alive(true);

  beast::error_code ec;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u << 20);
  const int64_t sent_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  try {
    OpCompletion written;
    http::async_write(*impl->stream, req, written);
    check_step("request", await_op(*impl->io, written, control, [&] { impl->close(); }, ec), ec);
    OpCompletion read;
    http::async_read(*impl->stream, impl->buffer, parser, read);
    check_step("reply", await_op(*impl->io, read, control, [&] { impl->close(); }, ec), ec);
  } catch (...) {
    // The connection is spent: the next call opens a fresh one (with a fresh I/O context).
    connected = false;
    throw;
  }

  auto res = parser.release();
  HttpResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  out.sent_ms = sent_ms;
  // A server that announces the end of the connection gets a fresh one next time.
  if (!res.keep_alive()) connected = false;
  return out;
}
