#pragma once
// One kept-alive HTTPS connection to the exchange's REST endpoint. Every network step runs
// asynchronously against a deadline, so a silent or vanished server ends a call in bounded time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/service_config.h"

class WaitInterrupt;

// A reply as callers see it; status 0 with an empty body means the request never got an answer.
struct HttpResponse {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Unix ms just before the request was written: the server built its reply after this moment.
  int64_t sent_ms = 0;
};

// A header field of a reply by name (any case); "" when absent.
std::string header_value(const HttpResponse& response, const std::string& name);

class RestConnection {
 public:
  RestConnection();
  ~RestConnection();
  RestConnection(const RestConnection&) = delete;
  RestConnection& operator=(const RestConnection&) = delete;

  // Reuses the open connection to `endpoint` or opens a new one (TCP, SNI, TLS handshake with
  // chain and host-name verification). Never throws; false when any step fails or times out.
  // `keep_going` turning false ends any wait; `interrupt` makes a wait notice that at once.
  bool ensure_connected(const HostPort& endpoint, std::chrono::milliseconds timeout,
                        const std::atomic<bool>* keep_going = nullptr, WaitInterrupt* interrupt = nullptr);

  // Sends one GET with keep-alive and reads one whole reply. Throws std::runtime_error when the
  // write or read fails or the deadline passes (the caller clears `connected`).
  HttpResponse request(const std::string& verb, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& fields,
                       std::chrono::milliseconds timeout, const std::atomic<bool>* keep_going = nullptr,
                       WaitInterrupt* interrupt = nullptr);

  void mark_broken() { connected = false; }
  bool is_connected() const { return connected; }
  const std::string& current_host() const { return host; }

  // Handshakes this connection performed (tests watch reuse through it).
  uint64_t handshakes() const { return handshake_count; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
  std::string host;
  uint16_t port = 0;
  bool connected = false;
  uint64_t handshake_count = 0;
};
