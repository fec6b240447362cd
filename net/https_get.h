#pragma once
// One HTTPS GET on a connection of its own, ended by an overall deadline and a cap on the reply's
// size: a silent or endless server ends the request with an error, never a hang.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "net/wait.h"
#include "shell/service_config.h"

struct HttpsGetOptions {
  std::chrono::milliseconds deadline{30000};  // for the whole request, connection included
  size_t max_body = 32u << 20;                // a longer reply is refused
  const std::atomic<bool>* keep_going = nullptr;  // when given, turning it false ends the request
  WaitInterrupt* interrupt = nullptr;  // when given, interrupting it makes the request look at keep_going at once
};

struct HttpsReply {
  bool ok = false;    // an HTTP reply was read whole (any status)
  int status = 0;     // its status code
  std::string body;
  std::string error;  // why there is no reply ("" when ok)
};

HttpsReply https_get(const HostPort& endpoint, const std::string& target, const HttpsGetOptions& options = {});
