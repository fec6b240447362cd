#pragma once
// Depth diffs waiting to be applied, in stream order. One drain task at a time works the queue
// on the client's pool, so diffs of the book are never reordered.
//
// The book is kept the way the exchange documents: diffs are buffered while no snapshot is
// loaded (and, a few seconds' worth, while the book is hidden), the snapshot drops the buffered
// diffs it already contains and the rest are applied from the one that straddles its id; from
// then on each diff must start right after the previous one. The snapshot is asked for once the
// symbol's depth stream is open and buffering, whether or not a diff has come (a quiet book may
// send none for minutes); after that only a real gap asks for a new one.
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

  // Under book_mutex: the symbol whose depth stream is open now ("" between connections), and
  // the symbol whose book was asked for (start-up, the book shown, a new chart symbol) and has
  // not loaded since: its snapshot is asked for as soon as its stream is open, and again after a
  // load that did not fill the book. Hiding the book withdraws it.
  std::string streaming;
  std::string wanted;
};
