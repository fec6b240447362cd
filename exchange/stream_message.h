#pragma once
// The combined stream's messages, read once and in place. A message is walked field by field and
// only the values the client uses are converted, straight into numbers: no document tree is
// built, and nothing of the message is copied but the symbol.
//
// What a message means is decided here; what the client does with it is not:
// - a "serverShutdown" event (in "data", or at the top when there is no "data" object) wins;
// - a message without "stream" or "data" (a reply to a control frame) is ignored, and so is a
//   stream the client does not handle;
// - malformed JSON, a missing or mistyped field, a decimal that does not read, or a JSON number
//   beyond the range of a double throws (the connection is given up);
// - values that read but are not finite are handed on: the client drops those messages;
// - fields the client does not use are skipped unread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market/candle.h"

// Bytes that must be readable after a message's last byte: the parser reads in whole blocks.
constexpr size_t kStreamMessagePadding = 64;

using BookLevels = std::vector<std::pair<double, double>>;  // (price, quantity)

struct StreamKline {
  std::string symbol;    // "s"
  std::string interval;  // "k": i; the stream name's ("btcusdt@kline_15m" -> "15m") without one
  Candle candle;         // "k": t, o, h, l, c, v
  bool closed = false;   // "k": x
};

struct StreamTicker {
  std::string symbol;  // "s"
  double last = 0;     // "c"
  double change = 0;   // "P", percent
};

struct StreamDepth {
  std::string symbol;     // "s"
  int64_t first_id = 0;   // "U"; 0 when the message carries none
  int64_t final_id = 0;   // "u"
  int64_t event_ms = 0;   // "E"; 0 when absent or not an integer
  BookLevels bids, asks;  // "b", "a": [price, quantity] rows
  // False when a row is malformed or not finite: the diff is then dropped where it would apply.
  bool levels_readable = true;
};

enum class StreamEvent { ignored, server_shutdown, kline_1m, chart_kline, ticker, depth };

class StreamMessageReader {
 public:
  StreamMessageReader();
  ~StreamMessageReader();
  StreamMessageReader(const StreamMessageReader&) = delete;
  StreamMessageReader& operator=(const StreamMessageReader&) = delete;

  // Reads one message; `text` must be followed by kStreamMessagePadding readable bytes. The
  // event's fields are in `kline`, `ticker` or `depth` until the next call. Throws
  // std::runtime_error as described above.
  StreamEvent read(std::string_view text);

  StreamKline kline;
  StreamTicker ticker;
  StreamDepth depth;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};
