// A process killed with SIGKILL while it saves must leave every file readable and whole: each
// atomic writer's file holds the old or the new version, never part of one, and the run log holds
// whole records in order. A child saves every file in a loop and is killed at random points;
// after each kill the files are read with the program's own readers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "exchange/account_files.h"
#include "exchange/binance_client.h"
#include "prism/prism_config_store.h"
#include "prism/prism_store.h"
#include "shell/accounts.h"
#include "shell/app_state.h"
#include "shell/files.h"
#include "shell/platform.h"
#include "strategies/run_log.h"
#include "strategies/strategies_file.h"
#include "tests/fuzz/prism_config_values.h"
#include "tests/fuzz/seed_strategies.h"
#include "tests/support/data_dir.h"

namespace {

constexpr const char* kOwner = "paper";  // a test account: its strategy files stay plain
constexpr const char* kLogName = "LOGGER";

// ---- One version of every file, its size varying with the version ----

AppState state_of(int64_t v) {
  AppState s;
  s.selected_strategy = "v" + std::to_string(v);
  for (int64_t i = 0; i < v % 200; ++i) s.extra_rects.push_back({float(i), 2, 300, 400});
  return s;
}

std::vector<Account> accounts_of(int64_t v) {
  Account paper;
  paper.title = kOwner;
  paper.testnet = true;
  Account live;
  live.title = "live";
  live.api_key = "key-" + std::to_string(v);
  live.secret = std::string(static_cast<size_t>(v % 3000), 's');
  return {paper, live};
}

std::vector<Candle> candles_of(int64_t v, int64_t count) {
  std::vector<Candle> out;
  for (int64_t i = 0; i < count; ++i) out.push_back({v + i, 1.0 * v, 2.0, 0.5, 1.5, double(i)});
  return out;
}

void fill_prism_store(PrismStore& store, int64_t v) {
  store.merge("BTCUSDT", 5, candles_of(v, 50 + v % 550));
  store.merge("ETHUSDT", 60, candles_of(v, 600));
}

void fill_prism_config(PrismConfigStore& store, int64_t v) {
  store.set_engine_source([] { return nullptr; });
  store.globals().values[kMaxBars] = {double(v), true};
  for (int64_t i = 0; i < v % 40; ++i) store.asset("S" + std::to_string(i)).values[kKAtr] = {double(v), true};
}

SimulatedState simulated_of(int64_t v) {
  SimulatedState s;
  s.usdt = double(v);
  for (int64_t i = 0; i < v % 60; ++i) {
    Order o;
    o.order_id = i + 1;
    o.symbol = "BTCUSDT";
    o.side = "BUY";
    o.price = 100.0 + double(i);
    s.orders.push_back(o);
  }
  return s;
}

std::string strategies_of(int64_t v) {
  std::vector<AlgoWindow> windows;
  for (int64_t i = 0; i <= v % 6; ++i)
    for (AlgoWindow& w : sample_windows()) windows.push_back(std::move(w));
  windows[0].strategy_id = static_cast<uint64_t>(v);
  return strategies_document(windows, 100.0f, 1.0f);
}

// Log lines of a batch: "<version>:<index>:" and a padding whose length both give, some of
// them longer than a page.
std::string log_line(int64_t v, int64_t i) {
  const std::string head = std::to_string(v) + ":" + std::to_string(i) + ":";
  return head + std::string(static_cast<size_t>((v * 7 + i * 131) % 5000), 'p');
}

struct Paths {
  std::string prism, prism_config, simulated, candles;
};

Paths paths() {
  return {exe_dir() + "prism.bin", exe_dir() + "paper_prism_cfg.bin", account_file_path(kOwner, "_test.bin"),
          exe_dir() + "candles.bin"};
}

// A batch of log lines appended with one call; batch ids only grow.
void append_batch(int64_t batch) {
  std::vector<std::string> lines;
  for (int64_t i = 0; i < 1 + batch % 8; ++i) lines.push_back(log_line(batch, i));
  append_log_lines(kOwner, kLogName, lines);
}

// One round of saves, as the program makes them, with run-log appends between them (a strategy
// logs while the rest of the program saves).
void save_all(int64_t v) {
  const Paths p = paths();
  int64_t batch = v * 10;
  save_accounts_file(accounts_of(v));  // first: the log's owner is then a known test account
  append_batch(batch++);
  state_of(v).save();
  append_batch(batch++);
  PrismStore store;
  fill_prism_store(store, v);
  store.save(p.prism);
  append_batch(batch++);
  PrismConfigStore config;
  fill_prism_config(config, v);
  config.save(p.prism_config);
  append_batch(batch++);
  const SimulatedState sim = simulated_of(v);
  write_file_atomic(p.simulated, test_state_text(sim.usdt, sim.balances, sim.orders));
  append_batch(batch++);
  save_strategies_blob(kOwner, strategies_of(v));
  append_batch(batch++);
  write_candle_cache(p.candles, candles_of(v, 100 + v % 900));
  append_batch(batch++);
}

}  // namespace

namespace {

int64_t version_after(const std::string& text, const std::string& prefix) {
  if (text.rfind(prefix, 0) != 0) return -1;
  return std::atoll(text.c_str() + prefix.size());
}

// Reads every file with the program's own readers: each must hold one whole version.
void expect_whole_files() {
  const Paths p = paths();
  reset_accounts_cache();

  AppState state;
  ASSERT_TRUE(state.load()) << "app_state.txt";
  const int64_t state_v = version_after(state.selected_strategy, "v");
  EXPECT_EQ(state.to_text(1.0f), state_of(state_v).to_text(1.0f)) << "app_state.txt";

  const std::vector<Account> accounts = load_accounts_file();
  EXPECT_EQ(accounts_file_notice(), "");
  ASSERT_EQ(accounts.size(), 2u) << "data.bin";
  EXPECT_EQ(accounts, accounts_of(version_after(accounts[1].api_key, "key-"))) << "data.bin";

  PrismStore store;
  ASSERT_TRUE(store.load(p.prism)) << "prism.bin";
  {
    std::lock_guard lock(store.mutex());
    const PrismSeries* btc = store.find("BTCUSDT", 5);
    ASSERT_TRUE(btc && !btc->candles.empty()) << "prism.bin";
    PrismStore expected;
    fill_prism_store(expected, btc->candles[0].time);
    for (const auto& [symbol, tf] : {std::pair<const char*, int16_t>{"BTCUSDT", 5}, {"ETHUSDT", 60}}) {
      const PrismSeries* read = store.find(symbol, tf);
      const PrismSeries* want = expected.find(symbol, tf);
      ASSERT_TRUE(read) << "prism.bin " << symbol;
      EXPECT_EQ(read->last_time, want->last_time) << "prism.bin " << symbol;
      ASSERT_EQ(read->candles.size(), want->candles.size()) << "prism.bin " << symbol;
      EXPECT_EQ(0, std::memcmp(read->candles.data(), want->candles.data(), want->candles.size() * sizeof(Candle)));
    }
  }

  PrismConfigStore config;
  config.set_engine_source([] { return nullptr; });
  ASSERT_TRUE(config.load(p.prism_config)) << "_prism_cfg.bin";
  PrismConfigStore expected_config;
  fill_prism_config(expected_config, static_cast<int64_t>(config.globals().values[kMaxBars].value));
  EXPECT_EQ(prism_config_values(config), prism_config_values(expected_config)) << "_prism_cfg.bin";

  std::string text, error;
  SimulatedState sim;
  ASSERT_TRUE(read_file(p.simulated, text) && parse_test_state(text, sim, error)) << "_test.bin: " << error;
  const SimulatedState want_sim = simulated_of(static_cast<int64_t>(sim.usdt));
  EXPECT_EQ(text, test_state_text(want_sim.usdt, want_sim.balances, want_sim.orders)) << "_test.bin";

  const std::string blob = load_strategies_blob(kOwner);
  const auto doc = nlohmann::json::parse(blob, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << "strategies file";
  EXPECT_EQ(blob, strategies_of(doc["strategies"][0]["strategy_id"].get<int64_t>())) << "strategies file";

  std::vector<Candle> candles;
  read_candle_cache(p.candles, candles);
  ASSERT_FALSE(candles.empty()) << "candle cache";
  const std::vector<Candle> want_candles = candles_of(candles[0].time, 100 + candles[0].time % 900);
  ASSERT_EQ(candles.size(), want_candles.size()) << "candle cache";
  EXPECT_EQ(0, std::memcmp(candles.data(), want_candles.data(), candles.size() * sizeof(Candle)));

  // The run log: whole lines in the order they were appended; of a batch cut by the kill only
  // its first lines. The file then holds exactly those records.
  const std::vector<std::string> lines = read_log_lines(kOwner, kLogName);
  int64_t last_v = -1, next_i = 0;
  size_t bytes = 0;
  for (const std::string& line : lines) {
    const int64_t v = std::atoll(line.c_str());
    const int64_t i = std::atoll(line.c_str() + line.find(':') + 1);
    ASSERT_EQ(line, log_line(v, i)) << "run log";
    if (v != last_v) {
      ASSERT_GT(v, last_v) << "run log order";
      ASSERT_EQ(i, 0) << "run log: a batch starts with its first line";
    } else {
      ASSERT_EQ(i, next_i) << "run log: lines of a batch in order";
    }
    last_v = v;
    next_i = i + 1;
    bytes += 4 + line.size();
  }
  std::string log_bytes;
  read_file(log_file_path(kOwner, kLogName), log_bytes);
  EXPECT_EQ(log_bytes.size(), bytes) << "run log holds exactly its whole records";
  // A kill cuts only the end of an append: the reader trims it in place, never keeps a copy.
  const std::filesystem::path log_folder = std::filesystem::path(log_file_path(kOwner, kLogName)).parent_path();
  for (const auto& e : std::filesystem::directory_iterator(log_folder))
    EXPECT_EQ(e.path().filename().string().find(".bad-"), std::string::npos) << "run log copied aside: " << e.path();
  if (bytes > (4u << 20)) delete_log_file(kOwner, kLogName);  // keeps each check quick
}

class KillTest : public DataDirTest {};

TEST_F(KillTest, EveryFileStaysWholeThroughKills) {
  using Clock = std::chrono::steady_clock;
  save_all(0);
  const auto round_start = Clock::now();
  save_all(1);
  const auto round = std::max<int64_t>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - round_start).count());
  expect_whole_files();
  ASSERT_FALSE(HasFailure());

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> delay_us(0, 3 * round);
  std::printf("kill points: up to %lld us after the start, seed %u\n", static_cast<long long>(3 * round), seed);

  // Bounded in count and in time: a slow machine makes fewer kills, never a hung test.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int kills = 0;
  for (int64_t child = 1; child <= 150 && Clock::now() < deadline; ++child) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int64_t v = child * 100000;; ++v) save_all(v);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saving child ended by itself";
    ++kills;
    expect_whole_files();
    ASSERT_FALSE(HasFailure()) << "after kill " << kills << " (seed " << seed << ")";
  }
  std::printf("%d kills, every file whole\n", kills);
  EXPECT_GE(kills, 20);
}

}  // namespace
