// The Market page fed by the real exchange client while the exchange never answers and the
// stored history is slow to load: the window keeps drawing (no frame waits for the network or the
// disk), shows what it has and what it waits for, and never draws one market's candles under
// another's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

#include "exchange/binance_client.h"
#include "prism/prism_bridge.h"
#include "prism/prism_store.h"
#include "shell/accounts.h"
#include "shell/app_state.h"
#include "shell/format.h"
#include "shell/page_block.h"
#include "shell/platform.h"
#include "tests/shell_ui/text_capture.h"
#include "tests/support/local_exchange.h"
#include "tests/support/time_limits.h"
#include "tests/support/ui_harness.h"
#include "tests/support/wait_until.h"
#include "tests/views/market_fakes.h"
#include "views/chart_view.h"
#include "views/market_client_binding.h"
#include "views/market_page.h"
#include "views/ui/market_page_view.h"
#include "views/ui/plot/plot.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t kQuarter = 900'000;
constexpr int64_t kEndMs = 1765700000000 / kQuarter * kQuarter;
// A frame that waited on a request would take the client's 10 s time-out. A frame takes a few
// milliseconds; the bound, a tenth of that time-out, leaves room for a loaded machine that keeps
// the UI thread off its cores for a while.
const auto kFrameBound = slowed(1000ms);

class MarketNoWait : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(exchange.ok());
    for (const char* s : {"BTCUSDT", "ETHUSDT"})
      if (!exchange->known_symbol(s)) exchange->add_symbol(s, 100);
    // Every REST request is read and never answered.
    SimFault silent;
    silent.silence = true;
    exchange->set_fault("", silent);

    dir = std::filesystem::temp_directory_path() /
          ("vx_market_nowait_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    set_exe_dir_override(dir.string() + "/");
    plot_ctx = create_plot_context();
    set_current_plot_context(plot_ctx);

    client = std::make_unique<BinanceClient>();
    // Its own time-out, stretched like every bound under a sanitizer: no request ends while a
    // test watches it hang.
    client->rest_timeout = slowed(client->rest_timeout);
    client->attach_prism(&bridge);
    client->set_chart_market({"BTCUSDT", "15m", {"BTCUSDT"}});
    feed = market_feed_for(*client);
    ui.frame({});  // the font atlas is built outside the timed frames
  }

  void TearDown() override {
    client.reset();  // ends its requests at once and waits for its threads
    destroy_plot_context(plot_ctx);
    reset_accounts_cache();  // a test's accounts stay with its folder
    set_exe_dir_override("");
    std::filesystem::remove_all(dir);
  }

  // The client's chart series as its history would leave it.
  void set_candles(const std::vector<Candle>& list) {
    auto lock = client->test_lock_candles();
    client->candles = list;
    ++client->update_counter;
  }

  // `count` quarter-hour candles whose newest opened at `end_ms`, and a book around the last one.
  void seed_market(int count, int64_t end_ms) {
    test::FakeMarket m;
    m.make_candles(count, kQuarter / 1000, end_ms);
    m.make_book(50, 0.5);
    set_candles(m.candles);
    auto lock = client->test_lock_book();
    client->bids = m.bids;
    client->asks = m.asks;
    client->last_update_id = 1;
    client->book_symbol = "BTCUSDT";
  }

  uint64_t requests(const char* path) { return exchange->requests(path); }

  LocalExchange exchange;
  std::filesystem::path dir;
  PlotContext* plot_ctx = nullptr;
  test::UiHarness ui{ImVec2(1600, 900)};
  PrismBridge bridge;  // outlives the client, which reads its store
  std::unique_ptr<BinanceClient> client;
  MarketFeed feed;
  MarketSwitch market_switch;
  AppState state;
  MarketPageState market_page;
  ChartView chart_view;
  OrderBookPanel order_book_panel;
  MarketIcons market_icons;
  MarketPageParts parts{market_page, chart_view, order_book_panel, market_icons};
  Clock::duration longest{};
  TextCapture shown;
  // One frame of the page, timed.
  test::UiHarness::Draw draw = shown.wrap([this] {
    const auto start = Clock::now();
    render_market_page(state, parts, feed, *client, market_switch);
    longest = std::max(longest, Clock::now() - start);
  });
};

TEST_F(MarketNoWait, SilentHostHoldsNoFrameForStepsFiltersOrOlderHistory) {
  seed_market(260, kEndMs);
  ui.frames(3, draw);
  EXPECT_FALSE(order_book_panel.shown_waiting) << "the book's rows are drawn";
  // The symbol's steps are not known yet: the default ones are drawn, not stored.
  EXPECT_DOUBLE_EQ(order_book_panel.grouping, 1e-8);
  EXPECT_FALSE(state.ob_grouping["BTCUSDT"] > 0) << "nothing is stored for the symbol yet";

  // Dragging the view to the oldest candle asks for older ones; the frames go on meanwhile.
  const ImRect plot = ui.find("PricePlot")->rect;
  ui.drag(plot.GetCenter(), ImVec2(plot.Max.x + 400, plot.GetCenter().y), draw, 8);
  ASSERT_TRUE(wait_until([&] {
    ui.frame(draw);
    return requests("/api/v3/klines") == 1;
  }));
  EXPECT_TRUE(shown.shows("Loading older candles...")) << shown.text();
  ui.frames(60, draw);  // a second of GUI time at the oldest candle
  EXPECT_EQ(requests("/api/v3/klines"), 1u) << "one request for older candles at a time";
  // The filters are asked for on a thread of their own, which a loaded machine may start late:
  // once the request has arrived, a second of frames asks for them no more.
  ASSERT_TRUE(wait_until([&] { return requests("/api/v3/exchangeInfo") >= 1; }));
  ui.frames(60, draw);
  EXPECT_EQ(requests("/api/v3/exchangeInfo"), 1u) << "the filters are asked for once, not every frame";
  EXPECT_TRUE(shown.shows("Loading older candles..."));
  EXPECT_LT(longest, kFrameBound);
}

// With the symbol's steps unknown the combo lists the default ones: a pick among them is shown
// this run but stored nowhere, neither in the grouping map nor in the saved account, as the
// default itself is not. Once the steps are known, the symbol gets its first real step (the pick
// is none of them) and a pick is stored as before.
TEST_F(MarketNoWait, AStepPickedWhileTheStepsAreUnknownIsShownButNotStored) {
  Account account;
  account.title = "paper";
  account.testnet = true;
  ASSERT_TRUE(save_accounts_file({account}));
  seed_market(260, kEndMs);
  ui.frames(3, draw);
  ASSERT_DOUBLE_EQ(order_book_panel.grouping, 1e-8) << "the default steps are listed";

  ASSERT_TRUE(ui.click("##obGrouping", draw));
  ui.frame(draw);  // the list sizes itself on its first frame
  ASSERT_TRUE(ui.click("0.000001", draw));
  ui.frames(2, draw);
  EXPECT_DOUBLE_EQ(order_book_panel.grouping, 1e-6) << "the pick is shown";
  EXPECT_TRUE(shown.shows("0.000001")) << shown.text();
  EXPECT_EQ(state.ob_grouping.count("BTCUSDT"), 0u) << "nothing is stored for the symbol";
  store_page_block_of(state, 0);  // what the periodic save writes
  reset_accounts_cache();
  ASSERT_EQ(load_accounts_file().size(), 1u);
  EXPECT_EQ(load_accounts_file()[0].ob_grouping.count("BTCUSDT"), 0u) << "nor in the saved account";

  // The filters answer: the symbol's steps become known.
  exchange->set_fault("/api/v3/exchangeInfo", SimFault{});
  const std::vector<double> steps = client->price_steps("BTCUSDT");
  ASSERT_TRUE(client->price_steps_if_known("BTCUSDT"));
  ASSERT_GT(steps.front(), 1e-6) << "the pick is none of the real steps";
  ui.frames(2, draw);
  EXPECT_DOUBLE_EQ(order_book_panel.grouping, steps.front()) << "the pick gives way to the first real step";
  EXPECT_DOUBLE_EQ(state.ob_grouping["BTCUSDT"], steps.front());

  ASSERT_TRUE(ui.click("##obGrouping", draw));
  ui.frame(draw);
  ASSERT_TRUE(ui.click(format_adaptive_number(steps[2]), draw));
  ui.frame(draw);
  EXPECT_DOUBLE_EQ(order_book_panel.grouping, steps[2]);
  EXPECT_DOUBLE_EQ(state.ob_grouping["BTCUSDT"], steps[2]) << "a pick among known steps is stored";
  store_page_block_of(state, 0);
  reset_accounts_cache();
  EXPECT_DOUBLE_EQ(load_accounts_file()[0].ob_grouping.at("BTCUSDT"), steps[2]);
}

// A step held while the steps are unknown belongs to the account it was picked under: after an
// account switch it is neither shown nor, once the steps are known, stored for the other account.
TEST_F(MarketNoWait, AStepHeldWhileTheStepsAreUnknownStaysWithTheAccountItWasPickedUnder) {
  Account paper;
  paper.title = "paper";
  paper.testnet = true;
  Account other = paper;
  other.title = "other";
  other.ob_grouping["BTCUSDT"] = 0.1;  // one of the symbol's real steps
  ASSERT_TRUE(save_accounts_file({paper, other}));
  state.active_account = 0;
  ASSERT_TRUE(apply_active_account_at_start(state, nullptr));
  int32_t last_account = state.active_account;
  // The frame loop: the account switch, then the page.
  const test::UiHarness::Draw frame = [&] {
    switch_account_if_changed(state, last_account, {});
    draw();
  };
  const auto pick = [&](const char* step) {
    ASSERT_TRUE(ui.click("##obGrouping", frame));
    ui.frame(frame);  // the list sizes itself on its first frame
    ASSERT_TRUE(ui.click(step, frame)) << step;
    ui.frames(2, frame);
  };
  seed_market(260, kEndMs);
  ui.frames(3, frame);

  pick("0.000001");
  ASSERT_DOUBLE_EQ(order_book_panel.grouping, 1e-6) << "held and shown under the account it was picked under";
  state.active_account = 1;
  ui.frames(2, frame);
  EXPECT_DOUBLE_EQ(order_book_panel.grouping, 0.01) << "the other account's own step, nearest among the defaults";
  EXPECT_FALSE(shown.shows("0.000001")) << shown.text();

  // A pick that is one of the real steps, held under the first account when the switch comes.
  state.active_account = 0;
  ui.frames(2, frame);
  pick("0.01");
  ASSERT_DOUBLE_EQ(order_book_panel.grouping, 0.01);
  state.active_account = 1;
  ui.frames(2, frame);
  exchange->set_fault("/api/v3/exchangeInfo", SimFault{});
  const std::vector<double> steps = client->price_steps("BTCUSDT");
  ASSERT_TRUE(client->price_steps_if_known("BTCUSDT"));
  ASSERT_DOUBLE_EQ(steps.front(), 0.01) << "the pick is one of the real steps";
  ui.frames(2, frame);
  EXPECT_DOUBLE_EQ(state.ob_grouping["BTCUSDT"], 0.1) << "the other account keeps its own step";
  EXPECT_DOUBLE_EQ(order_book_panel.grouping, 0.1);
  store_page_block_of(state, last_account);  // what the periodic save writes
  reset_accounts_cache();
  const std::vector<Account> saved = load_accounts_file();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].ob_grouping.count("BTCUSDT"), 0u) << "nothing stored for the first account";
  EXPECT_DOUBLE_EQ(saved[1].ob_grouping.at("BTCUSDT"), 0.1);
}

// Removing an account renumbers those listed after it, so a position in the list does not name
// an account for long: a step held under one account is not taken over by another that comes to
// stand where it stood, and stays with its own account when only its position moves. The Market
// page is not drawn meanwhile (the accounts are removed and switched on the Settings page).
TEST_F(MarketNoWait, AStepHeldWhileTheStepsAreUnknownFollowsItsAccountNotItsPlaceInTheList) {
  struct Case {
    const char* what;
    std::vector<std::string> titles;  // "a" and "b" have steps of their own stored, other than the pick
    int32_t picked_under;
    int32_t removed;
    int32_t switched_to;  // -1: no switch
    double step_after;    // the step shown and stored once the steps are known
  };
  const Case cases[] = {
      {"the account removed, the next one switched to at its place", {"a", "b"}, 0, 0, 0, 0.1},
      {"one listed before removed, the one now at the old place switched to", {"x", "a", "b"}, 1, 0, 1, 0.1},
      {"one listed before removed, no switch", {"x", "a"}, 1, 0, -1, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_accounts_cache();
    std::vector<Account> accounts;
    for (const std::string& title : c.titles) {
      Account account;
      account.title = title;
      account.testnet = true;
      if (title == "a") account.ob_grouping["BTCUSDT"] = 1;
      if (title == "b") account.ob_grouping["BTCUSDT"] = 0.1;
      accounts.push_back(account);
    }
    ASSERT_TRUE(save_accounts_file(accounts));
    // A new client, whose steps are unknown again: the exchange answers no request for them.
    SimFault silent;
    silent.silence = true;
    exchange->set_fault("/api/v3/exchangeInfo", silent);
    client.reset();
    client = std::make_unique<BinanceClient>();
    client->rest_timeout = slowed(client->rest_timeout);
    client->attach_prism(&bridge);
    client->set_chart_market({"BTCUSDT", "15m", {"BTCUSDT"}});
    feed = market_feed_for(*client);
    state = AppState{};
    market_page = MarketPageState{};
    state.active_account = c.picked_under;
    ASSERT_TRUE(apply_active_account_at_start(state, nullptr));
    int32_t last_account = state.active_account;
    const test::UiHarness::Draw settings_frame = [&] { switch_account_if_changed(state, last_account, {}); };
    const test::UiHarness::Draw frame = [&] {
      settings_frame();
      draw();
    };
    seed_market(260, kEndMs);
    ui.frames(3, frame);
    ASSERT_TRUE(ui.click("##obGrouping", frame));
    ui.frame(frame);  // the list sizes itself on its first frame
    ASSERT_TRUE(ui.click("0.01", frame));  // one of the real steps, held
    ui.frames(2, frame);
    ASSERT_DOUBLE_EQ(order_book_panel.grouping, 0.01);

    // REMOVE, as the Settings page and the frame loop do it; then SWITCH.
    accounts.erase(accounts.begin() + c.removed);
    ASSERT_TRUE(save_accounts_file(accounts));
    adjust_index_after_removal(state.active_account, c.removed);
    adjust_index_after_removal(last_account, c.removed);
    ui.frames(2, settings_frame);
    if (c.switched_to >= 0) state.active_account = c.switched_to;
    ui.frames(2, settings_frame);

    exchange->set_fault("/api/v3/exchangeInfo", SimFault{});
    ASSERT_FALSE(client->price_steps("BTCUSDT").empty());
    ASSERT_TRUE(client->price_steps_if_known("BTCUSDT"));
    ui.frames(2, frame);
    EXPECT_DOUBLE_EQ(order_book_panel.grouping, c.step_after);
    EXPECT_DOUBLE_EQ(state.ob_grouping["BTCUSDT"], c.step_after);
    store_page_block_of(state, last_account);  // what the periodic save writes
    reset_accounts_cache();
    const std::vector<Account> saved = load_accounts_file();
    ASSERT_TRUE(is_valid_account_index(last_account, saved.size()));
    EXPECT_EQ(saved[static_cast<size_t>(last_account)].title, c.switched_to >= 0 ? "b" : "a");
    EXPECT_DOUBLE_EQ(saved[static_cast<size_t>(last_account)].ob_grouping.at("BTCUSDT"), c.step_after);
  }
}

// The symbol switch clears the candles: the page copies the empty list and the chart waits for
// the new market's history to fit its view to it.
TEST_F(MarketNoWait, SwitchDrawsNothingOfThePreviousMarketAndFitsTheNewOne) {
  seed_market(260, kEndMs);
  ui.frames(3, draw);
  ASSERT_EQ(market_page.market_candles.size(), 260u);
  EXPECT_FALSE(market_page.chart_fit_request);

  client->sync_history("ETHUSDT", "15m");
  ui.frames(3, draw);
  EXPECT_TRUE(market_page.market_candles.empty()) << "no BTCUSDT candle under ETHUSDT";
  EXPECT_FALSE(ui.exists("PricePlot"));
  EXPECT_TRUE(market_page.chart_fit_request) << "the fit waits for the new candles";

  const int64_t eth_end = kEndMs - 50 * kQuarter;
  test::FakeMarket eth;
  eth.make_candles(120, kQuarter / 1000, eth_end, 2500);
  set_candles(eth.candles);
  ui.frames(2, draw);
  ASSERT_EQ(market_page.market_candles.size(), 120u);
  EXPECT_DOUBLE_EQ(market_page.market_candles.back().close, eth.candles.back().close);
  EXPECT_NEAR(chart_view.x_max, eth_end / 1000.0 + 5 * 900, 1e-6) << "fitted to the new market";
  EXPECT_LT(longest, kFrameBound);
}

// A symbol switch while "prism.bin" is still being read: the history thread waits for the store
// without holding the candle lock, and its seed arrives once the file is read.
TEST_F(MarketNoWait, SlowStoreLoadHoldsNoFrame) {
  std::vector<Candle> stored;
  {
    test::FakeMarket eth;
    eth.make_candles(300, kQuarter / 1000, kEndMs, 2500);
    stored = eth.candles;
    for (Candle& c : stored) c.time += kQuarter;  // the store keeps period ends
    PrismStore file;
    file.merge("ETHUSDT", 15, stored);
    ASSERT_TRUE(file.save(exe_dir() + "prism.bin"));
  }
  const auto hold = slowed(200ms);
  std::atomic<bool> released{false};
  bridge.load_start_hook = [&released, hold] {
    // The disk answers when the test says so, or on its own after a while (a frame waiting for
    // it then shows as a slow frame instead of a hung test).
    const auto give_up = Clock::now() + hold + 2 * kFrameBound;
    while (!released && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
  };
  bridge.load_in_background({});
  // Filters answer, so that only the store can hold a frame.
  exchange->set_fault("/api/v3/exchangeInfo", SimFault{});
  seed_market(260, kEndMs);
  ui.frames(2, draw);

  longest = {};
  client->sync_history("ETHUSDT", "15m");
  for (const auto end = Clock::now() + hold; Clock::now() < end;) ui.frame(draw);
  released = true;
  ASSERT_TRUE(wait_until([&] {
    ui.frame(draw);
    return !market_page.market_candles.empty();
  }));
  ASSERT_EQ(market_page.market_candles.size(), stored.size());
  EXPECT_EQ(market_page.market_candles.back().time, kEndMs) << "the stored series, as open times";
  EXPECT_LT(longest, kFrameBound);
}

}  // namespace
