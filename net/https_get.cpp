#include "net/https_get.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "net/tls_client.h"

namespace beast = boost::beast;
namespace http = beast::http;

HttpsReply https_get(const HostPort& endpoint, const std::string& target, const HttpsGetOptions& options) {
  HttpsReply reply;
  try {
    boost::asio::io_context io;
    auto tls = shared_tls_client_context();
    TlsStream stream(io, *tls);
    WaitControl control;
    control.deadline = std::chrono::steady_clock::now() + options.deadline;
    if (options.keep_going) control.give_up = [flag = options.keep_going] { return !flag->load(); };
    control.interrupt = options.interrupt;
    tls_connect(io, stream, endpoint, control);

    // Exactly these two fields: a map host may serve by agent. Without "Connection: close" the
    // server may keep the connection open; the reply still ends by its length or its last chunk,
    // and the connection is dropped after it.
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host_header(endpoint));
    req.set(http::field::user_agent, "Vexalon/1.0");
    beast::error_code ec;
    OpCompletion written;
    http::async_write(stream, req, written);
    check_step("request", await_op(io, written, control, [&] { close_socket(stream); }, ec), ec);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(options.max_body);
    auto too_large = [&] { return NetError("reply larger than " + std::to_string(options.max_body) + " bytes"); };
    // The announced length is checked before any of the body is read; the parser's own limit
    // covers replies without one.
    OpCompletion header;
    http::async_read_header(stream, buffer, parser, header);
    WaitOutcome outcome = await_op(io, header, control, [&] { close_socket(stream); }, ec);
    if (ec == http::error::body_limit || parser.content_length().value_or(0) > options.max_body) throw too_large();
    check_step("reply", outcome, ec);
    OpCompletion read;
    http::async_read(stream, buffer, parser, read);
    outcome = await_op(io, read, control, [&] { close_socket(stream); }, ec);
    if (ec == http::error::body_limit) throw too_large();
    check_step("reply", outcome, ec);
    if (parser.get().body().size() > options.max_body) throw too_large();
    close_socket(stream);
    auto res = parser.release();
    reply.ok = true;
    reply.status = static_cast<int>(res.result_int());
    reply.body = std::move(res.body());
  } catch (const std::exception& e) {
    reply = {};
    reply.error = e.what();
  }
  return reply;
}
