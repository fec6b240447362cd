#include "exchange/rest_connection.h"

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>
#include <stdexcept>

#include "exchange/async_wait.h"
#include "exchange/tls_setup.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string host_header(const HostPort& endpoint) {
  if (endpoint.port == 443) return endpoint.host;
  return endpoint.host + ":" + std::to_string(endpoint.port);
}

struct RestConnection::Impl {
  asio::io_context io;
  // Made at the first connection (the settings are read by then) and again only when the
  // configured extra CA file changes.
  std::optional<asio::ssl::context> tls;
  std::string tls_ca_file;
  std::optional<beast::ssl_stream<beast::tcp_stream>> stream;
  beast::flat_buffer buffer;

  asio::ssl::context& tls_context() {
    const std::string& ca = service_config().extra_ca_file;
    if (!tls || ca != tls_ca_file) {
      stream.reset();
      tls.emplace(asio::ssl::context::tls_client);
      configure_client_tls(tls->native_handle());
      tls_ca_file = ca;
    }
    return *tls;
  }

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

  void close_socket() {
    if (!stream) return;
    beast::error_code ec;
    beast::get_lowest_layer(*stream).socket().close(ec);
  }
};

RestConnection::RestConnection() : impl(std::make_unique<Impl>()) {}
RestConnection::~RestConnection() = default;

bool RestConnection::ensure_connected(const HostPort& endpoint, std::chrono::milliseconds timeout,
                                      const std::atomic<bool>* keep_going) {
  if (connected && host == endpoint.host && port == endpoint.port && impl->socket_looks_alive()) return true;
  connected = false;
  try {
    host = endpoint.host;
    port = endpoint.port;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto go = while_true(keep_going);
    impl->stream.reset();
    impl->buffer.clear();
    auto& tls = impl->tls_context();
    impl->stream.emplace(impl->io, tls);
    auto& layer = beast::get_lowest_layer(*impl->stream);

    tcp::resolver resolver(impl->io);
    bool done = false;
    beast::error_code ec;
    tcp::resolver::results_type results;
    resolver.async_resolve(host, std::to_string(port), [&](beast::error_code e, tcp::resolver::results_type r) {
      ec = e;
      results = std::move(r);
      done = true;
    });
    if (!run_until_done(impl->io, done, deadline, go, [&] { resolver.cancel(); }) || ec) return false;

    done = false;
    layer.async_connect(results, [&](beast::error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (!run_until_done(impl->io, done, deadline, go, [&] { impl->close_socket(); }) || ec) return false;

    if (!set_peer_name(impl->stream->native_handle(), host)) return false;

    done = false;
    impl->stream->async_handshake(asio::ssl::stream_base::client, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    if (!run_until_done(impl->io, done, deadline, go, [&] { impl->close_socket(); }) || ec) {
      impl->close_socket();
      return false;
    }
    ++handshake_count;
    connected = true;
    return true;
  } catch (...) {
    connected = false;
    return false;
  }
}

HttpResponse RestConnection::request(const std::string& verb, const std::string& target,
                                     const std::vector<std::pair<std::string, std::string>>& fields,
                                     std::chrono::milliseconds timeout, const std::atomic<bool>* keep_going) {
  if (!impl->stream) throw std::runtime_error("not connected");
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto go = while_true(keep_going);
  http::request<http::empty_body> req{http::string_to_verb(verb), target, 11};
  if (req.method() == http::verb::unknown) throw std::runtime_error("unknown verb");
  req.set(http::field::host, host_header({host, port}));
  req.set(http::field::user_agent, "Boost.Beast/359");
  for (const auto& [name, value] : fields) req.set(name, value);
  req.keep_alive(true);

  bool done = false;
  beast::error_code ec;
  http::async_write(*impl->stream, req, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!run_until_done(impl->io, done, deadline, go, [&] { impl->close_socket(); }))
    throw std::runtime_error("write timed out");
  if (ec) throw std::runtime_error("write failed");

  http::response_parser<http::string_body> parser;
  parser.body_limit(64u << 20);
  done = false;
  http::async_read(*impl->stream, impl->buffer, parser, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!run_until_done(impl->io, done, deadline, go, [&] { impl->close_socket(); }))
    throw std::runtime_error("read timed out");
  if (ec) throw std::runtime_error("read failed");

  auto res = parser.release();
  HttpResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  // A server that announces the end of the connection gets a fresh one next time.
  if (!res.keep_alive()) connected = false;
  return out;
}
