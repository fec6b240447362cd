#pragma once
// A local exchange over real TLS on 127.0.0.1 and a client pointed at it, for one test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "exchange/binance_client.h"
#include "prism/prism_bridge.h"
#include "shell/platform.h"
#include "shell/service_config.h"
#include "tests/support/local_exchange.h"
#include "tests/support/wait_until.h"
#include "tools/exchange-sim/exchange_sim.h"
#include "tools/exchange-sim/test_certs.h"

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/vx_exchange_XXXXXX";
    path_ = ::mkdtemp(pattern);
    path_ += '/';
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Certificates are made once per test process.
inline const TestCerts& sim_certs() { return process_test_certs(); }

class SimTest : public ::testing::Test {
 protected:
  // Quiet streams by default: tests push what they need.
  virtual ExchangeSimConfig sim_config() {
    ExchangeSimConfig c = quiet_exchange_config();
    c.symbol_count = 300;
    return c;
  }

  void SetUp() override {
    const TestCerts& certs = sim_certs();
    ASSERT_TRUE(certs.ok);
    start_sim(certs.cert_file, certs.key_file);
    point_services_at(*sim);
    set_exe_dir_override(folder.path());
    make_client();
  }

  void start_sim(const std::string& cert, const std::string& key) {
    ExchangeSimConfig c = sim_config();
    c.cert_file = cert;
    c.key_file = key;
    sim = std::make_unique<ExchangeSim>(c);
    ASSERT_TRUE(sim->start());
    for (const char* s : {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT"})
      if (!sim->known_symbol(s)) sim->add_symbol(s, 100);
  }

  // A new client, with the exchange's time read first as start-up reads it (unless `read_clock`
  // is false): its calls then go by the exchange's clock and take no reading of their own.
  void make_client(bool read_clock = true) {
    client = std::make_unique<BinanceClient>();
    client->attach_prism(nullptr);
    // The client's own bounds, stretched like every bound of the tests under a sanitizer.
    client->rest_timeout = slowed(client->rest_timeout);
    client->stream_connect_timeout = slowed(client->stream_connect_timeout);
    if (read_clock) client->await_exchange_clock();
  }

  void TearDown() override {
    stop_stream();
    bridge.stop();  // its thread asks the client for candles: it ends before the client goes
    client.reset();
    if (sim) sim->stop();
    set_exe_dir_override("");
  }

  void start_stream() {
    stream_thread = std::thread([this] { client->run(); });
  }

  void stop_stream() {
    if (!stream_thread.joinable()) return;
    client->stop();
    stream_thread.join();
  }

  uint64_t handshakes() { return sim->counters().tls_handshakes; }

  TempFolder folder;
  std::unique_ptr<ExchangeSim> sim;
  // The signal engines' bridge a test may attach to the client: it outlives the client, whose
  // threads may still be back-filling into it.
  PrismBridge bridge;
  std::unique_ptr<BinanceClient> client;
  std::thread stream_thread;
};
