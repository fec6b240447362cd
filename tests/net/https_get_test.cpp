// HTTPS GET against a local TLS server on 127.0.0.1: replies, refusals and every way of ending.
#include <gtest/gtest.h>

#include <memory>

#include "net/https_get.h"
#include "net/tls_client.h"
#include "shell/service_config.h"
#include "tests/support/time_limits.h"
#include "tools/exchange-sim/exchange_sim.h"
#include "tools/exchange-sim/test_certs.h"

using namespace std::chrono_literals;

namespace {
class HttpsGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(process_test_certs().ok);
    ServiceConfig config;
    config.extra_ca_file = process_test_certs().ca_file;
    set_service_config(config);
  }

  std::unique_ptr<ExchangeSim> serve(const std::string& cert, const std::string& key) {
    ExchangeSimConfig c;
    c.cert_file = cert;
    c.key_file = key;
    c.symbol_count = 300;
    c.kline_rate = c.ticker_rate = c.depth_rate = 0;
    auto sim = std::make_unique<ExchangeSim>(c);
    EXPECT_TRUE(sim->start());
    return sim;
  }

  std::unique_ptr<ExchangeSim> serve() { return serve(process_test_certs().cert_file, process_test_certs().key_file); }
};
}  // namespace

TEST_F(HttpsGetTest, AnswersWithStatusAndBody) {
  auto sim = serve();
  for (const char* host : {"127.0.0.1", "localhost"}) {
    HttpsReply ok = https_get({host, sim->port()}, "/api/v3/time");
    ASSERT_TRUE(ok.ok) << host << ": " << ok.error;
    EXPECT_EQ(ok.status, 200);
    EXPECT_NE(ok.body.find("serverTime"), std::string::npos);
  }
  HttpsReply missing = https_get({"127.0.0.1", sim->port()}, "/no/such/file.geojson");
  ASSERT_TRUE(missing.ok) << missing.error;
  EXPECT_EQ(missing.status, 404);
}

TEST_F(HttpsGetTest, CertificateForAnotherHostIsRefused) {
  auto sim = serve(process_test_certs().wrong_name_cert_file, process_test_certs().wrong_name_key_file);
  HttpsReply r = https_get({"localhost", sim->port()}, "/api/v3/time");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("TLS handshake"), std::string::npos) << r.error;
  EXPECT_EQ(sim->requests("/api/v3/time"), 0u);
}

TEST_F(HttpsGetTest, SilentServerIsEndedByTheDeadline) {
  auto sim = serve();
  SimFault silent;
  silent.silence = true;
  sim->set_fault("/api/v3/time", silent);
  HttpsGetOptions options;
  // Long enough that the steps before the silent one (a name look-up on a thread of its own, the
  // connect) are surely done on a loaded machine: the error names the step that timed out.
  options.deadline = slowed(500ms);
  HttpsReply r = https_get({"127.0.0.1", sim->port()}, "/api/v3/time", options);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;

  // A server that never finishes its handshake ends the same way.
  sim->set_stall_handshakes(true);
  r = https_get({"127.0.0.1", sim->port()}, "/api/v3/time", options);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("TLS handshake timed out"), std::string::npos) << r.error;
}

TEST_F(HttpsGetTest, OversizedReplyIsRefused) {
  auto sim = serve();
  HttpsGetOptions options;
  options.max_body = 4 * 1024;
  HttpsReply r = https_get({"127.0.0.1", sim->port()}, "/api/v3/ticker/24hr", options);  // some 100 KB
  EXPECT_FALSE(r.ok) << r.status << " " << r.body.size();
  EXPECT_NE(r.error.find("larger than"), std::string::npos) << r.error;
  options.max_body = 32u << 20;
  EXPECT_TRUE(https_get({"127.0.0.1", sim->port()}, "/api/v3/ticker/24hr", options).ok);
}

TEST_F(HttpsGetTest, UnreachableHostAndStopGiveErrors) {
  auto sim = serve();
  uint16_t port = sim->port();
  SimFault silent;
  silent.silence = true;
  sim->set_fault("/api/v3/time", silent);
  std::atomic<bool> keep_going{false};
  HttpsGetOptions options;
  options.keep_going = &keep_going;
  HttpsReply stopped = https_get({"127.0.0.1", port}, "/api/v3/time", options);
  EXPECT_FALSE(stopped.ok);
  EXPECT_NE(stopped.error.find("stopped"), std::string::npos) << stopped.error;

  sim->stop();
  HttpsReply refused = https_get({"127.0.0.1", port}, "/api/v3/time");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("connect"), std::string::npos) << refused.error;
}

TEST_F(HttpsGetTest, ConnectionsShareOneContextUntilTheExtraCaChanges) {
  auto first = shared_tls_client_context();
  EXPECT_EQ(shared_tls_client_context(), first);
  ServiceConfig without_ca;
  set_service_config(without_ca);
  auto other = shared_tls_client_context();
  EXPECT_NE(other, first);
  // Without the test CA the local server is not trusted; with it again, it is.
  auto sim = serve();
  EXPECT_FALSE(https_get({"127.0.0.1", sim->port()}, "/api/v3/ping").ok);
  SetUp();
  EXPECT_NE(shared_tls_client_context(), other);
  EXPECT_TRUE(https_get({"127.0.0.1", sim->port()}, "/api/v3/ping").ok);
}
