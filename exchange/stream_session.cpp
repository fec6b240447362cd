#include "exchange/stream_session.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>
#include <stdexcept>

#include "exchange/async_wait.h"
#include "exchange/rest_connection.h"
#include "exchange/tls_setup.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct StreamSession::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
  beast::flat_buffer buffer;
  bool read_pending = false;
  bool read_done = false;
  beast::error_code read_ec;

  Impl() { configure_client_tls(tls.native_handle()); }

  void close_socket() {
    if (!ws) return;
    beast::error_code ec;
    beast::get_lowest_layer(*ws).socket().close(ec);
  }

  void step(const char* what, bool finished, const beast::error_code& ec) {
    if (!finished) throw std::runtime_error(std::string(what) + " timed out");
    if (ec) throw std::runtime_error(std::string(what) + ": " + ec.message());
  }
};

StreamSession::StreamSession() : impl(std::make_unique<Impl>()) {}

StreamSession::~StreamSession() {
  if (impl->ws) impl->close_socket();
}

void StreamSession::open(const HostPort& endpoint, const std::string& target, std::chrono::milliseconds timeout,
                         const std::function<bool()>& keep_going) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  impl->ws.emplace(impl->io, impl->tls);
  auto& layer = beast::get_lowest_layer(*impl->ws);
  beast::error_code ec;
  bool done = false;

  tcp::resolver resolver(impl->io);
  tcp::resolver::results_type results;
  resolver.async_resolve(endpoint.host, std::to_string(endpoint.port),
                         [&](beast::error_code e, tcp::resolver::results_type r) {
                           ec = e;
                           results = std::move(r);
                           done = true;
                         });
  impl->step("resolve", run_until_done(impl->io, done, deadline, keep_going, [&] { resolver.cancel(); }), ec);

  done = false;
  layer.async_connect(results, [&](beast::error_code e, const tcp::endpoint&) {
    ec = e;
    done = true;
  });
  impl->step("connect", run_until_done(impl->io, done, deadline, keep_going, [&] { impl->close_socket(); }), ec);

  if (!set_peer_name(impl->ws->next_layer().native_handle(), endpoint.host))
    throw std::runtime_error("server name could not be set");

  done = false;
  impl->ws->next_layer().async_handshake(asio::ssl::stream_base::client, [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  impl->step("TLS handshake", run_until_done(impl->io, done, deadline, keep_going, [&] { impl->close_socket(); }), ec);

  done = false;
  impl->ws->async_handshake(host_header(endpoint), target, [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  impl->step("websocket handshake",
             run_until_done(impl->io, done, deadline, keep_going, [&] { impl->close_socket(); }), ec);
  // Our own deadlines bound every later read; the socket layer keeps none.
  layer.expires_never();
  impl->ws->read_message_max(64u << 20);
}

StreamSession::ReadStatus StreamSession::read(std::string& out, std::chrono::milliseconds timeout,
                                              const std::function<bool()>& stop_now) {
  using namespace std::chrono_literals;
  if (!impl->ws) return ReadStatus::failed;
  if (!impl->read_pending) {
    impl->buffer.clear();
    impl->read_done = false;
    impl->read_pending = true;
    impl->ws->async_read(impl->buffer, [this](beast::error_code e, std::size_t) {
      impl->read_ec = e;
      impl->read_done = true;
    });
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl->read_done) {
    if (stop_now && stop_now()) return ReadStatus::stopped;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ReadStatus::timeout;
    impl->io.restart();
    impl->io.run_for(std::min<std::chrono::steady_clock::duration>(deadline - now, 20ms));
  }
  impl->read_pending = false;
  if (impl->read_ec) return ReadStatus::failed;
  out = beast::buffers_to_string(impl->buffer.data());
  return ReadStatus::message;
}

void StreamSession::close(std::chrono::milliseconds timeout) {
  if (!impl->ws || !impl->ws->is_open()) return;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool done = false;
  impl->ws->async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
  run_until_done(impl->io, done, deadline, {}, [&] { impl->close_socket(); });
  impl->close_socket();
  impl->io.restart();
  impl->io.run();
}

bool StreamSession::is_open() const { return impl->ws && impl->ws->is_open(); }
