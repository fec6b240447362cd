// A message of the exchange's combined stream, read in place. Property: any text either reads
// as an event or is refused with std::runtime_error (never a crash or another exception); the
// levels of a readable depth diff are finite; reading the same text again gives the same event.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/stream_message.h"
#include "tests/fuzz/fuzz_support.h"

std::vector<std::string> fuzz_seeds() {
  return {
      R"({"stream":"btcusdt@ticker","data":{"e":"24hrTicker","E":1765000000000,"s":"BTCUSDT","p":"10.5",)"
      R"("P":"0.017","c":"65000.10000000","Q":"0.1","v":"1234.5"}})",
      R"({"stream":"btcusdt@kline_1m","data":{"e":"kline","E":1765000000000,"s":"BTCUSDT","k":{"t":1765000000000,)"
      R"("T":1765000059999,"s":"BTCUSDT","i":"1m","o":"1.5","c":"1.75","h":"2","l":"1","v":"10.5","x":true}}})",
      R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1765000000000,"s":"BTCUSDT","U":10,"u":12,)"
      R"("b":[["100.5","1.25"],["99","0"]],"a":[["101","2"]]}})",
      R"({"stream":"btcusdt@kline_15m","data":{"s":"BTCUSDT","k":{"t":0,"o":1,"h":2,"l":0.5,"c":1.5,"v":3,"x":false}}})",
      R"({"e":"serverShutdown","E":1765000000000})",
      R"({"result":null,"id":1})",
  };
}

namespace {
struct Outcome {
  bool refused = false;
  StreamEvent event = StreamEvent::ignored;
  size_t levels = 0;
};

Outcome read_once(StreamMessageReader& reader, const std::string& padded, size_t size) {
  Outcome out;
  try {
    out.event = reader.read(std::string_view(padded.data(), size));
  } catch (const std::runtime_error&) {
    out.refused = true;
    return out;
  }
  if (out.event == StreamEvent::depth) {
    const StreamDepth& d = reader.depth;
    out.levels = d.bids.size() + d.asks.size();
    if (d.levels_readable)
      for (const auto* side : {&d.bids, &d.asks})
        for (const auto& [price, qty] : *side)
          fuzz_require(std::isfinite(price) && std::isfinite(qty), "readable levels are finite");
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static StreamMessageReader reader;  // reused, as the client reuses it
  std::string padded(reinterpret_cast<const char*>(data), size);
  padded.append(kStreamMessagePadding, ' ');
  Outcome first = read_once(reader, padded, size);
  Outcome again = read_once(reader, padded, size);
  fuzz_require(first.refused == again.refused && first.event == again.event && first.levels == again.levels,
               "the same text reads the same way twice");
  return 0;
}
