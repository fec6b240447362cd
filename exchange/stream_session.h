#pragma once
// One websocket connection of the combined market stream over TLS. Reads are bounded in time:
// a read that times out stays pending, so the next read keeps waiting for the same message.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/service_config.h"

class StreamSession {
 public:
  enum class ReadStatus { message, timeout, failed, stopped };

  StreamSession();
  ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // Resolve, connect, TLS handshake (verified as for REST) and websocket handshake on `target`.
  // Throws std::runtime_error naming the step that failed.
  void open(const HostPort& endpoint, const std::string& target, std::chrono::milliseconds timeout,
            const std::function<bool()>& keep_going);

  // Waits up to `timeout` for one whole message; `stop_now` is asked every few milliseconds
  // while no message has arrived and ends the wait with `stopped`.
  ReadStatus read(std::string& out, std::chrono::milliseconds timeout, const std::function<bool()>& stop_now);

  // Normal close (code 1000, empty reason) within `timeout`; errors are ignored.
  void close(std::chrono::milliseconds timeout);

  bool is_open() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};
