// The local exchange itself, seen through a plain TLS client: certificates, routes, signing,
// the combined stream and the fault knobs.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/support/wait_until.h"
#include "tools/exchange-sim/exchange_sim.h"
#include "tools/exchange-sim/test_certs.h"
#include "tests/support/time_limits.h"

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;

namespace {

// Every client loads its CA file from these certificates, and the fixture takes the certificate
// and key paths the simulator serves from them.
const TestCerts& certs() { return process_test_certs(); }

// The longest a connect, handshake or reply of the test clients may take: a bound for a broken
// exchange, not an expected time (a loaded machine under ThreadSanitizer needs seconds for the
// full ticker list, whose first request works out every symbol's last 24 hours).
constexpr std::chrono::seconds kIoLimit = slowed(std::chrono::seconds(30));

// Uses wall-clock time, not steady time, because candle open times and signed-request timestamps
// are epoch milliseconds.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Holds the status and the raw body. j() parses with exceptions off, so a malformed body becomes a
// discarded value instead of throwing; the fault test checks this with is_discarded().
struct Reply {
  int status = 0;
  std::string body;
  json j() const { return json::parse(body, nullptr, false); }
};

// One verified TLS connection to the simulator, kept alive across requests.
class Client {
 public:
  // Sets up verification in this order: the CA is loaded into the context, then the stream gets
  // its own verify mode, the SNI name and a host-name check against host_name. A certificate that
  // does not chain to the CA, or does not name host_name, makes the handshake throw out of the
  // constructor. The refusal test relies on that throw.
  explicit Client(uint16_t port, const std::string& host_name = "localhost")
      : ctx(ssl::context::tls_client), stream(ioc, ctx) {
    ctx.set_verify_mode(ssl::verify_peer);
    ctx.load_verify_file(certs().ca_file);
    // The stream was made before the context was set up: its verify mode is its own.
    stream.set_verify_mode(ssl::verify_peer);
    SSL_set_tlsext_host_name(stream.native_handle(), host_name.c_str());
    stream.set_verify_callback(ssl::host_name_verification(host_name));
    beast::get_lowest_layer(stream).expires_after(kIoLimit);
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream.handshake(ssl::stream_base::client);
  }

  // Chains the write and the read on the member io_context and runs it to completion. Either
  // callback's error lands in ec, and any failure, including the stream's time-out or a peer
  // close, is thrown as system_error. keep_alive lets successive calls reuse one connection and
  // one handshake.
  Reply get(const std::string& target, const std::string& api_key = "",
            std::chrono::milliseconds limit = kIoLimit) {
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "localhost");
    if (!api_key.empty()) req.set("X-MBX-APIKEY", api_key);
    req.keep_alive(true);
    // Asynchronous, so that the stream's time-out applies.
    beast::get_lowest_layer(stream).expires_after(limit);
    beast::error_code ec;
    http::response<http::string_body> res;
    http::async_write(stream, req, [&](beast::error_code e, size_t) {
      ec = e;
      if (!e) http::async_read(stream, buffer, res, [&](beast::error_code e2, size_t) { ec = e2; });
    });
    // The previous run() left the io_context stopped. Without restart() this run() would return at
    // once and the handlers would never execute.
    ioc.restart();
    ioc.run();
    if (ec) throw boost::system::system_error(ec);
    // The body is copied out before the next call reuses the stream and buffer.
    return Reply{static_cast<int>(res.result_int()), res.body()};
  }

  // Declared before ctx and stream so they are built first; the constructor hands both to the
  // stream.
  net::io_context ioc;
  ssl::context ctx;
  beast::ssl_stream<beast::tcp_stream> stream;
  // A member, not a local, so bytes read past one response stay available to the next read on the
  // same connection.
  beast::flat_buffer buffer;
};

// A WebSocket over verified TLS to one combined-stream target, always checked against the name
// "localhost". The constructor throws when the TLS handshake or the upgrade fails, so a refused
// upgrade shows up as an exception.
class Stream {
 public:
  Stream(uint16_t port, const std::string& target) : ctx(ssl::context::tls_client), ws(ioc, ctx) {
    ctx.set_verify_mode(ssl::verify_peer);
    ctx.load_verify_file(certs().ca_file);
    ws.next_layer().set_verify_mode(ssl::verify_peer);
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
    ws.next_layer().set_verify_callback(ssl::host_name_verification("localhost"));
    beast::get_lowest_layer(ws).expires_after(kIoLimit);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws.next_layer().handshake(ssl::stream_base::client);
    ws.handshake("localhost", target);
  }
  // The next message, or "" when none came within the time-out or the read failed (stretched
  // like every bound under a sanitizer: the messages come at a few a second).
  std::string read(int timeout_ms = 3000) {
    // The expiry bounds only this asynchronous read. Running out gives beast::error::timeout,
    // which read() reports as "" with error set.
    beast::get_lowest_layer(ws).expires_after(slowed(std::chrono::milliseconds(timeout_ms)));
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.async_read(buf, [&](beast::error_code e, size_t) { ec = e; });
    ioc.restart();
    ioc.run();
    // error keeps the last failure and is never cleared by a later successful read. Loops test it
    // to stop once the connection has failed.
    if (ec) {
      error = ec;
      return "";
    }
    return beast::buffers_to_string(buf.data());
  }
  net::io_context ioc;
  ssl::context ctx;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
  beast::error_code error;
};

// SetUp points the config at the good certificate. Tests change the config before calling
// started(), which builds a fresh simulator each time; assigning to sim destroys any previous one
// first. start() is only EXPECTed, so a failed start still lets the test continue and report.
class ExchangeSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certs().ok);
    config.cert_file = certs().cert_file;
    config.key_file = certs().key_file;
  }
  ExchangeSim& started() {
    sim = std::make_unique<ExchangeSim>(config);
    EXPECT_TRUE(sim->start());
    return *sim;
  }
  ExchangeSimConfig config;
  std::unique_ptr<ExchangeSim> sim;
};

// Appends the timestamp to the query, signs exactly that string, and puts the signature last. For
// example, path "/api/v3/account", an empty query and t=1000 give
// "/api/v3/account?timestamp=1000&signature=" followed by the hex HMAC of "timestamp=1000".
// Changing any byte of the query after signing therefore breaks the match.
std::string signed_target(const std::string& path, const std::string& query, const std::string& secret,
                          int64_t timestamp) {
  std::string q = query + (query.empty() ? "" : "&") + "timestamp=" + std::to_string(timestamp);
  return path + "?" + q + "&signature=" + sim_hmac_sha256_hex(secret, q);
}

}  // namespace

// Two requests on one kept-alive client and one on a second client must give exactly two accepts
// and two handshakes, so a handshake is reused rather than repeated. The inner scope closes the
// first client before the second opens, so at most two connections ever overlap.
TEST_F(ExchangeSimTest, TrustedChainByNameAndAddressReusesOneHandshake) {
  ExchangeSim& s = started();
  ASSERT_NE(s.port(), 0);
  {
    Client c(s.port(), "localhost");
    EXPECT_EQ(c.get("/api/v3/ping").status, 200);
    EXPECT_EQ(c.get("/api/v3/ping").status, 200);
  }
  Client by_address(s.port(), "127.0.0.1");
  EXPECT_EQ(by_address.get("/api/v3/ping").status, 200);
  SimCounters n = s.counters();
  EXPECT_EQ(n.tls_handshakes, 2u);
  EXPECT_EQ(n.accepts, 2u);
  EXPECT_EQ(s.requests("/api/v3/ping"), 3u);
  EXPECT_LE(n.max_connections, 2);
}

TEST_F(ExchangeSimTest, WrongNameAndSelfSignedCertificatesAreRefusedByAVerifyingClient) {
  // Starts a new simulator for each bad certificate. The verifying client fails during the
  // handshake, so its constructor throws and the server never counts a completed handshake.
  for (auto [cert, key] : {std::pair{certs().wrong_name_cert_file, certs().wrong_name_key_file},
                           std::pair{certs().self_signed_cert_file, certs().self_signed_key_file}}) {
    config.cert_file = cert;
    config.key_file = key;
    ExchangeSim& s = started();
    EXPECT_THROW(Client(s.port(), "localhost"), boost::system::system_error) << cert;
    EXPECT_EQ(s.counters().tls_handshakes, 0u) << cert;
  }
}

// Each case gives a query, the expected row count and the first and last open times. For example,
// startTime base+1 moves up to the next candle, so the first row is base+hour. endTime with limit
// 4 gives the last four candles ending at it, base+7h through base+10h. No limit defaults to 500
// rows, limit 5000 is capped at 1000 (ending at base+999h, one hour before the open candle), and a
// start in the future gives an empty array with status 200.
TEST_F(ExchangeSimTest, KlinesHonourStartEndAndLimitAndIncludeTheOpenCandle) {
  ExchangeSim& s = started();
  Client c(s.port());
  const int64_t hour = 3'600'000;
  int64_t now = now_ms();
  // Floor to the open time of the current hourly candle; now = 7,250,000 gives 7,200,000. base is
  // 1000 candles earlier, so every case below lies in the past or reaches the open candle.
  int64_t open_now = now / hour * hour;
  int64_t base = open_now - 1000 * hour;
  struct Case {
    std::string query;
    size_t count;
    int64_t first, last;
  };
  std::vector<Case> cases = {
      {"&startTime=" + std::to_string(base) + "&limit=3", 3, base, base + 2 * hour},
      {"&startTime=" + std::to_string(base + 1) + "&limit=2", 2, base + hour, base + 2 * hour},
      {"&startTime=" + std::to_string(base) + "&endTime=" + std::to_string(base + 10 * hour), 11, base, base + 10 * hour},
      {"&endTime=" + std::to_string(base + 10 * hour) + "&limit=4", 4, base + 7 * hour, base + 10 * hour},
      {"&startTime=" + std::to_string(base), 500, base, base + 499 * hour},
      {"&startTime=" + std::to_string(open_now - 2 * hour), 3, open_now - 2 * hour, open_now},
      {"&limit=5", 5, open_now - 4 * hour, open_now},
      {"&startTime=" + std::to_string(base) + "&limit=5000", 1000, base, base + 999 * hour},
      {"&startTime=" + std::to_string(open_now + 5 * hour), 0, 0, 0},
  };
  for (const auto& k : cases) {
    Reply r = c.get("/api/v3/klines?symbol=BTCUSDT&interval=1h" + k.query);
    ASSERT_EQ(r.status, 200) << k.query;
    json rows = r.j();
    ASSERT_EQ(rows.size(), k.count) << k.query;
    // An empty reply has no first or last row to compare.
    if (k.count == 0) continue;
    EXPECT_EQ(rows.front()[0].get<int64_t>(), k.first) << k.query;
    EXPECT_EQ(rows.back()[0].get<int64_t>(), k.last) << k.query;
    // Consecutive open times must differ by exactly one hour, so the range has no gaps or repeats.
    for (size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(rows[i][0].get<int64_t>() - rows[i - 1][0].get<int64_t>(), hour);
    for (const auto& row : rows) {
      double o = std::stod(row[1].get<std::string>()), h = std::stod(row[2].get<std::string>());
      double l = std::stod(row[3].get<std::string>()), cl = std::stod(row[4].get<std::string>());
      // Each candle must be consistent: the low is at or under both open and close, the high at or
      // over both, and every price is positive.
      ASSERT_TRUE(l <= std::min(o, cl) && h >= std::max(o, cl) && l > 0) << row.dump();
      // Field 6 is the close time, one millisecond before the next candle opens.
      ASSERT_EQ(row[6].get<int64_t>(), row[0].get<int64_t>() + hour - 1);
    }
  }
  // Closed candles are the same on every call.
  std::string q = "/api/v3/klines?symbol=ETHUSDT&interval=5m&startTime=" + std::to_string(base) + "&limit=50";
  // All 50 five-minute candles start 1000 hours back and are therefore closed, so two fetches must
  // return identical bytes.
  EXPECT_EQ(c.get(q).body, c.get(q).body);

  // Each bad request maps to status 400 and its own code: unknown symbol, unsupported interval,
  // missing symbol.
  for (auto [query, code] : {std::pair{"symbol=NOSUCHCOIN&interval=1h", -1121}, std::pair{"symbol=BTCUSDT&interval=7m", -1120},
                             std::pair{"interval=1h", -1102}}) {
    Reply r = c.get(std::string("/api/v3/klines?") + query);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.j()["code"], code) << query;
  }
  // Compares the exact bytes of the error body, including field order.
  EXPECT_EQ(c.get("/api/v3/klines?symbol=NOSUCHCOIN&interval=1h").body, R"({"code":-1121,"msg":"Invalid symbol."})");
}

// Indexes the symbol's filters by filterType, because the test does not rely on their order in the
// array.
TEST_F(ExchangeSimTest, ExchangeInfoTickersAndDepthSnapshot) {
  ExchangeSim& s = started();
  Client c(s.port());
  json info = c.get("/api/v3/exchangeInfo?symbol=BTCUSDT").j();
  ASSERT_EQ(info["symbols"].size(), 1u);
  std::map<std::string, json> filters;
  for (const auto& f : info["symbols"][0]["filters"]) filters[f["filterType"]] = f;
  EXPECT_EQ(filters["PRICE_FILTER"]["tickSize"], "0.01000000");
  EXPECT_EQ(filters["LOT_SIZE"]["stepSize"], "0.00001000");
  EXPECT_EQ(c.get("/api/v3/exchangeInfo?symbol=NOSUCHCOIN").status, 400);

  json tickers = c.get("/api/v3/ticker/24hr").j();
  // The full ticker list must be large and must include both USDT pairs and other quotes: the set
  // holds exactly those two labels.
  ASSERT_GE(tickers.size(), 3000u);
  std::set<std::string> quotes;
  for (const auto& t : tickers) {
    std::string sym = t["symbol"];
    quotes.insert(sym.ends_with("USDT") ? "USDT" : "other");
    ASSERT_GT(std::stod(t["lastPrice"].get<std::string>()), 0) << sym;
  }
  EXPECT_EQ(quotes.size(), 2u);

  // A pushed ticker replaces the generated values. The price is formatted with eight decimals and
  // the percent with three.
  s.push_ticker("SOLUSDT", 123.45, -2.5);
  json one = c.get("/api/v3/ticker/24hr?symbol=SOLUSDT").j();
  EXPECT_EQ(one["lastPrice"], "123.45000000");
  EXPECT_EQ(one["priceChangePercent"], "-2.500");

  // A 1000-level snapshot must have 1000 levels per side, an id matching the simulator's current
  // book id, and a first bid below the first ask.
  json book = c.get("/api/v3/depth?symbol=BTCUSDT&limit=1000").j();
  EXPECT_EQ(book["bids"].size(), 1000u);
  EXPECT_EQ(book["asks"].size(), 1000u);
  EXPECT_EQ(book["lastUpdateId"].get<int64_t>(), s.book_update_id("BTCUSDT"));
  EXPECT_LT(std::stod(book["bids"][0][0].get<std::string>()), std::stod(book["asks"][0][0].get<std::string>()));
}

TEST_F(ExchangeSimTest, SignedRoutesCheckKeySignatureAndTimestamp) {
  // RFC 4231, test case 2.
  EXPECT_EQ(sim_hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  // Requests must carry this key in the header and be signed with this secret to pass.
  config.api_key = "key-1";
  config.api_secret = "secret-1";
  ExchangeSim& s = started();
  // Balances are listed with free and locked amounts; index 1 in the reply is the USDT row with 20
  // locked.
  s.set_balances({{"BTC", "0.50000000", "0.00000000"}, {"USDT", "100.00000000", "20.00000000"}});
  // Only order 7 is NEW, so openOrders returns it alone. allOrders for BTCUSDT returns 7 and 8,
  // with 8 second and FILLED.
  s.set_orders({{.order_id = 7, .symbol = "BTCUSDT", .status = "NEW", .time = 1000},
                {.order_id = 8, .symbol = "BTCUSDT", .status = "FILLED", .time = 2000},
                {.order_id = 9, .symbol = "ETHUSDT", .status = "EXPIRED", .time = 3000}});
  Client c(s.port());
  int64_t t = now_ms();

  Reply account = c.get(signed_target("/api/v3/account", "", "secret-1", t), "key-1");
  ASSERT_EQ(account.status, 200) << account.body;
  EXPECT_EQ(account.j()["balances"][1]["locked"], "20.00000000");
  json open = c.get(signed_target("/api/v3/openOrders", "", "secret-1", t), "key-1").j();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["orderId"], 7);
  json all = c.get(signed_target("/api/v3/allOrders", "symbol=BTCUSDT&limit=500", "secret-1", t), "key-1").j();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["status"], "FILLED");

  struct Refusal {
    const char* name;
    std::string target, key;
    int status, code;
  };
  std::string good = signed_target("/api/v3/account", "", "secret-1", t);
  std::string tampered = signed_target("/api/v3/allOrders", "symbol=BTCUSDT", "secret-1", t);
  // Swaps the symbol after signing, so the signature no longer matches the query it arrives with.
  tampered.replace(tampered.find("BTCUSDT"), 7, "ETHUSDT");
  // Each refusal has its own status and code. Key problems give 401, and signature, parameter and
  // time problems give 400. A timestamp 60 seconds old is refused as stale. An upper-case hex
  // signature is refused, so only lower-case hex matches.
  for (const auto& r : std::vector<Refusal>{
           {"wrong secret", signed_target("/api/v3/account", "", "secret-2", t), "key-1", 400, -1022},
           {"query changed after signing", tampered, "key-1", 400, -1022},
           {"no signature", "/api/v3/account?timestamp=" + std::to_string(t), "key-1", 400, -1102},
           {"no key header", good, "", 401, -2014},
           {"wrong key", good, "key-2", 401, -2015},
           {"stale timestamp", signed_target("/api/v3/account", "", "secret-1", t - 60000), "key-1", 400, -1021},
           {"upper-case signature", good.substr(0, good.size() - 64) + "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843", "key-1", 400, -1022},
       }) {
    Reply reply = c.get(r.target, r.key);
    EXPECT_EQ(reply.status, r.status) << r.name;
    EXPECT_EQ(reply.j()["code"], r.code) << r.name << " " << reply.body;
    EXPECT_TRUE(reply.j()["msg"].is_string()) << r.name;
  }
  // The count equals the seven refusals, so every kind in the table is counted, the key errors
  // included. The three accepted requests add nothing.
  EXPECT_EQ(s.counters().signature_failures, 7u);
}

TEST_F(ExchangeSimTest, CombinedStreamDeliversEachTypeWithIncreasingDepthIds) {
  // Raises all three generation rates so every stream type shows up within the 200 reads.
  config.kline_rate = 20;
  config.ticker_rate = 20;
  config.depth_rate = 20;
  ExchangeSim& s = started();
  Stream st(s.port(), "/stream?streams=btcusdt@kline_1m/btcusdt@kline_15m/ethusdt@ticker/btcusdt@depth@100ms");
  std::set<std::string> seen;
  int64_t last_u = 0;
  for (int i = 0; i < 200 && seen.size() < 4; ++i) {
    std::string text = st.read();
    ASSERT_FALSE(text.empty()) << st.error.message();
    json m = json::parse(text);
    std::string stream = m["stream"];
    const json& d = m["data"];
    seen.insert(stream);
    if (stream == "btcusdt@kline_1m" || stream == "btcusdt@kline_15m") {
      EXPECT_EQ(d["s"], "BTCUSDT");
      EXPECT_TRUE(d["k"]["t"].is_number_integer());
      EXPECT_TRUE(d["k"]["x"].is_boolean());
      EXPECT_TRUE(d["k"]["c"].is_string());
      // The interval inside the payload must equal the part of the stream name after the
      // underscore: "btcusdt@kline_15m" gives "15m".
      EXPECT_EQ(d["k"]["i"], stream.substr(stream.find('_') + 1));
    } else if (stream == "ethusdt@ticker") {
      EXPECT_EQ(d["s"], "ETHUSDT");
      EXPECT_TRUE(d["c"].is_string() && d["P"].is_string());
    } else {
      ASSERT_EQ(stream, "btcusdt@depth@100ms");
      EXPECT_EQ(d["s"], "BTCUSDT");
      // The first diff has no predecessor. After it, each diff's U must be the previous u plus
      // one, so the ids are unbroken.
      if (last_u) {
        EXPECT_EQ(d["U"].get<int64_t>(), last_u + 1);
      }
      EXPECT_GE(d["u"].get<int64_t>(), d["U"].get<int64_t>());
      last_u = d["u"];
    }
  }
  EXPECT_EQ(seen.size(), 4u);
  // One connection with one combined target is recorded as one stream target.
  EXPECT_EQ(s.stream_targets().size(), 1u);

  // A pushed price goes out at once and pins the symbol.
  s.set_rates(0, 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  s.push_ticker("ETHUSDT", 2500.5);
  // Opens at 900,000 ms, a 15-minute boundary, and is marked closed. The reader must see exactly
  // that open time with x true.
  s.push_kline("BTCUSDT", "15m", Candle{900'000, 1, 2, 0.5, 1.5, 10}, true);
  bool ticker = false, kline = false;
  for (int i = 0; i < 50 && !(ticker && kline); ++i) {
    json m = json::parse(st.read());
    if (m["stream"] == "ethusdt@ticker" && m["data"]["c"] == "2500.50000000") ticker = true;
    if (m["stream"] == "btcusdt@kline_15m" && m["data"]["k"]["t"] == 900'000 && m["data"]["k"]["x"] == true) kline = true;
  }
  EXPECT_TRUE(ticker);
  EXPECT_TRUE(kline);
}

// Quiet books: a halted pair sends no diffs at all, another none until someone took its snapshot,
// while the rest of the market moves; pushed diffs still go out.
TEST_F(ExchangeSimTest, QuietBooksSendNoDiffsOrNoneUntilASnapshot) {
  // Only depth diffs are generated, so every message read belongs to one of the three books.
  config.kline_rate = 0;
  config.ticker_rate = 0;
  config.depth_rate = 20;
  ExchangeSim& s = started();
  // BTCUSDT generates no diffs at all. ETHUSDT generates none until its snapshot has been
  // requested.
  s.set_depth_flow("BTCUSDT", SimDepthFlow::none);
  s.set_depth_flow("ETHUSDT", SimDepthFlow::after_snapshot);
  Stream st(s.port(), "/stream?streams=btcusdt@depth@100ms/ethusdt@depth@100ms/solusdt@depth@100ms");
  auto read_diffs = [&](int count) {
    std::map<std::string, std::vector<json>> diffs;
    for (int i = 0; i < count; ++i) {
      std::string text = st.read();
      // An empty read means the time-out ran out or the connection failed; stop collecting there.
      if (text.empty()) break;
      json m = json::parse(text);
      diffs[m["data"]["s"]].push_back(m["data"]);
    }
    return diffs;
  };
  auto before = read_diffs(15);
  // All 15 diffs must come from SOLUSDT, the only book still moving.
  EXPECT_EQ(before["SOLUSDT"].size(), 15u);
  EXPECT_TRUE(before["BTCUSDT"].empty());
  EXPECT_TRUE(before["ETHUSDT"].empty());

  Client c(s.port());
  // Requesting the snapshot releases ETHUSDT. Its first diff must start at the snapshot's
  // lastUpdateId plus one, so a reader can continue from it with no gap.
  json book = c.get("/api/v3/depth?symbol=ETHUSDT&limit=100").j();
  ASSERT_TRUE(book.contains("lastUpdateId"));
  // A pushed diff still goes out on a silent book. It must be the only BTCUSDT diff, with its
  // price in eight decimals.
  s.push_depth("BTCUSDT", {{1.0, 1.0}}, {});
  auto after = read_diffs(40);
  ASSERT_FALSE(after["ETHUSDT"].empty());
  EXPECT_EQ(after["ETHUSDT"].front()["U"].get<int64_t>(), book["lastUpdateId"].get<int64_t>() + 1);
  ASSERT_EQ(after["BTCUSDT"].size(), 1u);
  EXPECT_EQ(after["BTCUSDT"].front()["b"][0][0], "1.00000000");
}

TEST_F(ExchangeSimTest, PriceSentDuringTheStreamHandshakeIsDelivered) {
  // Nothing is generated, so the only message the reader can get is the pushed ticker.
  config.kline_rate = 0;
  config.ticker_rate = 0;
  config.depth_rate = 0;
  ExchangeSim& s = started();
  // The session is listed as soon as the upgrade request is read; a price pushed at that
  // moment, before the handshake's reply is out, must still reach the reader.
  for (int round = 0; round < 20; ++round) {
    std::unique_ptr<Stream> st;
    // The constructor blocks through the handshake on its own thread. join() makes st visible to
    // this thread before it is used.
    std::thread opener([&] { st = std::make_unique<Stream>(s.port(), "/stream?streams=btcusdt@ticker"); });
    const auto limit = std::chrono::steady_clock::now() + slowed(std::chrono::seconds(5));
    while (s.stream_connections() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    s.push_ticker("BTCUSDT", 100 + round);
    opener.join();
    ASSERT_TRUE(st);
    const std::string text = st->read();
    ASSERT_FALSE(text.empty()) << "round " << round << ": " << st->error.message();
    EXPECT_EQ(json::parse(text)["data"]["s"], "BTCUSDT");
    st.reset();
    // Waits for the closed session to leave the list. Without this, the next round's wait could
    // see this session and push too early.
    while (s.stream_connections() > 0 && std::chrono::steady_clock::now() < limit + slowed(std::chrono::seconds(5)))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(ExchangeSimTest, FaultKnobs) {
  ExchangeSim& s = started();
  const std::string klines = "/api/v3/klines?symbol=BTCUSDT&interval=1m&limit=2";
  {
    Client c(s.port());
    // times = 1 applies the fault to one request only, so the next request is served normally.
    s.set_fault("/api/v3/klines", {.status = 503, .times = 1});
    EXPECT_EQ(c.get(klines).status, 503);
    EXPECT_EQ(c.get(klines).status, 200);

    s.set_fault("/api/v3/klines", {.malformed_json = true, .times = 1});
    EXPECT_TRUE(c.get(klines).j().is_discarded());
    s.set_fault("/api/v3/klines", {.nan_numbers = true, .times = 1});
    EXPECT_EQ(c.get(klines).j()[0][1], "NaN");

    // An empty route applies the fault to any request, here the ping.
    s.set_fault("", {.delay_ms = 300, .times = 1});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.get("/api/v3/ping").status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

    // The reply still arrives, then the server closes the kept-alive connection, so the next
    // request on it throws.
    s.set_fault("/api/v3/ping", {.close_after_reply = true, .times = 1});
    EXPECT_EQ(c.get("/api/v3/ping").status, 200);
    EXPECT_ANY_THROW(c.get("/api/v3/ping"));
  }
  {
    Client c(s.port());
    s.set_fault("/api/v3/ping", {.drop_mid_message = true, .times = 1});
    EXPECT_ANY_THROW(c.get("/api/v3/ping"));
  }
  {
    Client c(s.port());
    s.set_fault("/api/v3/ping", {.silence = true, .times = 1});
    // No reply comes: the client gives up at its own time-out, not on a closed connection. (The
    // default limit is a bound for slow replies, stretched under a sanitizer: waiting it out
    // here would only make the test slow.)
    try {
      c.get("/api/v3/ping", "", std::chrono::seconds(2));
      ADD_FAILURE() << "a silent server replied";
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), beast::error::timeout) << e.what();
    }
  }
  {
    Client c(s.port());
    // The reply is withheld until release_held(). The request runs on a thread because get()
    // blocks until then.
    s.set_fault("/api/v3/ping", {.hold = true, .times = 1});
    std::atomic<int> status{0};
    std::thread held([&] {
      try {
        status = c.get("/api/v3/ping").status;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
    // Once the server holds the reply, the status must still be 0: the reply does not go out by
    // itself.
    EXPECT_TRUE(wait_until([&] { return s.held_replies() == 1; }));
    EXPECT_EQ(status, 0) << "a held reply went out by itself";
    s.release_held();
    held.join();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(s.held_replies(), 0);
  }
  {
    Client c(s.port());
    EXPECT_EQ(c.get("/api/v3/ping").status, 200);
    // Closes the kept-alive connection from the server side, so the next request on it throws.
    s.close_idle_connections();
    EXPECT_ANY_THROW(c.get("/api/v3/ping"));
  }
  // The stream: a silent server writes nothing; a drop ends the connection.
  s.set_rates(0, 50, 0);
  {
    Stream st(s.port(), "/stream?streams=btcusdt@ticker");
    EXPECT_FALSE(st.read().empty());
    s.set_fault("stream", {.silence = true});
    // A write under way when the fault came is counted once it completes: time for a loaded
    // machine to complete it.
    std::this_thread::sleep_for(slowed(std::chrono::milliseconds(300)));
    // From here the message count must stay put while the stream is silenced.
    uint64_t written = s.counters().stream_messages;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(s.counters().stream_messages, written);
  }
  s.clear_faults();
  // The stream's writes take its fault too: the closed connection is gone before the next is set.
  ASSERT_TRUE(wait_until([&] { return s.stream_connections() == 0; }));
  // A refused upgrade, like an accepted one, is answered after the upgrade delay.
  s.set_fault("stream", {.status = 429, .retry_after_s = 1, .upgrade_delay_ms = 300, .times = 1});
  auto refused_at = std::chrono::steady_clock::now();
  // The refused upgrade makes the constructor throw, and not before the 300 ms delay.
  EXPECT_ANY_THROW(Stream(s.port(), "/stream?streams=btcusdt@ticker"));
  EXPECT_GE(std::chrono::steady_clock::now() - refused_at, std::chrono::milliseconds(300));
  Stream st(s.port(), "/stream?streams=btcusdt@ticker");
  EXPECT_FALSE(st.read().empty());
  s.drop_stream_connections();
  // Messages already on the way may still arrive, so read until a failure shows. The error must
  // not be a time-out: the connection ended instead of going quiet.
  for (int i = 0; i < 100 && !st.error; ++i) st.read(1000);
  EXPECT_NE(st.error, beast::error::timeout);
  EXPECT_TRUE(wait_until([&] { return s.stream_connections() == 0; }));
}

// Stops the simulator while an idle client, an open stream and a request the server never answers
// are all connected.
TEST_F(ExchangeSimTest, StopIsPromptWithOpenAndSilentConnections) {
  ExchangeSim& s = started();
  Client idle(s.port());
  Stream st(s.port(), "/stream?streams=btcusdt@ticker");
  s.set_fault("/api/v3/ping", {.silence = true});
  std::thread silent([&] {
    EXPECT_ANY_THROW({
      Client c(s.port());
      c.get("/api/v3/ping");
    });
  });
  // Ensures the silent request has reached the server before stop() is called, so stop() meets a
  // hanging request.
  EXPECT_TRUE(wait_until([&] { return s.requests("/api/v3/ping") > 0; }));  // the request hangs
  auto t0 = std::chrono::steady_clock::now();
  s.stop();
  // stop() must return within a second (stretched under a sanitizer). The hanging request then
  // fails on its thread, and no connection remains counted.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, slowed(std::chrono::seconds(1)));
  silent.join();
  EXPECT_EQ(s.counters().connections, 0);
}

// At the stream's own rates the last price, the open candle and the book come from the same
// instant: a reader keeping the book sees the last price between the best bid and the best ask,
// and the candle closing at it.
TEST_F(ExchangeSimTest, TickerCandleAndBookShowTheSameInstant) {
  ExchangeSim& s = started();  // one ticker and one candle a second, ten diffs
  Stream st(s.port(), "/stream?streams=btcusdt@ticker/btcusdt@kline_1m/btcusdt@depth@100ms");
  Client c(s.port());
  json snapshot = c.get("/api/v3/depth?symbol=BTCUSDT&limit=1000").j();
  // Orders bids from highest to lowest and asks from lowest to highest, so begin() on each map is
  // the best price.
  std::map<double, double, std::greater<>> bids;
  std::map<double, double> asks;
  auto number = [](const json& v) { return std::stod(v.get<std::string>()); };
  for (const auto& row : snapshot["bids"]) bids[number(row[0])] = number(row[1]);
  for (const auto& row : snapshot["asks"]) asks[number(row[0])] = number(row[1]);
  int64_t book_id = snapshot["lastUpdateId"];

  double last = 0, candle_close = 0;
  int64_t ticker_ms = -1, candle_ms = -1;
  // The last price must lie strictly between the best bid and the best ask of the book kept so
  // far.
  auto check = [&](const std::string& when) {
    ASSERT_FALSE(bids.empty());
    ASSERT_FALSE(asks.empty());
    EXPECT_LT(bids.begin()->first, last) << when;
    EXPECT_GT(asks.begin()->first, last) << when;
  };
  int tickers = 0;
  while (tickers < 5) {
    std::string text = st.read();
    ASSERT_FALSE(text.empty()) << st.error.message();
    json m = json::parse(text);
    const json& d = m["data"];
    int64_t event_ms = d["E"];
    if (m["stream"] == "btcusdt@ticker") {
      last = number(d["c"]);
      ticker_ms = event_ms;
      ++tickers;
      check("at the ticker of " + std::to_string(event_ms));
      // The candle must have arrived before the ticker with the same event time and must close at
      // the last price.
      EXPECT_EQ(candle_ms, event_ms) << "the candle comes with the ticker";
      EXPECT_EQ(candle_close, last) << "the candle of " << event_ms;
    } else if (m["stream"] == "btcusdt@kline_1m") {
      candle_close = number(d["k"]["c"]);
      candle_ms = event_ms;
    } else {
      // Diffs whose u is at or below the snapshot id are already in it and are skipped. The first
      // applied diff must start no later than id+1, so nothing is missed. For example, with a
      // snapshot of 100, U=95 u=100 is skipped, U=101 u=104 is applied, and book_id becomes 104.
      if (d["u"].get<int64_t>() <= book_id) continue;
      ASSERT_LE(d["U"].get<int64_t>(), book_id + 1);
      for (const auto& row : d["b"]) {
        // A zero quantity removes the level; any other quantity replaces it.
        if (number(row[1]) == 0) bids.erase(number(row[0]));
        else bids[number(row[0])] = number(row[1]);
      }
      for (const auto& row : d["a"]) {
        if (number(row[1]) == 0) asks.erase(number(row[0]));
        else asks[number(row[0])] = number(row[1]);
      }
      book_id = d["u"];
      // Until the next ticker, which comes with the first diff of the next second.
      if (ticker_ms >= 0 && event_ms / 1000 == ticker_ms / 1000) check("at the diff of " + std::to_string(event_ms));
    }
  }
}

TEST_F(ExchangeSimTest, FloodModeFeedsAsFastAsTheReaderReadsWithUnbrokenDepthIds) {
  config.flood = true;
  // Every depth diff must carry exactly 500 levels across bids and asks.
  config.depth_diff_levels = 500;
  ExchangeSim& s = started();
  Stream st(s.port(), "/stream?streams=btcusdt@kline_1m/btcusdt@ticker/ethusdt@ticker/btcusdt@depth@100ms");
  std::map<std::string, int> per_stream;
  int64_t last_u = 0;
  auto t0 = std::chrono::steady_clock::now();
  // Reads 4000 messages as fast as they come. Depth ids must stay unbroken under flood, and every
  // stream must get at least 900, so no stream starves the others.
  for (int i = 0; i < 4000; ++i) {
    std::string text = st.read();
    ASSERT_FALSE(text.empty()) << st.error.message();
    json m = json::parse(text);
    per_stream[m["stream"]]++;
    if (m["stream"] == "btcusdt@depth@100ms") {
      ASSERT_EQ(m["data"]["b"].size() + m["data"]["a"].size(), 500u);
      if (last_u) {
        ASSERT_EQ(m["data"]["U"].get<int64_t>(), last_u + 1);
      }
      last_u = m["data"]["u"];
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The rate is printed for information only and is not asserted.
  std::fprintf(stderr, "[ExchangeSimTest] flood: %.0f messages/s\n", 4000 / seconds);
  EXPECT_EQ(per_stream.size(), 4u);
  for (const auto& [stream, n] : per_stream) EXPECT_GE(n, 900) << stream;
}
