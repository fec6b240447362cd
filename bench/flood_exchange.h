#pragma once
// The local exchange as the stream benchmarks run it: its own certificates in a temporary folder,
// 400 symbols, depth diffs of 500 levels, no timed pushes (the flood, switched on by the
// benchmark, feeds as fast as the reader reads), and the client's settings pointing at it. The
// chart symbol is BTCUSDT; the watch list is the first 100 other USDT symbols of the exchange's
// ticker list. Removes its folder when it goes.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "exchange/binance_client.h"
#include "shell/platform.h"
#include "shell/service_config.h"
#include "tools/exchange-sim/exchange_sim.h"
#include "tools/exchange-sim/test_certs.h"

class FloodExchange {
 public:
  static constexpr const char* kChart = "BTCUSDT";

  FloodExchange() {
    char pattern[] = "/tmp/vx_stream_bench_XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) dir = made;
  }
  ~FloodExchange() {
    if (sim) sim->stop();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  FloodExchange(const FloodExchange&) = delete;
  FloodExchange& operator=(const FloodExchange&) = delete;

  // Starts the exchange and points this process's client settings at it; false when it could not.
  bool start() {
    if (dir.empty()) return false;
    certs = make_test_certs(dir + "/pki");
    if (!certs.ok) return false;
    set_exe_dir_override(dir + "/");
    ExchangeSimConfig config;
    config.cert_file = certs.cert_file;
    config.key_file = certs.key_file;
    config.symbol_count = 400;
    config.depth_diff_levels = 500;
    config.flood = false;
    config.kline_rate = 0;
    config.ticker_rate = 0;
    config.depth_rate = 0;
    config.io_threads = 2;
    sim = std::make_unique<ExchangeSim>(config);
    if (!sim->start()) return false;
    if (!sim->known_symbol(kChart)) sim->add_symbol(kChart, 60000);
    ServiceConfig services;
    services.rest_host = sim->host();
    services.stream_host = sim->host();
    services.extra_ca_file = certs.ca_file;
    set_service_config(services);
    return true;
  }

  // The watch list, as the exchange's ticker list gives it to `client`.
  static std::vector<std::string> watch_list(BinanceClient& client) {
    std::vector<std::string> watch;
    for (const auto& t : client.tickers())
      if (t.symbol != kChart && watch.size() < 100) watch.push_back(t.symbol);
    return watch;
  }

  ExchangeSim& exchange() { return *sim; }
  const TestCerts& test_certs() const { return certs; }

 private:
  std::string dir;
  TestCerts certs;
  std::unique_ptr<ExchangeSim> sim;
};
