#pragma once
// Depth diffs waiting to be applied, in stream order. One drain task at a time works the queue
// on the client's pool, so diffs of the book are never reordered.
//
// The book is kept the way the exchange documents: diffs are buffered while no snapshot is
// loaded (and, a few seconds' worth, while the book is hidden), the snapshot drops the buffered
// diffs it already contains and the rest are applied from the one that straddles its id; from
// then on each diff must start right after the previous one. Only a real gap asks for a new
// snapshot.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "exchange/binance_client.h"
#include "exchange/stream_message.h"

struct DepthDiff {
  std::string symbol;
  int64_t first_id = 0;  // "U"; 0 when the message carries none
  int64_t final_id = 0;  // "u"
  int64_t event_ms = 0;  // "E"
  int64_t read_ns = 0;   // steady clock when the message was read
  BookLevels bids;
  BookLevels asks;
  bool levels_readable = true;  // false: a row was malformed or not finite (dropped when it would apply)
};

struct BinanceClient::DepthQueue {
  std::mutex mutex;
  std::deque<DepthDiff> diffs;
  bool draining = false;

  // Under book_mutex: diffs that wait for a snapshot, oldest first, and whether the book lost
  // its sequence (a gap) and waits for a new snapshot.
  std::deque<DepthDiff> buffered;
  bool gap = false;
};
