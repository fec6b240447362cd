// Stream messages per CPU-second, side by side with a Node.js client (bench/peers/stream_client.js,
// `ws` + JSON.parse) doing the same map and book updates. Both read the same flood from one local
// exchange (tickers and one-minute klines of 100 symbols, the chart symbol's 500-level depth
// diffs), one at a time, each pinned to the same core, interleaved; the medians of the rounds and
// their ratio are printed as a table row. bench/peers/run installs the Node client's packages and
// runs this; it is never part of the test run.
//
//   bench_stream_peers --node-script PATH [--rounds N] [--core K] [--warmup S] [--window S]
//   bench_stream_peers --client HOST:PORT CA_FILE CHART WATCH,LIST WARMUP_S WINDOW_S   (one run of ours)
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/flood_exchange.h"
#include "exchange/binance_client.h"
#include "shell/platform.h"
#include "shell/service_config.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// One measured run of our client in this process; prints the same JSON line as the Node client.
int run_client(char** argv) {
  std::string endpoint = argv[0], ca = argv[1], chart = argv[2];
  std::vector<std::string> watch = split(argv[3]);
  double warmup = std::atof(argv[4]), window = std::atof(argv[5]);

  char pattern[] = "/tmp/vx_stream_peer_XXXXXX";
  std::string dir = ::mkdtemp(pattern);
  set_exe_dir_override(dir + "/");
  ServiceConfig services;
  services.rest_host = endpoint;
  services.stream_host = endpoint;
  services.extra_ca_file = ca;
  set_service_config(services);

  auto client = std::make_unique<BinanceClient>();
  client->attach_prism(nullptr);
  client->set_chart_market({chart, "1m", watch});
  std::thread stream([&] { client->run(); });
  bool ok = wait_until([&] { return client->stream_connections >= 1; }, 10s);
  client->set_ob_active(true);
  ok = ok && wait_until([&] { return client->book_version() > 0; }, 10s);
  if (ok) {
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    uint64_t m0 = client->stream_messages;
    double cpu0 = process_cpu_seconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    nlohmann::json result = {
        {"messages", client->stream_messages - m0},
        {"cpu_seconds", process_cpu_seconds() - cpu0},
        {"wall_seconds", std::chrono::duration<double>(Clock::now() - t0).count()},
        {"book_levels", [&] {
           std::lock_guard lock(client->book_mutex);
           return client->bids.size() + client->asks.size();
         }()},
        {"tickers", client->ticker_quotes().size()},
    };
    std::printf("%s\n", result.dump().c_str());
  } else {
    std::fprintf(stderr, "our client did not connect\n");
  }
  client->stop();
  stream.join();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}

struct RunResult {
  bool ok = false;
  double per_cpu_second = 0;
  double per_second = 0;
  double cpu_share = 0;
};

RunResult run_child(const std::string& command) {
  RunResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  auto line = out.find('{');
  if (status != 0 || line == std::string::npos) {
    std::fprintf(stderr, "run failed: %s\n%s\n", command.c_str(), out.c_str());
    return r;
  }
  auto j = nlohmann::json::parse(out.substr(line), nullptr, false);
  if (j.is_discarded()) return r;
  double messages = j.value("messages", 0.0), cpu = j.value("cpu_seconds", 0.0), wall = j.value("wall_seconds", 0.0);
  if (messages <= 0 || cpu <= 0 || wall <= 0) return r;
  r.ok = true;
  r.per_cpu_second = messages / cpu;
  r.per_second = messages / wall;
  r.cpu_share = cpu / wall;
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string quote(const std::string& s) { return "'" + s + "'"; }
}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "--client") return run_client(argv + 2);

  std::string node_script;
  int rounds = 5;
  int core = static_cast<int>(std::thread::hardware_concurrency()) - 1;
  double warmup = 1, window = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--node-script") node_script = argv[i + 1];
    else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--core") core = std::atoi(argv[i + 1]);
    else if (a == "--warmup") warmup = std::atof(argv[i + 1]);
    else if (a == "--window") window = std::atof(argv[i + 1]);
  }
  if (node_script.empty() || core < 1) {
    std::fprintf(stderr, "usage: bench_stream_peers --node-script PATH [--rounds N] [--core K] [--warmup S] [--window S]\n"
                         "(bench/peers/run installs the Node client and runs this)\n");
    return 2;
  }

  // The local exchange and this harness keep off the core the clients are measured on.
  cpu_set_t others;
  CPU_ZERO(&others);
  for (int c = 0; c < static_cast<int>(std::thread::hardware_concurrency()); ++c)
    if (c != core) CPU_SET(c, &others);
  sched_setaffinity(0, sizeof others, &others);

  FloodExchange flood;
  if (!flood.start()) return 1;
  ExchangeSim& sim = flood.exchange();
  std::string watch;
  {
    BinanceClient lister;
    for (const auto& symbol : FloodExchange::watch_list(lister)) watch += (watch.empty() ? "" : ",") + symbol;
  }
  sim.set_flood(true);

  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string pin = "taskset -c " + std::to_string(core) + " ";
  std::string args = " " + quote(sim.host()) + " " + quote(flood.test_certs().ca_file) + " " + FloodExchange::kChart +
                     " " + quote(watch) + " " +
                     std::to_string(warmup) + " " + std::to_string(window);
  std::string ours = pin + quote(self) + " --client" + args;
  std::string node = pin + "node " + quote(node_script) + args;

  std::vector<double> ours_rate, node_rate, ours_wall, node_wall, ours_share, node_share;
  for (int round = 0; round < rounds; ++round) {
    // Interleaved, the first of each round alternating, so that a drift of the machine's load
    // falls on both.
    for (int k = 0; k < 2; ++k) {
      bool our_turn = (round + k) % 2 == 0;
      RunResult r = run_child(our_turn ? ours : node);
      if (!r.ok) return 1;
      (our_turn ? ours_rate : node_rate).push_back(r.per_cpu_second);
      (our_turn ? ours_wall : node_wall).push_back(r.per_second);
      (our_turn ? ours_share : node_share).push_back(r.cpu_share);
      std::fprintf(stderr, "round %d %-7s %9.0f messages per CPU-second (%7.0f per second, %3.0f%% of the core)\n",
                   round + 1, our_turn ? "Vexalon" : "Node.js", r.per_cpu_second, r.per_second, 100 * r.cpu_share);
    }
  }
  sim.set_flood(false);

  double a = median(ours_rate), b = median(node_rate);
  std::printf("medians of %d interleaved rounds, each client pinned to core %d\n", rounds, core);
  std::printf("Vexalon: %.0f messages per CPU-second (%.0f per second, %.0f%% of the core)\n", a, median(ours_wall),
              100 * median(ours_share));
  std::printf("Node.js: %.0f messages per CPU-second (%.0f per second, %.0f%% of the core)\n", b, median(node_wall),
              100 * median(node_share));
  std::printf("| stream messages per CPU-second (100 tickers + klines + 500-level depth) | %.0fk | "
              "Node.js client (ws + JSON.parse): %.0fk | %.2fx | >= 3x |\n",
              a / 1000, b / 1000, b > 0 ? a / b : 0);
  return 0;
}
