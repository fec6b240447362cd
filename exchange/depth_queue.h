#pragma once
// Depth diffs waiting to be applied, in stream order. One drain task at a time works the queue
// on the client's pool, so diffs of the book are never reordered.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "exchange/binance_client.h"

struct DepthDiff {
  std::string symbol;
  int64_t first_id = 0;  // "U"; 0 when the message carries none
  int64_t final_id = 0;  // "u"
  nlohmann::json bids;
  nlohmann::json asks;
};

struct BinanceClient::DepthQueue {
  std::mutex mutex;
  std::deque<DepthDiff> diffs;
  bool draining = false;
};
