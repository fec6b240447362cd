#include "exchange/stream_session.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "exchange/frame_aligned_stream.h"
#include "exchange/request_budget.h"
#include "net/tls_client.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {
// Decrypted bytes read ahead at most at once: a burst of messages is read through without the
// I/O context, and a flood cannot keep the reader from looking at its stop condition.
constexpr size_t kReadAhead = 64 * 1024;
}  // namespace

struct StreamSession::Impl {
  explicit Impl(WaitInterrupt* i) : interrupt(i) {}
  WaitInterrupt* interrupt;
  // Run by one thread at a time (the client thread, or the thread that opens a successor).
  asio::io_context io{1};
  // Keeps `io` from running out of work between reads: it is never stopped and restarted for
  // each message.
  asio::executor_work_guard<asio::io_context::executor_type> busy = asio::make_work_guard(io);
  std::shared_ptr<asio::ssl::context> tls = shared_tls_client_context();
  std::optional<websocket::stream<FrameAlignedStream<ContextTlsStream>>> ws;
  beast::flat_buffer buffer;
  std::optional<OpCompletion> read_op;  // the pending read, when one is outstanding

  WaitControl control(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& give_up) {
    WaitControl c;
    c.deadline = deadline;
    c.give_up = give_up;
    c.interrupt = interrupt;
    return c;
  }
  void close_socket() {
    if (ws) ::close_socket(ws->next_layer().next_layer());
  }
};

StreamSession::StreamSession(WaitInterrupt* interrupt) : impl(std::make_unique<Impl>(interrupt)) {}

StreamSession::~StreamSession() { impl->close_socket(); }

void StreamSession::open(const HostPort& endpoint, const std::string& target, std::chrono::milliseconds timeout,
                         const std::function<bool()>& give_up, RequestBudget& budget) {
  WaitControl control = impl->control(std::chrono::steady_clock::now() + timeout, give_up);
  impl->ws.emplace(impl->io, *impl->tls);
  tls_connect(impl->io, impl->ws->next_layer().next_layer(), endpoint, control);

  auto response = std::make_shared<websocket::response_type>();
  OpCompletion upgraded;
  impl->ws->async_handshake(*response, host_header(endpoint), target,
                            [upgraded, response](beast::error_code e) { upgraded(e); });
  beast::error_code ec;
  WaitOutcome outcome = await_op(impl->io, upgraded, control, [&] { impl->close_socket(); }, ec);
  if (outcome == WaitOutcome::completed && ec && response->result_int() >= 400) {
    impl->close_socket();
    UpgradeRefused refused(static_cast<int>(response->result_int()), std::string((*response)["Retry-After"]));
    budget.note_reply(refused.status, refused.retry_after, "");
    throw refused;
  }
  if (outcome != WaitOutcome::completed || ec) impl->close_socket();
  check_step("websocket handshake", outcome, ec);
  // Our own deadlines bound every later read; the socket layer keeps none.
  beast::get_lowest_layer(*impl->ws).expires_never();
  impl->ws->read_message_max(64u << 20);
  // Reads that take what has already arrived must never wait; the asynchronous ones do not mind.
  beast::get_lowest_layer(*impl->ws).socket().non_blocking(true);
}

StreamSession::ReadStatus StreamSession::read(std::string_view& out, size_t padding, std::chrono::milliseconds timeout,
                                              const std::function<bool()>& stop_now) {
  if (!impl->ws) return ReadStatus::failed;
  beast::error_code ec;
  if (!impl->read_op) {
    impl->buffer.clear();
    // A message that has already arrived whole is read at once, without the I/O context.
    auto& layer = impl->ws->next_layer();
    if (!layer.message_waiting()) layer.fill_available(kReadAhead);
    if (layer.message_waiting()) {
      impl->ws->read(impl->buffer, ec);
      if (ec) return ReadStatus::failed;
      return finish_message(out, padding);
    }
    impl->read_op.emplace();
    impl->ws->async_read(impl->buffer, *impl->read_op);
  }
  WaitControl control = impl->control(std::chrono::steady_clock::now() + timeout, stop_now);
  WaitOutcome outcome = wait_for(impl->io, *impl->read_op->state, control);
  if (outcome == WaitOutcome::gave_up) return ReadStatus::stopped;
  if (outcome == WaitOutcome::timed_out) return ReadStatus::timeout;
  ec = impl->read_op->state->ec;
  impl->read_op.reset();
  if (ec) return ReadStatus::failed;
  return finish_message(out, padding);
}

StreamSession::ReadStatus StreamSession::finish_message(std::string_view& out, size_t padding) {
  // The padding is made part of the buffer's storage (which may move the message) and filled,
  // so that a parser reading ahead reads defined bytes.
  auto tail = impl->buffer.prepare(padding);
  std::memset(tail.data(), ' ', padding);
  auto data = impl->buffer.data();
  out = std::string_view(static_cast<const char*>(data.data()), data.size());
  return ReadStatus::message;
}

void StreamSession::close(std::chrono::milliseconds timeout) {
  if (!impl->ws) return;
  if (impl->ws->is_open()) {
    // The close handshake waits for a pending read to finish; whatever holds it up, the socket is
    // closed when its share of the time is spent, and the cancelled operations get the rest.
    auto share = timeout > 2 * kCancelGrace ? timeout - kCancelGrace : timeout / 2;
    OpCompletion closed;
    impl->ws->async_close(websocket::close_code::normal, closed);
    beast::error_code ec;
    await_op(impl->io, closed, impl->control(std::chrono::steady_clock::now() + share, {}),
             [&] { impl->close_socket(); }, ec);
  }
  impl->close_socket();
}

bool StreamSession::is_open() const { return impl->ws && impl->ws->is_open(); }
