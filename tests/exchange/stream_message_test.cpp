// Reading the combined stream's messages in place: which messages mean what, which fail the
// connection, and the numbers that come out.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "exchange/stream_message.h"

namespace {
// The reader needs readable bytes after the message, as the websocket buffer gives it.
StreamEvent read(StreamMessageReader& reader, const std::string& text) {
  std::string padded = text;
  padded.reserve(text.size() + kStreamMessagePadding);
  // The copy's capacity reaches kStreamMessagePadding bytes past the message, while the view
  // handed to the reader still spans only text.size() bytes, so the reader sees the message alone
  // with spare room behind it.
  return reader.read(std::string_view(padded.data(), text.size()));
}

// Wraps a data object in the combined-stream envelope for the btcusdt ticker stream, so a case
// only spells out the part under test.
std::string ticker(const std::string& data) { return R"({"stream":"btcusdt@ticker","data":)" + data + "}"; }
// A one-minute kline envelope: the k object goes inside data after the kline event name and
// symbol, and the two closing braces shut data and the envelope.
std::string kline(const std::string& k) {
  return R"({"stream":"btcusdt@kline_1m","data":{"e":"kline","s":"BTCUSDT","k":)" + k + "}}";
}
std::string depth(const std::string& data) { return R"({"stream":"btcusdt@depth@100ms","data":)" + data + "}"; }
}  // namespace

// Each case gives the event the reader must return, from control replies and unknown shapes
// through every stream it reads to shutdown notices.
TEST(StreamMessage, WhatAMessageMeans) {
  struct Case {
    const char* name;
    std::string text;
    StreamEvent event;
  };
  const Case cases[] = {
      {"reply to a control frame", R"({"result":null,"id":1})", StreamEvent::ignored},
      {"no data", R"({"stream":"btcusdt@ticker"})", StreamEvent::ignored},
      {"no stream", R"({"data":{"s":"BTCUSDT","c":"1","P":"1"}})", StreamEvent::ignored},
      {"a stream the client does not read", R"({"stream":"btcusdt@trade","data":{"p":[1,2]}})", StreamEvent::ignored},
      {"not an object", R"([1,2,3])", StreamEvent::ignored},
      {"a bare number", "5", StreamEvent::ignored},
      {"one-minute kline", kline(R"({"t":0,"o":"1","h":"1","l":"1","c":"1","v":"1","x":false})"), StreamEvent::kline_1m},
      {"chart kline", R"({"stream":"btcusdt@kline_15m","data":{"s":"BTCUSDT","k":{"t":0,"o":"1","h":"1","l":"1","c":"1","v":"1","x":true}}})",
       StreamEvent::chart_kline},
      {"ticker", ticker(R"({"s":"BTCUSDT","c":"1","P":"1"})"), StreamEvent::ticker},
      {"depth", depth(R"({"s":"BTCUSDT","u":5,"b":[],"a":[]})"), StreamEvent::depth},
      {"shutdown in data", R"({"stream":"btcusdt@ticker","data":{"e":"serverShutdown","E":1}})",
       StreamEvent::server_shutdown},
      {"shutdown at the top", R"({"e":"serverShutdown","E":1})", StreamEvent::server_shutdown},
      {"shutdown of an unknown stream", R"({"stream":"x","data":{"e":"serverShutdown"}})",
       StreamEvent::server_shutdown},
      {"another event", R"({"e":"somethingElse"})", StreamEvent::ignored},
      {"data before stream", R"({"data":{"s":"BTCUSDT","c":"2","P":"3"},"stream":"btcusdt@ticker"})",
       StreamEvent::ticker},
  };
  // One reader serves every case, so its fields hold whatever the last case that filled them left
  // there; the checks below rely on that.
  StreamMessageReader reader;
  for (const auto& c : cases) EXPECT_EQ(read(reader, c.text), c.event) << c.name;
  // The data member arrives before stream here, yet the values 2 and 3 are still taken, so the
  // reader does not need stream first.
  EXPECT_DOUBLE_EQ(reader.ticker.last, 2);  // the last case, read with its members the other way round
  EXPECT_DOUBLE_EQ(reader.ticker.change, 3);
}

// Every case here must throw std::runtime_error; the test name is streamed after each check so a
// failure names its case.
TEST(StreamMessage, MalformedOrMistypedMessagesThrow) {
  // A JSON number such as 1e400 throws where it is a price, while the same value as the string
  // "1e400" reads as infinity in the next test.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"cut in half", R"({"stream":"btcusdt@ticker","data":{)"},
      {"unclosed string", R"({"stream":"btcusdt@ticker","data":{"s":"BTC)"},
      {"stream name not a string", R"({"stream":5,"data":{"s":"BTCUSDT","c":"1","P":"1"}})"},
      {"data not an object", ticker("[]")},
      {"ticker without its change", ticker(R"({"s":"BTCUSDT","c":"1"})")},
      {"symbol not a string", ticker(R"({"s":5,"c":"1","P":"1"})")},
      {"price that is not a number", ticker(R"({"s":"BTCUSDT","c":"abc","P":"1"})")},
      {"price as a JSON number beyond a double", ticker(R"({"s":"BTCUSDT","c":1e400,"P":"1"})")},
      {"price of another type", ticker(R"({"s":"BTCUSDT","c":true,"P":"1"})")},
      {"kline without volume", kline(R"({"t":0,"o":"1","h":"1","l":"1","c":"1","x":false})")},
      {"kline without k", R"({"stream":"btcusdt@kline_1m","data":{"s":"BTCUSDT"}})"},
      {"closed flag not a bool", kline(R"({"t":0,"o":"1","h":"1","l":"1","c":"1","v":"1","x":"true"})")},
      {"time with a fraction", kline(R"({"t":1.5,"o":"1","h":"1","l":"1","c":"1","v":"1","x":false})")},
      {"time beyond 64 bits", kline(R"({"t":9223372036854775808,"o":"1","h":"1","l":"1","c":"1","v":"1","x":false})")},
      {"depth without its final id", depth(R"({"s":"BTCUSDT","b":[],"a":[]})")},
      {"depth without asks", depth(R"({"s":"BTCUSDT","u":1,"b":[]})")},
      {"first id not an integer", depth(R"({"s":"BTCUSDT","U":"1","u":2,"b":[],"a":[]})")},
      {"level as a JSON number beyond a double", depth(R"({"s":"BTCUSDT","u":2,"b":[[1e999,"1"]],"a":[]})")},
  };
  // The same reader is reused after each throw, which the last check below depends on.
  StreamMessageReader reader;
  for (const auto& [name, text] : cases) EXPECT_THROW(read(reader, text), std::runtime_error) << name;
  // A shutdown notice wins over fields that do not read.
  EXPECT_EQ(read(reader, ticker(R"({"e":"serverShutdown","s":5})")), StreamEvent::server_shutdown);
  // The reader goes on after a failure.
  EXPECT_EQ(read(reader, ticker(R"({"s":"BTCUSDT","c":"7","P":"1"})")), StreamEvent::ticker);
}

// Checks how strings, JSON numbers, escapes and unknown members turn into the reader's fields.
TEST(StreamMessage, NumbersReadAsTheExchangeWritesThem) {
  StreamMessageReader reader;
  // Decimal strings and JSON numbers; unknown members of any shape are skipped unread.
  ASSERT_EQ(read(reader, ticker(R"({"e":"24hrTicker","E":1,"s":"ETHUSDT","p":{"deep":[1,{"x":null}]},)"
                                R"("c":"2500.10000000","P":-1.25,"Q":"9e999","x":[1e999]})")),
            StreamEvent::ticker);
  // The unknown members p, Q and x, including a nested object and an out-of-range JSON number
  // inside x, are skipped without failing, since only s, c and P are read.
  EXPECT_EQ(reader.ticker.symbol, "ETHUSDT");
  EXPECT_DOUBLE_EQ(reader.ticker.last, 2500.1);
  EXPECT_DOUBLE_EQ(reader.ticker.change, -1.25);

  // Values that read but are not finite are handed on for the client to drop; a magnitude below
  // the smallest double is zero.
  const std::pair<std::string, double> values[] = {
      {"\"NaN\"", NAN}, {"\"1e400\"", HUGE_VAL}, {"\"-1e400\"", -HUGE_VAL}, {"\"inf\"", HUGE_VAL},
      {"\"1e-400\"", 0.0}, {"\"+5\"", 5.0}, {"1E2", 100.0}, {"\"0.00000001\"", 1e-8},
  };
  // Each value is placed in c, the last price, with the change fixed at "0".
  for (const auto& [text, expected] : values) {
    ASSERT_EQ(read(reader, ticker(R"({"s":"BTCUSDT","c":)" + text + R"(,"P":"0"})")), StreamEvent::ticker) << text;
    // NaN never compares equal to itself, so that case is checked with isnan instead of EXPECT_EQ.
    if (std::isnan(expected))
      EXPECT_TRUE(std::isnan(reader.ticker.last)) << text;
    else
      EXPECT_EQ(reader.ticker.last, expected) << text;
  }

  // Escapes in names and values read as their characters.
  ASSERT_EQ(read(reader, ticker(R"({"\u0073":"BTC\u0055SDT","c":"\u0031.5","P":"0"})")), StreamEvent::ticker);
  // The escaped name counts as the member s, and the escaped value decodes to the symbol BTCUSDT.
  EXPECT_EQ(reader.ticker.symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(reader.ticker.last, 1.5);

  // T and q are not read, so q being "x" does no harm; t is a whole number that fits in 64 bits
  // and is kept exactly.
  ASSERT_EQ(read(reader, kline(R"({"t":1700000000000,"T":1,"o":"1.5","h":"2","l":"1","c":"1.75","v":"10.5","x":true,"q":"x"})")),
            StreamEvent::kline_1m);
  const Candle& c = reader.kline.candle;
  EXPECT_EQ(reader.kline.symbol, "BTCUSDT");
  EXPECT_EQ(c.time, 1700000000000);
  EXPECT_DOUBLE_EQ(c.open, 1.5);
  EXPECT_DOUBLE_EQ(c.high, 2);
  EXPECT_DOUBLE_EQ(c.low, 1);
  EXPECT_DOUBLE_EQ(c.close, 1.75);
  EXPECT_DOUBLE_EQ(c.volume, 10.5);
  EXPECT_TRUE(reader.kline.closed);
}

// Depth levels are read into the reader's bid and ask lists in the same pass as the rest of the
// message.
TEST(StreamMessage, DepthDiffsReadOnceIntoLevels) {
  StreamMessageReader reader;
  // The ask row uses JSON numbers and has a third element, which is ignored; a quantity of
  // "0.00000000" still yields a level of {99, 0} rather than being dropped.
  ASSERT_EQ(read(reader, depth(R"({"e":"depthUpdate","E":1700000000123,"s":"BTCUSDT","U":10,"u":12,)"
                               R"("b":[["100.5","1.25"],["99","0.00000000"]],"a":[[101,2,"extra"]]})")),
            StreamEvent::depth);
  const StreamDepth& d = reader.depth;
  EXPECT_EQ(d.symbol, "BTCUSDT");
  EXPECT_EQ(d.first_id, 10);
  EXPECT_EQ(d.final_id, 12);
  EXPECT_EQ(d.event_ms, 1700000000123);
  EXPECT_TRUE(d.levels_readable);
  EXPECT_EQ(d.bids, (BookLevels{{100.5, 1.25}, {99, 0}}));
  EXPECT_EQ(d.asks, (BookLevels{{101, 2}}));

  // Without "U" and "E" both are 0; an event time that is not an integer is left out too.
  ASSERT_EQ(read(reader, depth(R"({"s":"BTCUSDT","u":13,"E":"soon","b":null,"a":[]})")), StreamEvent::depth);
  // A missing U gives 0, and E as the string "soon" also gives 0 instead of throwing; b being null
  // reads as no bids, and the levels still count as readable.
  EXPECT_EQ(reader.depth.first_id, 0);
  EXPECT_EQ(reader.depth.event_ms, 0);
  EXPECT_TRUE(reader.depth.levels_readable);
  EXPECT_TRUE(reader.depth.bids.empty());

  // A row that does not read, or is not finite, makes the diff unreadable (dropped where it would
  // apply) without failing the connection.
  const char* unreadable[] = {
      R"([["1"]])", R"([["1","x"]])", R"([["NaN","1"]])", R"([["1","1e400"]])", R"(["1","2"])",
      R"([{"p":"1","q":"2"}])", R"("none")", R"({"1":"2"})",
  };
  // Each bad bid shape comes with valid asks: the message still reads as depth and keeps final id
  // 14, and only levels_readable turns false, unlike the malformed cases that throw.
  for (const char* rows : unreadable) {
    ASSERT_EQ(read(reader, depth(R"({"s":"BTCUSDT","u":14,"b":)" + std::string(rows) + R"(,"a":[["5","5"]]})")),
              StreamEvent::depth)
        << rows;
    EXPECT_FALSE(reader.depth.levels_readable) << rows;
    EXPECT_EQ(reader.depth.final_id, 14) << rows;
  }
}
