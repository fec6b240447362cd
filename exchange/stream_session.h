#pragma once
// One websocket connection of the combined market stream over TLS. Every wait is bounded: a read
// by its time-out (a read that times out stays pending, so the next read keeps waiting for the
// same message), the close by its own, and any wait ends at once when the interrupt fires and
// the caller's give-up condition holds.
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shell/service_config.h"

class RequestBudget;
class WaitInterrupt;

// The server refused the websocket upgrade with an HTTP status (429, 418, ...).
struct UpgradeRefused : std::runtime_error {
  UpgradeRefused(int code, std::string retry)
      : std::runtime_error("upgrade refused"), status(code), retry_after(std::move(retry)) {}
  int status;
  std::string retry_after;  // the reply's Retry-After header ("" when absent)
};

class StreamSession {
 public:
  enum class ReadStatus { message, timeout, failed, stopped };

  explicit StreamSession(WaitInterrupt* interrupt = nullptr);
  ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // Resolve, connect, TLS handshake (verified as for REST) and websocket handshake on `target`.
  // Throws UpgradeRefused when the server answers the upgrade with an error status, otherwise
  // std::runtime_error naming the step that failed. A refusal reaches `budget` before it is
  // thrown, so its Retry-After holds for the next connection whatever becomes of this one.
  void open(const HostPort& endpoint, const std::string& target, std::chrono::milliseconds timeout,
            const std::function<bool()>& give_up, RequestBudget& budget);

  // Waits up to `timeout` for one whole message; ends with `stopped` as soon as `stop_now`
  // holds (asked whenever the interrupt fires). The message is read in place: `out` views the
  // session's buffer, stays valid until the next read or close, and is followed by `padding`
  // readable bytes (for parsers that read ahead).
  ReadStatus read(std::string_view& out, size_t padding, std::chrono::milliseconds timeout,
                  const std::function<bool()>& stop_now);

  // Normal close (code 1000, empty reason); whatever the peer does, it returns within `timeout`
  // and the socket is closed. Errors are ignored.
  void close(std::chrono::milliseconds timeout);

  bool is_open() const;

 private:
  // Pads the message just read and views it.
  ReadStatus finish_message(std::string_view& out, size_t padding);

  struct Impl;
  std::unique_ptr<Impl> impl;
};
