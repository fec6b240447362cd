// Two engine workers publish while the UI thread draws the SIGNALS window: run under
// ThreadSanitizer by scripts/test-sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "prism/engine.h"
#include "prism/prism_window.h"
#include "shell/app_state.h"
#include "tests/support/ui_harness.h"

// Each worker publishes 1500 signals with alternating directions. Each failure carries its own
// number in its reason, so nothing is suppressed, and the log must fill to its cap. Meanwhile the
// UI thread draws, toggles the mode and adds BARMAN events.
TEST(PrismWindowThreads, TwoWorkersLogWhileThePageIsDrawn) {
  auto engine = Prism::Engine::create(Prism::EngineParams{});
  PrismWindow window;
  window.init(engine.get(), nullptr);
  test::UiHarness ui;
  AppState state;
  state.signals_log_level = kLogLevelTrc;
  auto draw = [&] { window.render(state); };
  ui.frame(draw);

  constexpr int kPerWorker = 1500;
  std::atomic<int> finished{0};
  auto worker = [&](const char* symbol) {
    for (int i = 0; i < kPerWorker; ++i) {
      Prism::PrismSignal s;
      s.symbol = symbol;
      s.timeframe = 15;
      s.direction = i % 2 ? 1 : -1;
      s.passed = i % 3 == 0;
      s.score = i;
      if (!s.passed) s.checks[2] = {false, "score " + std::to_string(i) + " < 45"};  // never a repeat
      engine->publish(s);
    }
    finished.fetch_add(1);
  };
  std::thread a(worker, "BTCUSDT");
  std::thread b(worker, "ETHUSDT");
  int frames = 0;
  // Keeps drawing until both workers are done and at least ten frames have been drawn, so drawing
  // overlaps the publishing.
  while (finished.load() < 2 || frames < 10) {
    if (frames % 7 == 3) state.signals_mode = state.signals_mode ? 0 : 1;
    if (frames % 5 == 0) window.add_barman_events({BarmanEvent{"SOLUSDT", 5, 1, 2, frames}});
    ui.frame(draw);
    ++frames;
  }
  a.join();
  b.join();
  window.release_subscription();
  EXPECT_EQ(window.prism_count(), kPrismLogCap);
  SignalsRows rows;
  window.copy_rows(rows);
  ASSERT_EQ(rows.prism.size(), kPrismLogCap);
  // Entries keep the order in which they were logged, so `logged_at` never decreases along the
  // log.
  for (size_t i = 1; i < rows.prism.size(); ++i) EXPECT_LE(rows.prism[i - 1]->logged_at, rows.prism[i]->logged_at);
}
