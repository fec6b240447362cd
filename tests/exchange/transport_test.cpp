// Pooled TLS connections, time-outs, certificate checks and request signing against the local exchange.
#include <atomic>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "exchange/signing.h"
#include "tests/exchange/sim_fixture.h"
#include "tests/support/time_limits.h"

using namespace std::chrono_literals;

namespace {
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

class TransportTest : public SimTest {
 protected:
  // Replaces the key and secret while holding the account lock from test_lock_account, so a
  // signing call on another thread sees the pair only before or after the change.
  void set_keys(const std::string& key, const std::string& secret) {
    auto lock = client->test_lock_account();
    client->api_key = key;
    client->secret = secret;
  }
};

// The second call reuses the pooled connection. The client therefore counts one TLS handshake and
// the server one accepted socket.
TEST_F(TransportTest, TwoCallsShareOneHandshake) {
  EXPECT_FALSE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_FALSE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_EQ(handshakes(), 1u);
  EXPECT_EQ(sim->counters().accepts, 1u);
}

// The first sleep lets the server finish the reply before its idle connections are closed. The
// second lets the client see the close, so the next call must open a new connection, giving two
// handshakes.
TEST_F(TransportTest, IdleCloseByServerLeadsToAFreshConnection) {
  EXPECT_FALSE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  std::this_thread::sleep_for(50ms);  // the server turns to waiting for the next request
  sim->close_idle_connections();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_EQ(handshakes(), 2u);
}

// With times = 1 only the first klines reply closes its connection. The second call can't reuse
// it, so handshakes becomes 2.
TEST_F(TransportTest, CloseAfterReplyIsHonoured) {
  SimFault fault;
  fault.close_after_reply = true;
  fault.times = 1;
  sim->set_fault("/api/v3/klines", fault);
  EXPECT_FALSE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_FALSE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_EQ(handshakes(), 2u);
}

// Each reply is held 300 ms so the five calls overlap. The server must see at most four
// connections at once, which means the fifth call waits for one to be released, and still all five
// get an answer.
TEST_F(TransportTest, FiveConcurrentCallsRunOnFourConnections) {
  SimFault slow;
  slow.delay_ms = 300;
  sim->set_fault("/api/v3/klines", slow);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i)
    threads.emplace_back([&] {
      // answered is atomic because five threads increment it at once.
      if (!client->fetch_klines("ETHUSDT", "5m", 0, 0).empty()) ++answered;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, 5);
  EXPECT_EQ(sim->counters().max_connections, 4);
  EXPECT_EQ(handshakes(), 4u);
}

TEST_F(TransportTest, StatusHandlingPerCall) {
  SimFault refuse;
  refuse.status = 500;
  refuse.times = 1;

  // Klines and tickers mark the connection for reconnection.
  client->fetch_klines("BTCUSDT", "1h", 0, 0);  // warm the one connection used below
  sim->set_fault("/api/v3/klines", refuse);
  // The 500 gives an empty result and drops the connection. The following call succeeds on a new
  // one, so two handshakes in all.
  EXPECT_TRUE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_FALSE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_EQ(handshakes(), 2u);

  // Tickers follow the same rule as klines: one refused call, then a good one.
  sim->set_fault("/api/v3/ticker/24hr", refuse);
  EXPECT_TRUE(client->fetch_tickers().empty());
  EXPECT_FALSE(client->fetch_tickers().empty());

  // Exchange info: defaults, not cached, asked again next time.
  SimFault unknown;
  unknown.status = 400;
  unknown.times = 1;
  sim->set_fault("/api/v3/exchangeInfo", unknown);
  // On the 400 the fallback is 8 price decimals and a tick of 1e-8. It is not cached, so the next
  // call asks again (2 requests); the good reply is cached, and the count stays 2 after the third
  // call.
  SymbolInfo info = client->symbol_info("BTCUSDT");
  EXPECT_EQ(info.price_decimals, 8);
  EXPECT_DOUBLE_EQ(info.tick_size, 1e-8);
  client->symbol_info("BTCUSDT");
  EXPECT_EQ(sim->requests("/api/v3/exchangeInfo"), 2u);
  client->symbol_info("BTCUSDT");
  EXPECT_EQ(sim->requests("/api/v3/exchangeInfo"), 2u);  // cached after the good reply

  // Depth keeps the connection: refused depth calls make no new handshake.
  uint64_t settled = handshakes();
  SimFault depth_refused;
  depth_refused.status = 500;
  depth_refused.times = 4;
  sim->set_fault("/api/v3/depth", depth_refused);
  for (int i = 0; i < 4; ++i) client->load_depth_snapshot("BTCUSDT");
  for (int i = 0; i < 4; ++i) client->fetch_klines("BTCUSDT", "1h", 0, 0);
  EXPECT_EQ(handshakes(), settled);
  auto lock = client->test_lock_book();
  // Read under the book lock: no snapshot was accepted, so last_update_id is still 0.
  EXPECT_EQ(client->last_update_id, 0);
}

TEST_F(TransportTest, MalformedBodiesReturnConnectionsToThePool) {
  SimFault broken;
  broken.malformed_json = true;
  broken.times = 6;
  sim->set_fault("/api/v3/klines", broken);
  // If any of these calls kept its connection, fewer than four would remain and the acquire loop
  // below would not get all four.
  for (int i = 0; i < 6; ++i) client->fetch_klines("BTCUSDT", "1h", 0, 0);  // more calls than connections
  EXPECT_FALSE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  sim->set_fault("/api/v3/ticker/24hr", broken);
  client->tickers();
  // Each connection taken with acquire_connection is handed back with release_connection after the
  // check.
  std::vector<std::unique_ptr<RestConnection>> held;
  for (int i = 0; i < 4; ++i) held.push_back(client->acquire_connection());  // all four are back
  for (auto& c : held) client->release_connection(std::move(c));
}

TEST_F(TransportTest, NonFiniteNumbersAreRefused) {
  SimFault nan;
  nan.nan_numbers = true;
  sim->set_fault("/api/v3/klines", nan);
  sim->set_fault("/api/v3/ticker/24hr", nan);
  sim->set_fault("/api/v3/exchangeInfo", nan);
  // A non-finite number anywhere in the body empties the klines and tickers results. Symbol info
  // must still come back with finite tick and step sizes.
  EXPECT_TRUE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_TRUE(client->fetch_tickers().empty());
  SymbolInfo info = client->symbol_info("BTCUSDT");
  EXPECT_TRUE(std::isfinite(info.tick_size));
  EXPECT_TRUE(std::isfinite(info.step_size));
}

TEST_F(TransportTest, SilentServerEndsTheCallWithinItsTimeOut) {
  // slowed scales both the 400 ms time-out and the 2 s bound that the silent call must end within.
  client->rest_timeout = slowed(400ms);
  SimFault silent;
  silent.silence = true;
  sim->set_fault("/api/v3/klines", silent);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, slowed(2s));
  // Once the faults are cleared, four good calls in a row need the connection that stalled to be
  // replaced.
  sim->clear_faults();
  // The stalled connection is replaced on its next use.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
}

TEST_F(TransportTest, StalledHandshakeIsBounded) {
  make_client(false);  // no connection open yet
  client->rest_timeout = slowed(400ms);
  // The server now stalls every TLS handshake. The ticker call must give up within the bound, and
  // the stall is turned off before teardown.
  sim->set_stall_handshakes(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->fetch_tickers().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, slowed(2s));
  sim->set_stall_handshakes(false);
}

// Four calls stuck on a silent server hold every pooled connection: a fifth call gives up at its
// deadline instead of waiting for one of them to come back.
TEST_F(TransportTest, WaitForAPooledConnectionEndsAtTheDeadline) {
  client->rest_timeout = slowed(400ms);
  std::vector<std::unique_ptr<RestConnection>> held;
  // All four pooled connections are held here, so the fifth call has none to use.
  for (int i = 0; i < 4; ++i) held.push_back(client->acquire_connection());
  std::promise<std::vector<Candle>> fifth;
  std::future<std::vector<Candle>> result = fifth.get_future();
  std::thread call([&] { fifth.set_value(client->fetch_klines("BTCUSDT", "1h", 0, 0)); });
  const bool ended = result.wait_for(slowed(2s)) == std::future_status::ready;
  // Released before join, so a call still waiting for the pool can finish and join can't hang.
  for (auto& c : held) client->release_connection(std::move(c));
  call.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(result.get().empty());
  // No klines request reached the server, so the call ended while waiting for a connection, not at
  // the server.
  EXPECT_EQ(sim->requests("/api/v3/klines"), 0u);
}

TEST_F(TransportTest, UnsafeSymbolsNeverReachTheServer) {
  make_client(false);  // not even for the exchange's time
  // Counters start at zero so that only this test's requests are counted.
  sim->reset_counters();
  // Lowercase, a slash, an injected query, empty and a 26-letter name are each refused before any
  // request is sent.
  for (const char* bad : {"btcusdt", "BTC/USDT", "BTC&limit=1", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
    EXPECT_TRUE(client->fetch_klines(bad, "1h", 0, 0).empty()) << bad;
    client->symbol_info(bad);
    client->load_depth_snapshot(bad);
  }
  // The "2h" interval also returns empty without reaching the server, as the zero request count
  // shows.
  EXPECT_TRUE(client->fetch_klines("BTCUSDT", "2h", 0, 0).empty());
  EXPECT_EQ(sim->counters().requests.size(), 0u);
}

TEST(Signing, Rfc4231Vectors) {
  struct Case {
    std::string key, data, mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // Each case pairs a key and data with the expected HMAC-SHA256 in lowercase hex. The 131-byte
  // keys are longer than the 64-byte SHA-256 block, so they are hashed first.
  for (const auto& c : cases) EXPECT_EQ(hmac_sha256_hex(c.key, c.data), c.mac);
}

TEST_F(TransportTest, SignedRequestsCarryTimestampSignatureAndKey) {
  set_keys("vx-sim-key", "vx-sim-secret");
  HttpResponse res = client->signed_request("GET", "/api/v3/allOrders", "symbol=BTCUSDT&limit=500");
  EXPECT_EQ(res.status, 200);
  // With an empty query the target holds only the timestamp and the signature.
  res = client->signed_request("GET", "/api/v3/openOrders", "");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(sim->counters().signature_failures, 0u);

  // The exchange's time is read for the first signed request only.
  EXPECT_EQ(sim->requests("/api/v3/time"), 1u);
  std::vector<SimRequest> log;
  // Requests for the exchange's time are left out, leaving the two signed requests in order.
  for (const SimRequest& r : sim->request_log())
    if (r.path != "/api/v3/time") log.push_back(r);
  ASSERT_EQ(log.size(), 2u);
  std::smatch m;
  // Group 1 is everything that is signed (query plus timestamp), group 2 the timestamp and group 3
  // the signature. Group 3 must equal the HMAC of group 1 under the secret.
  std::regex with_query(R"(/api/v3/allOrders\?(symbol=BTCUSDT&limit=500&timestamp=(\d+))&signature=([0-9a-f]{64}))");
  ASSERT_TRUE(std::regex_match(log[0].target, m, with_query)) << log[0].target;
  EXPECT_EQ(m[3].str(), sim_hmac_sha256_hex("vx-sim-secret", m[1].str()));
  // Compared as doubles with a tolerance of 10000 ms against the local clock.
  EXPECT_NEAR(static_cast<double>(std::stoll(m[2].str())), static_cast<double>(now_ms()), 10000);
  EXPECT_EQ(log[0].api_key, "vx-sim-key");
  EXPECT_TRUE(std::regex_match(log[1].target, std::regex(R"(/api/v3/openOrders\?timestamp=\d+&signature=[0-9a-f]{64})")))
      << log[1].target;
  EXPECT_EQ(log[1].user_agent, "Boost.Beast/359");
}

TEST_F(TransportTest, ServerRefusesAWrongSecret) {
  set_keys("vx-sim-key", "not-the-secret");
  HttpResponse res = client->signed_request("GET", "/api/v3/account", "");
  // A wrong secret is refused, and the server counts exactly one signature failure.
  EXPECT_NE(res.status, 200);
  EXPECT_EQ(sim->counters().signature_failures, 1u);
  // The refused connection is rebuilt for the next signed call.
  set_keys("vx-sim-key", "vx-sim-secret");
  // With the right secret restored, the next signed call succeeds on a rebuilt connection.
  EXPECT_EQ(client->signed_request("GET", "/api/v3/account", "").status, 200);
  // Two of the signed connection, and one of the connection the exchange's time was read on.
  EXPECT_EQ(handshakes(), 3u);
  // The exchange's time is still read once across both signed calls.
  EXPECT_EQ(sim->requests("/api/v3/time"), 1u);
}

TEST_F(TransportTest, SignedRequestWithoutServerFailsCleanly) {
  sim->stop();
  HttpResponse res = client->signed_request("GET", "/api/v3/account", "");
  // With no server, the call reports status 0 and an empty body instead of throwing.
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(res.body.empty());
}

class CertificateTest : public SimTest {
 protected:
  // The steps run in this order: stop, restart with the given certificate, repoint the services,
  // then rebuild the client. The new client is therefore built against the restarted server.
  void restart_with(const std::string& cert, const std::string& key) {
    sim->stop();
    start_sim(cert, key);
    point_services_at(*sim);
    make_client();
  }
};

TEST_F(CertificateTest, UntrustedCertificateIsRefused) {
  restart_with(sim_certs().self_signed_cert_file, sim_certs().self_signed_key_file);
  // A self-signed certificate fails verification during the handshake, so the server logs no HTTP
  // request.
  EXPECT_TRUE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_EQ(sim->counters().requests.size(), 0u);
}

TEST_F(CertificateTest, CertificateForAnotherNameIsRefused) {
  restart_with(sim_certs().wrong_name_cert_file, sim_certs().wrong_name_key_file);
  // The certificate names another host, so the name check fails before any request.
  EXPECT_TRUE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_EQ(sim->counters().requests.size(), 0u);
}

TEST_F(CertificateTest, LocalhostNameIsVerified) {
  ServiceConfig config = service_config();
  // With the host given as "localhost" plus the port, the certificate must match that name for the
  // call to succeed.
  config.rest_host = "localhost:" + std::to_string(sim->port());
  set_service_config(config);
  make_client();
  EXPECT_FALSE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
}

TEST_F(CertificateTest, WithoutTheTestCaNothingIsTrusted) {
  ServiceConfig config = service_config();
  // Without the extra CA file the server's certificate chains to nothing trusted, so the call
  // returns empty.
  config.extra_ca_file.clear();
  set_service_config(config);
  make_client();
  EXPECT_TRUE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
}
