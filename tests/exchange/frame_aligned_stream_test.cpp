// The read-ahead layer under the stream's websocket: whatever part of a burst has arrived, and
// however it was cut, the websocket reads every message whole and in order, control frames are
// still answered, and a message that has arrived whole is read without the I/O context.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

#include "exchange/frame_aligned_stream.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {
// The peer's bytes, of which the first `released` have arrived: synchronous reads see only
// those (then would_block), an asynchronous read releases everything. Each read hands at most
// `chunk` bytes. The upgrade request is answered with the right accept key, then the frames.
class ScriptedStream {
 public:
  using executor_type = asio::io_context::executor_type;
  explicit ScriptedStream(asio::io_context& context) : io(context) {}
  executor_type get_executor() { return io.get_executor(); }

  std::string frames;       // what follows the upgrade reply
  size_t released = 0;      // of `frames`, what synchronous reads may take
  size_t chunk = 1;
  bool ends = false;        // the peer closes the connection after its frames
  std::string written;

  template <class Buffers>
  size_t read_some(const Buffers& buffers, error_code& ec) {
    ec = {};
    size_t n = take(buffers, std::min(incoming.size(), sync_limit()));
    if (n == 0) ec = ends && incoming.empty() ? error_code(asio::error::eof) : error_code(asio::error::would_block);
    return n;
  }
  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(error_code, size_t)>(
        [this, buffers](auto h) {
          asio::post(io, [this, buffers, h = std::move(h)]() mutable {
            size_t n = take(buffers, incoming.size());
            h(n ? error_code{} : error_code(asio::error::eof), n);
          });
        },
        handler);
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, error_code& ec) {
    ec = {};
    return write(buffers);
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    size_t n = write(buffers);
    return asio::async_initiate<Handler, void(error_code, size_t)>(
        [this, n](auto h) { asio::post(io, [n, h = std::move(h)]() mutable { h(error_code{}, n); }); }, handler);
  }

 private:
  size_t sync_limit() const {
    size_t reply = incoming.size() > frames_left ? incoming.size() - frames_left : 0;
    size_t taken = frames.size() - frames_left;
    return reply + (released > taken ? released - taken : 0);
  }
  template <class Buffers>
  size_t take(const Buffers& buffers, size_t limit) {
    size_t n = asio::buffer_copy(buffers, asio::buffer(incoming.data(), std::min(limit, chunk)));
    incoming.erase(0, n);
    frames_left = std::min(frames_left, incoming.size());
    return n;
  }
  template <class Buffers>
  size_t write(const Buffers& buffers) {
    std::string text = beast::buffers_to_string(buffers);
    written += text;
    auto key = text.find("Sec-WebSocket-Key: ");
    if (key != std::string::npos) {
      websocket::detail::sec_ws_accept_type accept;
      websocket::detail::make_sec_ws_accept(accept, text.substr(key + 19, text.find("\r\n", key) - key - 19));
      incoming = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
                 "Sec-WebSocket-Accept: " + std::string(accept.data(), accept.size()) + "\r\n\r\n" + frames;
      frames_left = frames.size();
    }
    return text.size();
  }

  asio::io_context& io;
  std::string incoming;
  size_t frames_left = 0;  // of `incoming`, the part that is `frames`
};

void beast_close_socket(ScriptedStream&) {}
void teardown(beast::role_type, ScriptedStream&, error_code& ec) { ec = {}; }
template <class Handler>
void async_teardown(beast::role_type, ScriptedStream& s, Handler&& handler) {
  asio::post(s.get_executor(), [h = std::forward<Handler>(handler)]() mutable { h(error_code{}); });
}

// One unmasked frame as a server sends it.
std::string frame(int opcode, bool fin, const std::string& payload) {
  std::string out(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n < 65536) {
    out += static_cast<char>(126);
    for (int shift : {8, 0}) out += static_cast<char>((n >> shift) & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  }
  return out + payload;
}
}  // namespace

TEST(FrameAlignedStream, EveryMessageWholeAndInOrderHoweverTheBurstArrives) {
  const std::string big(70000, 'b'), mid(300, 'm');
  const std::vector<std::string> expected = {"one", "fragment", mid, big, "", "last"};
  std::string frames = frame(1, true, "one") + frame(1, false, "fr") + frame(0, false, "ag") +
                       frame(9, true, "ping!") + frame(0, true, "ment") + frame(1, true, mid) + frame(1, true, big) +
                       frame(1, true, "") + frame(1, true, "last");
  const size_t one = frame(1, true, "one").size();
  struct Case {
    const char* name;
    size_t chunk;
    size_t released;
  };
  const Case cases[] = {
      {"all arrived, read a byte at a time", 1, frames.size()},
      {"all arrived, odd pieces", 7, frames.size()},
      {"all arrived, large pieces", 1 << 20, frames.size()},
      {"nothing arrived yet", 4096, 0},
      {"cut inside a frame header", 4096, one + 1},
      {"cut at a frame boundary", 4096, one},
      {"cut inside the fragmented message", 4096, one + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    websocket::stream<FrameAlignedStream<ScriptedStream>> ws(io);
    ScriptedStream& peer = ws.next_layer().next_layer();
    peer.frames = frames;
    peer.released = c.released;
    peer.chunk = c.chunk;
    error_code ec;
    ws.async_handshake("localhost", "/stream", [&](error_code e) { ec = e; });
    io.run();
    ASSERT_FALSE(ec) << ec.message();
    peer.written.clear();

    int read_at_once = 0;
    for (const std::string& want : expected) {
      beast::flat_buffer buffer;
      auto& layer = ws.next_layer();
      if (!layer.message_waiting()) layer.fill_available(64 * 1024);
      if (layer.message_waiting()) {
        ws.read(buffer, ec);
        ++read_at_once;
      } else {
        io.restart();
        ws.async_read(buffer, [&](error_code e, size_t) { ec = e; });
        io.run();
      }
      ASSERT_FALSE(ec) << ec.message();
      EXPECT_EQ(beast::buffers_to_string(buffer.data()), want);
    }
    // The ping inside the fragmented message was answered with a pong.
    ASSERT_GE(peer.written.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(peer.written[0]), 0x8a);
    // What had arrived whole is read at once: at least the messages before and after the
    // fragmented one with the ping in it and the one beyond the read-ahead limit.
    if (c.released == frames.size()) {
      EXPECT_GE(read_at_once, 3);
    }
  }
}

TEST(FrameAlignedStream, AnErrorMetWhileFillingReachesTheNextRead) {
  asio::io_context io;
  websocket::stream<FrameAlignedStream<ScriptedStream>> ws(io);
  ScriptedStream& peer = ws.next_layer().next_layer();
  peer.frames = frame(1, true, "one") + frame(1, false, "cut sh");
  peer.released = peer.frames.size();
  peer.chunk = 4096;
  peer.ends = true;
  error_code ec;
  ws.async_handshake("localhost", "/stream", [&](error_code e) { ec = e; });
  io.run();
  ASSERT_FALSE(ec);
  auto& layer = ws.next_layer();
  layer.fill_available(64 * 1024);
  ASSERT_TRUE(layer.message_waiting());
  beast::flat_buffer buffer;
  ws.read(buffer, ec);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "one");
  EXPECT_FALSE(layer.message_waiting());
  buffer.clear();
  io.restart();
  ws.async_read(buffer, [&](error_code e, size_t) { ec = e; });
  io.run();
  EXPECT_EQ(ec, asio::error::eof);
}
