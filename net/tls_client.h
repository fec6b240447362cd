#pragma once
// The one way this application opens a TLS connection: resolve, TCP connect (each resolved
// address in turn), server name indication, TLS handshake with the chain verified against the
// system's roots plus the configured extra CA file and the certificate matched to the host name,
// all within one deadline. Used by the exchange's REST connections and stream and by HTTPS GET.
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "net/wait.h"
#include "shell/service_config.h"

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// TLS on a socket bound to its I/O context's own executor: for a connection read message by
// message, whose every completion would otherwise go through a type-erased executor.
using ContextTlsStream =
    boost::beast::ssl_stream<boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::io_context::executor_type>>;

// A failed network step; what() names the step ("resolve", "connect", "TLS handshake", ...).
struct NetError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// TLS 1.2 or newer, compression off, peer verification on; trusts the system's roots and the
// configured extra CA file (tests and local servers), never instead of them.
boost::asio::ssl::context make_tls_client_context();

// The one client context that every connection of the application shares: reading the system's
// roots is the costly part of a context, so it is done once, and again only when the configured
// extra CA file changes. A connection keeps the context it was given for as long as it lives.
std::shared_ptr<boost::asio::ssl::context> shared_tls_client_context();

// Connects `stream` (fresh, made on `io`) to the endpoint. Throws NetError naming the failed
// step, or "... timed out" / "... stopped" when the deadline passed or the caller gave up.
void tls_connect(boost::asio::io_context& io, TlsStream& stream, const HostPort& endpoint, const WaitControl& control);
void tls_connect(boost::asio::io_context& io, ContextTlsStream& stream, const HostPort& endpoint,
                 const WaitControl& control);

// Throws NetError for a step that did not complete or failed.
void check_step(const char* step, WaitOutcome outcome, const boost::system::error_code& ec);

// Closes the TCP socket under the stream at once (every pending operation ends).
void close_socket(TlsStream& stream);
void close_socket(ContextTlsStream& stream);

// Host header value: the host, with ":port" unless it is the default 443.
std::string host_header(const HostPort& endpoint);
