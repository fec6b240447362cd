// Runs the local exchange as a process: makes its certificates when asked, prints its port on
// the first line of standard output and serves until SIGINT or SIGTERM.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "shell/files.h"
#include "shell/platform.h"
#include "tools/exchange-sim/exchange_sim.h"
#include "tools/exchange-sim/test_certs.h"

namespace {

// Far beyond any clock a desktop keeps: a larger offset is a typing error.
constexpr int64_t kLongestOffsetMs = 24 * 3600 * 1000LL;

volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

void usage() {
  std::fprintf(stderr,
               "usage: exchange-sim --cert-dir DIR [--make-certs] [--port N] [--port-file PATH]\n"
               "                    [--api-key K] [--api-secret S] [--symbols N] [--seed N]\n"
               "                    [--kline-rate R] [--ticker-rate R] [--depth-rate R] [--flood]\n"
               "                    [--map-data DIR] [--clock-offset-ms N]\n"
               "  --cert-dir    folder of ca.pem, server.pem and server.key\n"
               "  --make-certs  make a fresh test CA and server certificate in that folder first\n"
               "  --port        port on 127.0.0.1 (0 or absent: a free one)\n"
               "  --port-file   also write the port into this file\n"
               "  --seed        of the synthetic market (same seed, same price history; default 0)\n"
               "  --map-data    folder of the Natural Earth GeoJSON files the map host serves\n"
               "  --clock-offset-ms  the server's clock runs N ms ahead of this machine's (negative:\n"
               "                behind); default 0\n"
               "  rates are messages per second per subscribed stream\n");
}

bool parse_double(const char* text, double& out) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= 0)) return false;
  out = v;
  return true;
}

bool parse_int(const char* text, int64_t& out) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ExchangeSimConfig config;
  std::string cert_dir, port_file;
  bool make_certs = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "[ExchangeSim] %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    double d = 0;
    int64_t n = 0;
    if (a == "--cert-dir") cert_dir = value();
    else if (a == "--make-certs") make_certs = true;
    else if (a == "--port-file") port_file = value();
    else if (a == "--api-key") config.api_key = value();
    else if (a == "--api-secret") config.api_secret = value();
    else if (a == "--flood") config.flood = true;
    else if (a == "--map-data") config.map_data_dir = value();
    else if (a == "--port" && parse_double(value(), d) && d < 65536) config.port = static_cast<uint16_t>(d);
    else if (a == "--symbols" && parse_double(value(), d) && d < 20000) config.symbol_count = static_cast<int>(d);
    else if (a == "--seed" && parse_double(value(), d) && d < 1e15) config.seed = static_cast<uint64_t>(d);
    else if (a == "--kline-rate" && parse_double(value(), d)) config.kline_rate = d;
    else if (a == "--ticker-rate" && parse_double(value(), d)) config.ticker_rate = d;
    else if (a == "--depth-rate" && parse_double(value(), d)) config.depth_rate = d;
    else if (a == "--clock-offset-ms" && parse_int(value(), n) && n > -kLongestOffsetMs && n < kLongestOffsetMs)
      config.clock_offset_ms = n;
    else {
      usage();
      return 2;
    }
  }
  if (cert_dir.empty()) {
    usage();
    return 2;
  }
  TestCerts certs = make_certs ? make_test_certs(cert_dir) : test_cert_paths(cert_dir);
  if (make_certs && !certs.ok) return 1;
  config.cert_file = certs.cert_file;
  config.key_file = certs.key_file;

  ExchangeSim sim(config);
  if (!sim.start()) return 1;
  std::printf("%u\n", sim.port());
  std::fflush(stdout);
  if (!port_file.empty() && !write_file_atomic(port_file, std::to_string(sim.port()) + "\n")) {
    std::fprintf(stderr, "[ExchangeSim] can't write %s\n", port_file.c_str());
    return 1;
  }
  std::fprintf(stderr, "[ExchangeSim] serving on %s (CA %s)\n", sim.host().c_str(), certs.ca_file.c_str());
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  while (!stop_requested) usleep(50 * 1000);
  sim.stop();
  return 0;
}
