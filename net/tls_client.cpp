/*
 * Builds the TLS client context and opens verified TLS connections over either stream type.
 * shared_tls_client_context hands out one context made by make_tls_client_context, rebuilt only
 * when the configured extra CA file changes. connect_stream resolves, connects, sets the peer name
 * and handshakes in that order; each step is bounded by await_op under the caller's WaitControl
 * and then passed to check_step, which turns a time-out, a give-up or an error into a NetError.
 * The tls_connect and close_socket overloads let both stream types share one template.
 */
#include "net/tls_client.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {
// Server name indication (not for address literals) and the name the certificate must carry.
bool set_peer_name(SSL* ssl, const std::string& host) {
  // An empty host gets no name and no check; returning false makes connect_stream throw before the
  // handshake.
  if (host.empty()) return false;
  unsigned char addr[16];
  // Both IPv4 and IPv6 literals are recognised; the 16-byte buffer fits either. A literal is
  // matched against the certificate's IP addresses rather than its names.
  bool literal = inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (literal) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  // Only whole-label wildcards in the certificate may match; a partial one like "w*" in a label is
  // refused.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // SNI is set first; SSL_set1_host then makes verification fail when the certificate does not
  // carry this host name.
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return false;
  return SSL_set1_host(ssl, host.c_str()) == 1;
}
}  // namespace

asio::ssl::context make_tls_client_context() {
  asio::ssl::context tls(asio::ssl::context::tls_client);
  SSL_CTX* ctx = tls.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, 0);  // the newest the library speaks (TLS 1.3)
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_default_verify_paths(ctx);
  const std::string& extra = service_config().extra_ca_file;
  // A file that cannot be loaded only logs; the context still trusts the system roots.
  if (!extra.empty() && SSL_CTX_load_verify_locations(ctx, extra.c_str(), nullptr) != 1)
    std::fprintf(stderr, "[Net] extra CA file %s could not be loaded\n", extra.c_str());
  // Without a callback, a chain that does not verify fails the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return tls;
}

std::shared_ptr<asio::ssl::context> shared_tls_client_context() {
  struct Shared {
    std::mutex mutex;
    std::shared_ptr<asio::ssl::context> context;
    std::string extra_ca_file;
  };
  static Shared* shared = new Shared;  // never destroyed: threads may still connect at exit
  std::string extra = service_config().extra_ca_file;
  // Built under the lock: connections that start together wait for one context, not each its own.
  std::lock_guard lock(shared->mutex);
  // Rebuilt on first use or when the setting differs from the one the current context was made
  // with; connections holding the old shared_ptr keep it alive.
  if (!shared->context || shared->extra_ca_file != extra) {
    shared->context = std::make_shared<asio::ssl::context>(make_tls_client_context());
    shared->extra_ca_file = extra;
  }
  return shared->context;
}

void check_step(const char* step, WaitOutcome outcome, const boost::system::error_code& ec) {
  // The outcome is checked before ec because await_op fills ec only for a completed operation, so
  // after a time-out ec may still hold an earlier step's value.
  if (outcome == WaitOutcome::timed_out) throw NetError(std::string(step) + " timed out");
  if (outcome == WaitOutcome::gave_up) throw NetError(std::string(step) + " stopped");
  if (ec) throw NetError(std::string(step) + ": " + ec.message());
}

namespace {
template <class Stream>
void close_lowest_socket(Stream& stream) {
  beast::error_code ec;
  // The error_code overload keeps a failed close from throwing; pending operations on the socket
  // end with operation_aborted.
  beast::get_lowest_layer(stream).socket().close(ec);
}
}  // namespace

void close_socket(TlsStream& stream) { close_lowest_socket(stream); }
void close_socket(ContextTlsStream& stream) { close_lowest_socket(stream); }


std::string host_header(const HostPort& endpoint) {
  // Example: port 443 gives "host"; port 8443 gives "host:8443".
  if (endpoint.port == 443) return endpoint.host;
  return endpoint.host + ":" + std::to_string(endpoint.port);
}

namespace {
template <class Stream>
void connect_stream(asio::io_context& io, Stream& stream, const HostPort& endpoint, const WaitControl& control) {
  beast::error_code ec;
  tcp::resolver resolver(io);
  // The handler holds copies of the completion and of this pointer, so it writes to live memory
  // even when it runs after the wait gave up.
  auto results = std::make_shared<tcp::resolver::results_type>();
  OpCompletion resolved;
  resolver.async_resolve(endpoint.host, std::to_string(endpoint.port),
                         [resolved, results](beast::error_code e, tcp::resolver::results_type r) {
                           *results = std::move(r);
                           resolved(e);
                         });
  check_step("resolve", await_op(io, resolved, control, [&] { resolver.cancel(); }, ec), ec);

  OpCompletion connected;
  // The range overload tries each resolved address in turn until one connects.
  beast::get_lowest_layer(stream).async_connect(*results, connected);
  check_step("connect", await_op(io, connected, control, [&] { close_lowest_socket(stream); }, ec), ec);

  // Must precede the handshake: the ClientHello carries the SNI, and verification uses the name
  // set here.
  if (!set_peer_name(stream.native_handle(), endpoint.host)) throw NetError("server name could not be set");

  OpCompletion handshaken;
  stream.async_handshake(asio::ssl::stream_base::client, handshaken);
  WaitOutcome outcome = await_op(io, handshaken, control, [&] { close_lowest_socket(stream); }, ec);
  // Also closes on a handshake that completed with an error, which the cancel callback does not
  // cover.
  if (outcome != WaitOutcome::completed || ec) close_lowest_socket(stream);
  check_step("TLS handshake", outcome, ec);
}
}  // namespace

void tls_connect(asio::io_context& io, TlsStream& stream, const HostPort& endpoint, const WaitControl& control) {
  connect_stream(io, stream, endpoint, control);
}

void tls_connect(asio::io_context& io, ContextTlsStream& stream, const HostPort& endpoint,
                 const WaitControl& control) {
  connect_stream(io, stream, endpoint, control);
}
