#pragma once
// A stream layer between the websocket and TLS that reads decrypted bytes ahead into one buffer
// and hands them upwards never past the end of the websocket frame they belong to. Whatever the
// websocket has been given therefore ends on a frame boundary once a message is done, and the
// bytes waiting here tell whether the next message is already whole.
//
// That lets the stream read a burst of messages without going back to the I/O context for each
// one: `fill_available` decrypts what the socket already holds (never waiting), and while
// `message_waiting` holds, a synchronous websocket read takes the next message from here without
// a system call. Anything else (a partial message, a control frame, an error) goes the
// asynchronous way as before; reads of both kinds are never outstanding at the same time.
//
// Only the frame lengths are looked at: the websocket checks everything else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/system_error.hpp>

template <class NextLayer>
class FrameAlignedStream {
 public:
  using executor_type = typename NextLayer::executor_type;
  using next_layer_type = NextLayer;

  template <class... Args>
  explicit FrameAlignedStream(Args&&... args) : next(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next.get_executor(); }
  NextLayer& next_layer() noexcept { return next; }
  const NextLayer& next_layer() const noexcept { return next; }

  // Decrypts what has already arrived, up to about `limit` bytes waiting here, without waiting
  // for more. The lower layer must be in non-blocking mode and have no read outstanding. An
  // error is kept and handed on by the next read that finds nothing else to hand.
  void fill_available(std::size_t limit) {
    while (!failure && ahead.size() < limit) {
      boost::system::error_code ec;
      std::size_t n = next.read_some(ahead.prepare(kChunk), ec);
      ahead.commit(n);
      if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) break;
      if (ec) failure = ec;
    }
  }

  // True when the bytes waiting here hold one whole data message (all its frames), with no
  // control frame before its end, starting right at the next frame: a synchronous read of the
  // websocket then completes from them alone and writes nothing.
  bool message_waiting() const {
    if (phase != Phase::frames || frame_left != 0) return false;
    auto data = ahead.data();
    const auto* p = static_cast<const unsigned char*>(data.data());
    std::size_t size = data.size(), at = 0;
    for (bool first = true;; first = false) {
      Frame f;
      if (!read_header(p + at, size - at, f)) return false;
      bool data_opcode = first ? (f.opcode == 1 || f.opcode == 2) : f.opcode == 0;
      if (!data_opcode || f.masked || f.reserved || f.total > size - at) return false;
      at += f.total;
      if (f.fin) return true;
    }
  }

  // Synchronous reads are served from what waits here only; with nothing to hand they fail with
  // would_block, which the caller rules out with message_waiting().
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    if (std::size_t n = hand_out(buffers)) return n;
    ec = failure ? failure : boost::system::error_code(boost::asio::error::would_block);
    return 0;
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{*this, buffers}, handler, *this);
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return next.write_some(buffers, ec);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return next.write_some(buffers);
  }
  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return next.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  static constexpr std::size_t kChunk = 16 * 1024;  // one TLS record's plaintext at most
  static constexpr std::size_t kLongestReply = 64 * 1024;  // an upgrade reply longer is not one

  struct Frame {
    int opcode = 0;
    bool fin = false, masked = false, reserved = false;
    std::size_t total = 0;  // header and payload; the largest size_t for a length beyond it
  };

  // The frame header at `p`; false while it is not whole.
  static bool read_header(const unsigned char* p, std::size_t size, Frame& f) {
    if (size < 2) return false;
    f.fin = (p[0] & 0x80) != 0;
    f.reserved = (p[0] & 0x70) != 0;
    f.opcode = p[0] & 0x0f;
    f.masked = (p[1] & 0x80) != 0;
    std::uint64_t length = p[1] & 0x7f;
    std::size_t header = 2;
    if (length == 126) header += 2;
    if (length == 127) header += 8;
    if (f.masked) header += 4;
    if (size < header) return false;
    if (length >= 126) {
      length = 0;
      std::size_t bytes = (p[1] & 0x7f) == 126 ? 2 : 8;
      for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | p[2 + i];
    }
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    f.total = length > most - header ? most : header + static_cast<std::size_t>(length);
    return true;
  }

  // How many bytes may be handed upwards now, 0 when more must be read first. Before the first
  // frame comes the reply to the upgrade request: it is handed on once whole and no further, so
  // that the websocket keeps none of the first frame for itself.
  std::size_t can_hand_out() const {
    auto data = ahead.data();
    const char* p = static_cast<const char*>(data.data());
    std::size_t size = data.size();
    if (size == 0) return 0;
    switch (phase) {
      case Phase::raw: return size;
      case Phase::reply: {
        if (reply_left != 0) return std::min(reply_left, size);
        std::size_t end = std::string_view(p, size).find("\r\n\r\n");
        if (end != std::string_view::npos) return end + 4;
        return size >= kLongestReply ? size : 0;
      }
      case Phase::frames: break;
    }
    if (frame_left != 0) return std::min(frame_left, size);
    Frame f;
    if (!read_header(reinterpret_cast<const unsigned char*>(p), size, f)) return 0;
    return std::min(f.total, size);
  }

  template <class MutableBuffers>
  std::size_t hand_out(const MutableBuffers& buffers) {
    std::size_t ready = can_hand_out();
    if (ready == 0) return 0;
    auto data = ahead.data();
    const char* p = static_cast<const char*>(data.data());
    if (phase == Phase::reply && reply_left == 0) {
      // Only a switch to the websocket protocol is followed by frames; anything else is handed
      // on as it comes.
      std::string_view reply(p, ready);
      if (reply.size() < 4 || reply.substr(reply.size() - 4) != "\r\n\r\n") {
        phase = Phase::raw;
      } else {
        reply_left = ready;
        reply_switches = reply.rfind("HTTP/1.1 101", 0) == 0;
      }
    }
    if (phase == Phase::frames && frame_left == 0) {
      Frame f;
      read_header(reinterpret_cast<const unsigned char*>(p), data.size(), f);
      frame_left = f.total;
    }
    std::size_t n = boost::asio::buffer_copy(buffers, boost::asio::buffer(p, ready));
    ahead.consume(n);
    if (phase == Phase::frames) frame_left -= n;
    if (phase == Phase::reply && (reply_left -= n) == 0) phase = reply_switches ? Phase::frames : Phase::raw;
    return n;
  }

  template <class MutableBuffers>
  struct ReadOp {
    FrameAlignedStream& s;
    MutableBuffers buffers;
    enum { starting, reading, ready } state = starting;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      switch (state) {
        case starting:
          if (s.can_hand_out() || s.failure) {
            // Completes later, never inside the call that started the read.
            state = ready;
            return boost::asio::post(s.get_executor(), std::move(self));
          }
          break;
        case reading:
          s.ahead.commit(n);
          if (ec) return self.complete(ec, 0);
          if (s.can_hand_out()) return self.complete({}, s.hand_out(buffers));
          break;
        case ready:
          if (std::size_t got = s.hand_out(buffers)) return self.complete({}, got);
          return self.complete(std::exchange(s.failure, {}), 0);
      }
      // Not one whole frame header here yet: read on.
      state = reading;
      s.next.async_read_some(s.ahead.prepare(kChunk), std::move(self));
    }
  };

  NextLayer next;
  boost::beast::flat_buffer ahead;       // decrypted, not yet handed upwards
  enum class Phase { reply, frames, raw };
  Phase phase = Phase::reply;            // frames once the switch to the websocket was handed on
  std::size_t reply_left = 0;            // bytes of the upgrade reply still to hand
  bool reply_switches = false;           // the reply is "101 Switching Protocols"
  std::size_t frame_left = 0;            // bytes of the frame being handed upwards still to hand
  boost::system::error_code failure;     // met while filling; handed on when nothing else is
};

// The websocket closes the connection through the layers below.
template <class NextLayer>
void teardown(boost::beast::role_type role, FrameAlignedStream<NextLayer>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class NextLayer, class Handler>
void async_teardown(boost::beast::role_type role, FrameAlignedStream<NextLayer>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}
