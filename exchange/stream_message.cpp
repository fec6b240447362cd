/*
 * Parses one combined-stream message with a reused simdjson on-demand parser. `read` walks the
 * top-level object, takes the event from the "stream" name and reads "data" into the reader's own
 * `kline`, `ticker` or `depth` fields, which persist from one call to the next. A broken structure
 * throws at once; values of the wrong shape are collected as the first refusal and thrown after
 * the walk, unless the message is a shutdown notice. The caller must hand over text followed by
 * `kStreamMessagePadding` readable bytes.
 */
#include "exchange/stream_message.h"

#include <cmath>
#include <stdexcept>

#include <simdjson.h>

#include "exchange/symbols.h"

namespace od = simdjson::ondemand;

// `read` tells simdjson that `kStreamMessagePadding` bytes follow the text, so that padding must
// cover at least what simdjson requires.
static_assert(simdjson::SIMDJSON_PADDING <= kStreamMessagePadding);

namespace {
[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("stream message: ") + what); }
[[noreturn]] void fail(simdjson::error_code e) { fail(simdjson::error_message(e)); }

// The value, or an exception: for the structure of the message, which must read whole.
template <class T>
T take(simdjson::simdjson_result<T>&& result) {
  // Any error code aborts the whole `read` with a runtime_error, so `take` is kept for structure
  // that must be readable.
  T value;
  if (auto e = std::move(result).get(value)) fail(e);
  return value;
}

// Faults of a value that does not have the shape the client expects, as opposed to text that
// is not JSON at all (or a JSON number too large for a double).
bool is_shape_fault(simdjson::error_code e) {
  // For example, a string where a number is expected gives INCORRECT_TYPE, which is only a
  // refusal; other codes mean the text cannot be walked, and `read_levels` throws on them.
  return e == simdjson::INCORRECT_TYPE || e == simdjson::NO_SUCH_FIELD || e == simdjson::INDEX_OUT_OF_BOUNDS ||
         e == simdjson::OUT_OF_BOUNDS || e == simdjson::NUMBER_OUT_OF_RANGE;
}

// The first reason a message's values were refused; raised once the message is read through,
// unless the message turned out to be a shutdown notice.
struct Refusal {
  // Only the first note is kept, so the exception names the earliest fault in member order.
  const char* first = nullptr;
  void note(const char* what) {
    if (!first) first = what;
  }
  void note(simdjson::error_code e) {
    if (e) note(simdjson::error_message(e));
  }
};

constexpr const char* kNotANumber = "not a number";

// A decimal, written as a JSON string (the exchange's way) or as a JSON number. Returns the
// fault, or nullptr; `fatal` is set for text that is not JSON.
const char* read_decimal(od::value& v, double& out, bool& fatal) {
  od::json_type type;
  // A number goes through get_double, a string through parse_decimal ("abc" gives `kNotANumber`,
  // never fatal), and anything else, such as true or null, becomes INCORRECT_TYPE, a shape fault.
  // Only an error from type() or the getters can be fatal.
  simdjson::error_code e = v.type().get(type);
  if (!e && type == od::json_type::number) e = v.get_double().get(out);
  if (!e && type == od::json_type::string) {
    std::string_view text;
    e = v.get_string().get(text);
    if (!e) return parse_decimal(text, out) ? nullptr : kNotANumber;
  }
  if (!e && type != od::json_type::number) e = simdjson::INCORRECT_TYPE;
  if (!e) return nullptr;
  fatal = !is_shape_fault(e);
  return simdjson::error_message(e);
}

void read_decimal(od::value& v, double& out, Refusal& refusal) {
  bool fatal = false;
  // `fatal` is not acted on here: the fault is noted, and `read` throws it once the walk ends.
  if (const char* fault = read_decimal(v, out, fatal)) refusal.note(fault);
}

void read_integer(od::value& v, int64_t& out, Refusal& refusal) {
  // A quoted "123" or a decimal such as 1.5 is refused as "not an integer"; other errors keep
  // simdjson's message.
  if (auto e = v.get_int64().get(out)) refusal.note(e == simdjson::INCORRECT_TYPE ? "not an integer" : simdjson::error_message(e));
}

void read_text(od::value& v, std::string& out, Refusal& refusal) {
  std::string_view text;
  if (auto e = v.get_string().get(text))
    refusal.note(e);
  else
    out.assign(text);
}

// [[price, quantity], ...]. False when a row is malformed or not finite (the rest is skipped);
// text that is not JSON throws. null reads as no rows.
bool read_levels(od::value& v, BookLevels& out) {
  // On a false return, the rows read before the bad one stay in `out`; the caller flags the side
  // as unreadable rather than using them.
  out.clear();
  od::json_type type = take(v.type());
  if (type == od::json_type::null) return true;
  if (type != od::json_type::array) return false;
  for (auto row_result : take(v.get_array())) {
    od::value row = take(std::move(row_result));
    if (take(row.type()) != od::json_type::array) return false;
    double cells[2];
    // `n` stops at 2, so `cells` is never overrun; a row such as ["1.0"] leaves n at 1 and is
    // refused.
    size_t n = 0;
    for (auto cell_result : take(row.get_array())) {
      od::value cell = take(std::move(cell_result));
      bool fatal = false;
      if (const char* fault = read_decimal(cell, cells[n], fatal)) {
        if (fatal) fail(fault);
        return false;
      }
      if (++n == 2) break;  // further cells are not read
    }
    if (n < 2 || !std::isfinite(cells[0]) || !std::isfinite(cells[1])) return false;
    out.emplace_back(cells[0], cells[1]);
  }
  return true;
}

bool is_shutdown_notice(od::value& v) {
  std::string_view text;
  // True only for a string that is exactly "serverShutdown"; a non-string gives an error code, and
  // the test fails.
  return !v.get_string().get(text) && text == "serverShutdown";
}

StreamEvent event_of(std::string_view stream) {
  // The 1m test must come first: "btcusdt@kline_1m" would also match "@kline_", while
  // "btcusdt@kline_15m" falls through to chart_kline.
  if (stream.find("@kline_1m") != std::string_view::npos) return StreamEvent::kline_1m;
  if (stream.find("@kline_") != std::string_view::npos) return StreamEvent::chart_kline;
  if (stream.find("@ticker") != std::string_view::npos) return StreamEvent::ticker;
  if (stream.find("@depth") != std::string_view::npos) return StreamEvent::depth;
  return StreamEvent::ignored;
}

// Required fields met so far, one bit each.
struct Required {
  unsigned seen = 0;
  void mark(unsigned bit) { seen |= 1u << bit; }
  // True only when bits 0 to count-1 are all set and no others, e.g. count 3 needs seen == 7; with
  // count 0, nothing may be marked.
  bool all(unsigned count) const { return seen == (1u << count) - 1; }
};
}  // namespace

struct StreamMessageReader::Impl {
  // Documents point into this parser's buffers, so one `read` at a time per reader.
  od::parser parser;

  // What the "data" member held.
  struct Data {
    bool present = false;
    bool object = false;
    bool shutdown = false;
    Refusal refusal;
  };

  // The outer "s" and "k" are required, and inside "k" the seven members t, o, h, l, c, v and x
  // are too; "i" is optional and is taken from the stream name later when absent. Keys longer than
  // one character are skipped.
  void read_kline(std::string_view key, od::value& value, StreamKline& out, Required& req, Refusal& refusal) {
    if (key == "s") {
      read_text(value, out.symbol, refusal);
      req.mark(0);
    } else if (key == "k") {
      req.mark(1);
      od::object k;
      // A non-object "k" records only this refusal; the missing-field check below is not reached.
      if (auto e = value.get_object().get(k)) return refusal.note(e);
      Required fields;
      for (auto f : k) {
        od::field field = take(std::move(f));
        std::string_view name = take(field.unescaped_key());
        od::value v = field.value();
        if (name.size() != 1) continue;
        Candle& c = out.candle;
        switch (name[0]) {
          case 't': read_integer(v, c.time, refusal); fields.mark(0); break;
          case 'o': read_decimal(v, c.open, refusal); fields.mark(1); break;
          case 'h': read_decimal(v, c.high, refusal); fields.mark(2); break;
          case 'l': read_decimal(v, c.low, refusal); fields.mark(3); break;
          case 'c': read_decimal(v, c.close, refusal); fields.mark(4); break;
          case 'v': read_decimal(v, c.volume, refusal); fields.mark(5); break;
          case 'x':
            if (auto e = v.get_bool().get(out.closed)) refusal.note(e);
            fields.mark(6);
            break;
          case 'i': read_text(v, out.interval, refusal); break;
          default: break;
        }
      }
      if (!fields.all(7)) refusal.note("kline field missing");
    }
  }

  void read_ticker(std::string_view key, od::value& value, StreamTicker& out, Required& req, Refusal& refusal) {
    if (key == "s") {
      read_text(value, out.symbol, refusal);
      req.mark(0);
    } else if (key == "c") {
      read_decimal(value, out.last, refusal);
      req.mark(1);
    } else if (key == "P") {
      read_decimal(value, out.change, refusal);
      req.mark(2);
    }
  }

  // "U" and "E" are optional; an unreadable "E" becomes 0 without a refusal, since get_int64
  // returns a nonzero error code.
  void read_depth(std::string_view key, od::value& value, StreamDepth& out, Required& req, Refusal& refusal) {
    if (key == "s") {
      read_text(value, out.symbol, refusal);
      req.mark(0);
    } else if (key == "u") {
      read_integer(value, out.final_id, refusal);
      req.mark(1);
    } else if (key == "U") {
      read_integer(value, out.first_id, refusal);
    } else if (key == "E") {
      int64_t ms = 0;
      out.event_ms = value.get_int64().get(ms) ? 0 : ms;
    } else if (key == "b") {
      // A diff with an unreadable side is dropped whole, where it would apply.
      if (!read_levels(value, out.bids)) out.levels_readable = false;
      req.mark(2);
    } else if (key == "a") {
      if (!read_levels(value, out.asks)) out.levels_readable = false;
      req.mark(3);
    }
  }

  // Reads the "data" member for `event` (only its "e" when the event is not known).
  void read_data(od::value& value, StreamEvent event, StreamMessageReader& out, Data& data) {
    // Reset so that a second call after a rewind keeps no shutdown flag or refusal from the first.
    data = {};
    data.present = true;
    if (take(value.type()) != od::json_type::object) return;
    data.object = true;
    od::object object = take(value.get_object());
    Required req;
    // The reader's outputs persist between messages, so the optional members are cleared here: a
    // kline without "i" must not keep the last interval, and a depth without "U" reads as 0.
    switch (event) {
      case StreamEvent::kline_1m:
      case StreamEvent::chart_kline:
        out.kline.closed = false;
        out.kline.interval.clear();
        break;
      case StreamEvent::depth:
        out.depth.first_id = 0;
        out.depth.event_ms = 0;
        out.depth.levels_readable = true;
        out.depth.bids.clear();
        out.depth.asks.clear();
        break;
      default: break;
    }
    for (auto f : object) {
      od::field field = take(std::move(f));
      std::string_view key = take(field.unescaped_key());
      od::value v = field.value();
      // "e" is checked for every event, known or not, so a shutdown notice is caught whatever the
      // stream.
      if (key == "e") {
        data.shutdown = is_shutdown_notice(v);
        continue;
      }
      switch (event) {
        case StreamEvent::kline_1m:
        case StreamEvent::chart_kline: read_kline(key, v, out.kline, req, data.refusal); break;
        case StreamEvent::ticker: read_ticker(key, v, out.ticker, req, data.refusal); break;
        case StreamEvent::depth: read_depth(key, v, out.depth, req, data.refusal); break;
        default: break;
      }
    }
    // Required members per event: kline "s" and "k"; ticker "s", "c" and "P"; depth "s", "u", "b"
    // and "a".
    unsigned required = event == StreamEvent::kline_1m || event == StreamEvent::chart_kline ? 2
                        : event == StreamEvent::ticker                                        ? 3
                        : event == StreamEvent::depth                                         ? 4
                                                                                              : 0;
    if (!req.all(required)) data.refusal.note("field missing");
  }
};

StreamMessageReader::StreamMessageReader() : impl(std::make_unique<Impl>()) {}
StreamMessageReader::~StreamMessageReader() = default;

StreamEvent StreamMessageReader::read(std::string_view text) {
  simdjson::padded_string_view padded(text.data(), text.size(), text.size() + kStreamMessagePadding);
  od::document doc = take(impl->parser.iterate(padded));
  // An array or scalar document is ignored, not refused.
  if (take(doc.type()) != od::json_type::object) return StreamEvent::ignored;

  bool has_stream = false, stream_is_text = false, top_shutdown = false, data_before_stream = false;
  std::string_view stream;
  Impl::Data data;
  StreamEvent event = StreamEvent::ignored;
  for (auto f : take(doc.get_object())) {
    od::field field = take(std::move(f));
    std::string_view key = take(field.unescaped_key());
    od::value v = field.value();
    if (key == "stream") {
      has_stream = true;
      stream_is_text = !v.get_string().get(stream);
      event = stream_is_text ? event_of(stream) : StreamEvent::ignored;
    } else if (key == "data") {
      // Read as it comes when the stream's name is known (the exchange sends it first).
      if (has_stream)
        impl->read_data(v, event, *this, data);
      else
        data_before_stream = data.present = true;
    } else if (key == "e") {
      top_shutdown = is_shutdown_notice(v);
    }
  }
  // On-demand iteration walks forward only, and "data" seen before "stream" could not be read
  // without its event; the rewind lets it be read once the event is known.
  if (data_before_stream) {
    // Another order of members: read "data" again now that the stream is known.
    doc.rewind();
    for (auto f : take(doc.get_object())) {
      od::field field = take(std::move(f));
      if (take(field.unescaped_key()) != "data") continue;
      od::value v = field.value();
      impl->read_data(v, event, *this, data);
    }
  }

  // This check comes before the stream checks, so a notice without a stream name still returns
  // server_shutdown; an object "data" takes precedence over a top-level "e".
  if (data.object ? data.shutdown : top_shutdown) return StreamEvent::server_shutdown;
  // An unknown stream name returns before the data-shape check, so its non-object data is never an
  // error.
  if (!has_stream || !data.present) return StreamEvent::ignored;
  if (!stream_is_text) fail("stream name is not a string");
  if (event == StreamEvent::ignored) return event;
  if (!data.object) fail("data is not an object");
  if (data.refusal.first) fail(data.refusal.first);
  if ((event == StreamEvent::kline_1m || event == StreamEvent::chart_kline) && kline.interval.empty()) {
    constexpr std::string_view kKline = "@kline_";
    // For example, "btcusdt@kline_15m" gives "15m"; find cannot miss, since both kline events
    // require "@kline_" in the name.
    kline.interval.assign(stream.substr(stream.find(kKline) + kKline.size()));
  }
  return event;
}
