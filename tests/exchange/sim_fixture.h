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
#include "shell/platform.h"
#include "shell/service_config.h"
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
inline const TestCerts& sim_certs() {
  static TempFolder folder;
  static TestCerts certs = make_test_certs(folder.path() + "pki");
  return certs;
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class SimTest : public ::testing::Test {
 protected:
  // Quiet streams by default: tests push what they need.
  virtual ExchangeSimConfig sim_config() {
    ExchangeSimConfig c;
    c.symbol_count = 300;
    c.kline_rate = 0;
    c.ticker_rate = 0;
    c.depth_rate = 0;
    return c;
  }

  void SetUp() override {
    const TestCerts& certs = sim_certs();
    ASSERT_TRUE(certs.ok);
    start_sim(certs.cert_file, certs.key_file);
    ServiceConfig config;
    config.rest_host = sim->host();
    config.stream_host = sim->host();
    config.extra_ca_file = certs.ca_file;
    set_service_config(config);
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

  void make_client() {
    client = std::make_unique<BinanceClient>();
    client->attach_prism(nullptr);
    client->rest_timeout = std::chrono::milliseconds(3000);
    client->stream_connect_timeout = std::chrono::milliseconds(3000);
  }

  void TearDown() override {
    stop_stream();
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
  std::unique_ptr<BinanceClient> client;
  std::thread stream_thread;
};
