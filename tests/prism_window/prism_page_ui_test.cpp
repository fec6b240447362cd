// The Prism page's two windows drawn headless and used with the mouse and keyboard.
#include <gtest/gtest.h>

#include <cstring>

#include "prism/engine.h"
#include "prism/prism_config_store.h"
#include "prism/prism_window.h"
#include "shell/app_state.h"
#include "tests/shell_ui/text_capture.h"
#include "tests/support/data_dir.h"
#include "tests/support/text_fit.h"
#include "tests/support/ui_harness.h"

namespace {

// Builds a signal whose score follows its direction: dir 1 gives 52.5, dir -1 gives -52.5 and dir
// 0 gives 0. Every check passes, except that a failed signal gets a failing fifth check (index 4).
// The DBG level numbers checks from one, so that check is later shown as "check#5: rsi 81.0 > 75".
Prism::PrismSignal signal_of(const std::string& symbol, int16_t tf, int8_t dir, bool passed) {
  Prism::PrismSignal s;
  s.symbol = symbol;
  s.timeframe = tf;
  s.direction = dir;
  s.passed = passed;
  s.score = dir * 52.5;
  for (auto& c : s.checks) c.ok = true;
  if (!passed) s.checks[4] = {false, "rsi 81.0 > 75"};
  return s;
}

// Wires one engine, the config store and the window together. `draw` renders both windows inside
// `TextCapture`, so `capture.shows` answers for the texts of the last frame drawn, and `ui` finds
// and clicks widgets in that same frame.
class PrismPage : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    engine = Prism::Engine::create(Prism::EngineParams{});
    // The two symbols match the watch list given to `store.init`, so the settings window has a BTC
    // and an ETH section after GLOBAL.
    for (const char* s : {"BTCUSDT", "ETHUSDT"}) engine->add_symbol(s, {});
    // The store asks this lambda for the engine each time it needs one, so it always gets the
    // fixture's current engine pointer.
    store.set_engine_source([this] { return engine.get(); });
    state.watchlist = {"BTCUSDT", "ETHUSDT"};
    store.init("default", state.watchlist);
    // Passing an engine subscribes the window to its published results. From then on
    // `engine->publish` lands in the window's log, which `TearDown` relies on releasing.
    window.init(engine.get(), nullptr);
    // Room for every field and both header groups without scrolling.
    state.signals_rect = Rect{58, 70, 900, 450};
    state.prism_settings_rect = Rect{980, 70, 360, 820};
    draw = capture.wrap([this] {
      window.render(state);
      store.render_window(state);
    });
    // Draws twice before any test looks for widgets, so both windows exist at their rectangles and
    // their widgets can be found.
    ui.frames(2, draw);
  }
  void TearDown() override {
    // The subscription is released while the engine is still alive. No later publish reaches a
    // window that is being torn down.
    window.release_subscription();
    DataDirTest::TearDown();
  }
  // Empties a field and types into it.
  void retype(const std::string& field, const std::string& text) {
    // The click focuses the field. End puts the caret after the text, and sixteen backspaces then
    // empty it, so this only clears fields holding at most sixteen characters.
    ASSERT_TRUE(ui.click(field, draw)) << field;
    ui.press_key(ImGuiKey_End, draw);
    for (int i = 0; i < 16; ++i) ui.press_key(ImGuiKey_Backspace, draw);
    ui.type_text(text, draw);
    ui.frame(draw);
  }
  // Combos are not reported by label: they are found where the header places them.
  ImVec2 filter_at(const std::string& combo) {
    // These arrays run in parallel. The header lays the four combos out left to right after the
    // title, each one its width wide with an 8-pixel gap before the next.
    const char* ids[] = {"##filter_asset", "##filter_tf", "##filter_dir", "##filter_stat"};
    const float widths[] = {100, 84, 84, 105};
    ImGuiWindow* w = ImGui::FindWindowByName("SIGNALS");
    // Starts just right of the title. For "##filter_tf" the loop skips the asset combo (100 + 8),
    // so the click lands at window x + 60 + title width + 108 + 20, and 16 pixels below the window
    // top, inside the header strip.
    float x = w->Pos.x + 60 + ImGui::CalcTextSize("SIGNALS").x;
    for (int i = 0; i < 4; ++i) {
      if (combo == ids[i]) return ImVec2(x + 20, w->Pos.y + 8 + 8);
      x += widths[i] + 8;
    }
    // An unknown id fails the test but still returns (0, 0), so the caller's click goes somewhere
    // harmless instead of crashing.
    ADD_FAILURE() << combo;
    return {};
  }
  // One frame after the click draws the opened popup, so the item can be found by its label. The
  // frame after the item click lets the chosen value reach `state`.
  void pick(const std::string& combo, const std::string& item) {
    ui.click_at(filter_at(combo), draw);
    ui.frame(draw);
    ASSERT_TRUE(ui.click(item, draw)) << item;
    ui.frame(draw);
  }
  void open_section(const std::string& scope_label) {
    // The GLOBAL row's button comes first, then one per symbol, in list order.
    auto rows = ui.find_all("##hdr");
    ASSERT_FALSE(rows.empty());
    // GLOBAL maps to 0 and BTC to 1. Any other label maps to 2, which is ETH with this fixture's
    // two-symbol watch list.
    size_t index = scope_label == "GLOBAL" ? 0 : scope_label == "BTC" ? 1 : 2;
    ASSERT_LT(index, rows.size());
    ui.click_at(rows[index].rect.GetCenter(), draw);
  }
  // Reads the edit buffer of one parameter up to its terminating zero.
  std::string text_of(const PrismEditBlock& block, int index) { return block.text[static_cast<size_t>(index)].data(); }

  test::UiHarness ui;
  AppState state;
  std::unique_ptr<Prism::Engine> engine;
  PrismConfigStore store;
  PrismWindow window;
  TextCapture capture;
  // Assigned in `SetUp`; every helper and test draws through it so the capture sees each frame.
  std::function<void()> draw;
};

}  // namespace

TEST_F(PrismPage, EmptyLogsShowTheEngineLinesUntilFiltersHideARealLog) {
  EXPECT_TRUE(capture.shows("ENGINE ACTIVE. Synchronization complete."));
  EXPECT_TRUE(capture.shows("Watching live market for new setups..."));
  // While the log is empty the engine's status lines show whatever the filters say.
  state.prism_asset_filter = "XRP";  // filters alone don't hide the engine lines
  ui.frame(draw);
  EXPECT_TRUE(capture.shows("ENGINE ACTIVE."));
  // The published signal reaches the window's log through the subscription. The next frame has a
  // real log, so the status lines go away.
  engine->publish(signal_of("BTCUSDT", 15, 1, true));
  ui.frame(draw);
  EXPECT_FALSE(capture.shows("ENGINE ACTIVE."));
  // Asset names are padded to eight columns. The only entry is BTC, which the XRP filter hides, so
  // nothing is drawn.
  EXPECT_FALSE(capture.shows("BTC     "));  // a log the filter hides entirely: blank

  // Switching to BARMAN sets `signals_mode` to 1. The BARMAN log is still empty, so that mode
  // shows its own status line.
  ASSERT_TRUE(ui.click("BARMAN", draw));
  EXPECT_EQ(state.signals_mode, 1);
  ui.frame(draw);
  EXPECT_TRUE(capture.shows("BARMAN ENGINE ACTIVE"));
  EXPECT_FALSE(ui.exists("##filter_stat"));  // no status filter or levels for BARMAN
  EXPECT_FALSE(ui.exists("TRC"));
}

TEST_F(PrismPage, FiltersLevelsAndModesChooseTheLines) {
  engine->publish(signal_of("BTCUSDT", 15, 1, true));
  // A failing SHORT on the one-hour timeframe: the entry that later filters and levels single out.
  engine->publish(signal_of("WBTCUSDT", 60, -1, false));
  engine->publish(signal_of("ETHUSDT", 240, 1, true));
  BarmanEvent move{"SOLUSDT", 5, 1, 3, 0};
  // Ten cells for the BARMAN line. `move_pct` 5.0 and `volatility_pct` 6.94 are printed with one
  // decimal, as "5.0%" and "6.9%".
  move.colours = {2, 2, 1, 2, 1, 2, 2, 1, 1, 1};
  move.move_pct = 5.0;
  move.volatility_pct = 6.94;
  window.add_barman_events({move});
  ui.frame(draw);
  EXPECT_TRUE(capture.shows("BTC     "));
  EXPECT_TRUE(capture.shows("ETH     "));
  // Check index 4 is printed as number five.
  EXPECT_TRUE(capture.shows("check#5: rsi 81.0 > 75"));  // DBG shows failures with their first failing check

  // INF is level 0 and hides failed signals. `prism_count` still reports three entries, because
  // levels only choose what is drawn.
  ASSERT_TRUE(ui.click("INF", draw));
  EXPECT_EQ(state.signals_log_level, 0);
  EXPECT_FALSE(capture.shows("WBTC"));  // hidden at INF, still in the log
  EXPECT_EQ(window.prism_count(), 3u);
  ASSERT_TRUE(ui.click("TRC", draw));
  // At TRC the detail gains the regime, and "TR" is shown for signals that are not ranging.
  EXPECT_TRUE(capture.shows("reg=TR"));

  // The asset filter matches part of the base name. "WBTC" keeps only the WBTC line, and choosing
  // "ANY ASSET" stores the empty string.
  pick("##filter_asset", "WBTC");
  EXPECT_EQ(state.prism_asset_filter, "WBTC");
  EXPECT_FALSE(capture.shows("ETH     "));
  EXPECT_TRUE(capture.shows("WBTC    "));
  pick("##filter_asset", "ANY ASSET");
  EXPECT_EQ(state.prism_asset_filter, "");

  // "4h" is index 6 in the timeframe list, the same numbering in which 15m is 3 and 1d is 7. Only
  // the 240-minute ETH signal remains.
  pick("##filter_tf", "4h");
  EXPECT_EQ(state.prism_tf_filter, 6);
  EXPECT_TRUE(capture.shows("ETH     "));
  EXPECT_FALSE(capture.shows("BTC     "));
  pick("##filter_tf", "ANY TF");
  // SHORT is stored as 2 and LONG as 1. Only the failed WBTC signal is short.
  pick("##filter_dir", "SHORT");
  EXPECT_EQ(state.prism_dir_filter, 2);
  EXPECT_TRUE(capture.shows("WBTC    "));
  EXPECT_FALSE(capture.shows("ETH     "));
  pick("##filter_dir", "ANY DIR");
  // SUCCESS is status 1 and hides the failed WBTC line.
  pick("##filter_stat", "SUCCESS");
  EXPECT_EQ(state.prism_status_filter, 1);
  EXPECT_FALSE(capture.shows("WBTC"));

  // BARMAN mode reads its own filters. The PRISM status filter set above doesn't hide the SOL
  // event, and the PRISM signals aren't in this log.
  ASSERT_TRUE(ui.click("BARMAN", draw));
  EXPECT_TRUE(capture.shows("SOL     "));
  EXPECT_TRUE(capture.shows("M: 5.0% | V: 6.9%"));
  EXPECT_FALSE(capture.shows("BTC     "));
  EXPECT_EQ(state.prism_status_filter, 1);  // each mode keeps its own filters
  ASSERT_TRUE(ui.click("PRISM", draw));
  EXPECT_EQ(state.signals_mode, 0);
}

TEST_F(PrismPage, GlobalSectionShowsTheStoredDefaults) {
  open_section("GLOBAL");
  EXPECT_TRUE(capture.shows("engine defaults"));
  // The fifteen engine defaults, in parameter index order. This is the order of the fields listed
  // in the last test, so "1.1" is k_atr and the final "80" is momentum overheat.
  const char* want[kPrismParamCount] = {"50", "1.1", "2", "0.35", "45", "50", "75", "25",
                                        "55", "0.14", "-1", "3", "0.2", "3", "80"};
  for (int i = 0; i < kPrismParamCount; ++i) EXPECT_EQ(text_of(store.global_edit(), i), want[i]) << i;
  // These fields appear in the GLOBAL section but not in a symbol section, where `##mom_scale` is
  // absent.
  for (const char* id : {"##ema_slow", "##mom_scale", "##trend_tfs", "##mom_oh"}) EXPECT_TRUE(ui.exists(id)) << id;
  EXPECT_TRUE(capture.shows("Regime Detection (M4)"));
}

TEST_F(PrismPage, ApplyShowsResetOnTheNextFrameAndResetTakesItAway) {
  open_section("GLOBAL");
  EXPECT_TRUE(ui.exists("APPLY"));
  EXPECT_FALSE(ui.exists("RESET"));
  ASSERT_TRUE(ui.click("APPLY", draw));
  // APPLY stores the values of the global edit block as set, and `any_set` reports that at least
  // one of them is stored.
  EXPECT_TRUE(store.globals().any_set());
  EXPECT_FALSE(ui.exists("RESET"));  // the frame of the press was drawn before it
  ui.frame(draw);
  EXPECT_TRUE(ui.exists("RESET"));
  // RESET clears every stored global value. Its button is gone on the frame after.
  ASSERT_TRUE(ui.click("RESET", draw));
  ui.frame(draw);
  EXPECT_FALSE(store.globals().any_set());
  EXPECT_FALSE(ui.exists("RESET"));
}

TEST_F(PrismPage, SymbolOverrideShowsCustomUntilAnAllEqualApply) {
  open_section("BTC");
  // A symbol section holds nine per-symbol fields, and momentum scale is not among them.
  EXPECT_FALSE(ui.exists("##mom_scale"));  // nine per-symbol fields only
  retype("##k_atr", "1.5");
  // Typing marks that symbol's edit block dirty until APPLY takes it.
  EXPECT_TRUE(store.symbol_edit()["BTCUSDT"].dirty);
  ASSERT_TRUE(ui.click("APPLY", draw));
  ui.frame(draw);
  EXPECT_TRUE(capture.shows("CUSTOM"));
  // Applying pushes the override into the engine's per-symbol config, and the section is labelled
  // CUSTOM.
  EXPECT_DOUBLE_EQ(engine->symbol_config("BTCUSDT")->k_atr, 1.5);
  EXPECT_FALSE(store.symbol_edit()["BTCUSDT"].dirty);

  // When every field equals the global value again, APPLY removes the symbol's override entirely.
  // CUSTOM disappears, `has_overrides` turns false, and the engine runs on the global 1.1.
  retype("##k_atr", "1.1");  // equal to the global value again
  ASSERT_TRUE(ui.click("APPLY", draw));
  ui.frame(draw);
  EXPECT_FALSE(capture.shows("CUSTOM"));
  EXPECT_FALSE(store.has_overrides("BTCUSDT"));
  EXPECT_DOUBLE_EQ(engine->symbol_config("BTCUSDT")->k_atr, 1.1);
}

TEST_F(PrismPage, SymbolSectionsFollowTheWatchList) {
  // Draws only the settings window, so section titles such as "BTC" cannot be matched by lines in
  // SIGNALS.
  auto settings_only = capture.wrap([this] { store.render_window(state); });
  auto sections = [&] {
    std::vector<std::string> titles;
    // Section titles are the base names without "USDT". Only titles that were drawn are collected,
    // in this fixed order.
    for (const char* t : {"GLOBAL", "BTC", "ETH", "SOL", "LINK"})
      if (capture.shows(t)) titles.push_back(t);
    return titles;
  };
  state.watchlist = {"BTCUSDT", "ETHUSDT", "SOLUSDT"};
  ui.frame(settings_only);
  EXPECT_EQ(sections(), (std::vector<std::string>{"GLOBAL", "BTC", "ETH", "SOL"}));
  // Each frame rebuilds the sections from the current watch list, so a removed symbol loses its
  // section and a new one gains one.
  state.watchlist = {"BTCUSDT", "ETHUSDT", "LINKUSDT"};  // SOL removed, LINK added
  ui.frame(settings_only);
  EXPECT_EQ(sections(), (std::vector<std::string>{"GLOBAL", "BTC", "ETH", "LINK"}));
  auto rows = ui.find_all("##hdr");
  // One header row for GLOBAL plus one for each of the three watched symbols. LINK is the fourth.
  ASSERT_EQ(rows.size(), 4u);
  ui.click_at(rows[3].rect.GetCenter(), settings_only);
  ui.frame(settings_only);
  EXPECT_TRUE(ui.exists("##k_atr"));
  // A newly watched symbol's edit block starts from the global value.
  EXPECT_EQ(text_of(store.symbol_edit()["LINKUSDT"], kKAtr), "1.1");
}

TEST_F(PrismPage, DecimalFieldsRefuseLettersAndRefusedNumbersStayMarked) {
  open_section("GLOBAL");
  // Decimal fields drop letters as they are typed and keep the digits, so "a1b2" becomes "12".
  retype("##ema_slow", "a1b2");
  EXPECT_EQ(text_of(store.global_edit(), kEmaSlow), "12");

  // A period of 0 is refused at APPLY. Nothing is stored, no RESET appears, and the edit keeps its
  // text and stays dirty.
  retype("##ema_slow", "0");
  ASSERT_TRUE(ui.click("APPLY", draw));
  EXPECT_FALSE(store.globals().any_set());  // nothing stored
  EXPECT_FALSE(ui.exists("RESET"));
  EXPECT_TRUE(store.global_edit().dirty);
  EXPECT_EQ(text_of(store.global_edit(), kEmaSlow), "0");
  // Hovering a refused field shows the reason for the refusal as a tooltip.
  ASSERT_TRUE(ui.hover("##ema_slow", draw));
  EXPECT_TRUE(tooltip_shown());
  EXPECT_TRUE(capture.shows("a period must be at least 1"));

  retype("##ema_slow", "20");  // editing clears the mark
  // The refusal reason is cleared by the next edit, before any APPLY.
  EXPECT_EQ(store.global_edit().refused[kEmaSlow], "");
  ASSERT_TRUE(ui.click("APPLY", draw));
  EXPECT_TRUE(store.globals().values[kEmaSlow].set);
  EXPECT_EQ(store.globals().values[kEmaSlow].value, 20);
}

TEST_F(PrismPage, WindowsDraggedOverTheSidebarSnapBack) {
  // Both windows get the same check: dragging their header strip to (5, 5) over the sidebar.
  for (Rect* r : {&state.signals_rect, &state.prism_settings_rect}) {
    const bool signals = r == &state.signals_rect;
    const ImVec2 grip(r->x + (signals ? 30 : 300), r->y + 4);  // on the header strip, clear of its widgets
    ui.drag(grip, ImVec2(5, 5), draw);
    ui.frame(draw);
    // A window dropped over the sidebar is put back at x 40 and y 52, whatever its drop point was.
    EXPECT_EQ(r->x, 40) << signals;
    EXPECT_EQ(r->y, 52) << signals;
  }
  EXPECT_EQ(state.signals_rect.w, 900);  // the size stays
  EXPECT_EQ(state.prism_settings_rect.h, 820);
}

// At their first-use places and sizes both windows show their texts whole, at the program's font
// and both common scales: every mode and level button inside SIGNALS, every field label of the
// open GLOBAL section before its input, and APPLY without scrolling. Neither window covers the other.
TEST_F(PrismPage, WindowsShowTheirTextsWholeAtFirstUse) {
  // Pairs each visible field label with the id of its input, in the order the GLOBAL section draws
  // them.
  const struct {
    const char* label;
    const char* input;
  } fields[] = {{"EMA slow period", "##ema_slow"},        {"k_atr (channel width)", "##k_atr"},
                {"Max signal bars", "##max_bars"},        {"Body min ratio", "##body_min"},
                {"Min score TRENDING", "##thr_trend"},    {"Min score RANGING", "##thr_range"},
                {"RSI overbought", "##rsi_ob"},           {"RSI oversold", "##rsi_os"},
                {"RSI bullish zone low", "##rsi_bull_low"}, {"Momentum scale", "##mom_scale"},
                {"Sentiment adjustment", "##sentiment"},  {"Trending min TFs", "##trend_tfs"},
                {"Trend strength thresh", "##trend_str"}, {"Regime hysteresis bars", "##regime_hyst"},
                {"Momentum overheat", "##mom_oh"}};
  // Runs the body once per common scale, each time with a harness drawn at that scale.
  test::at_common_scales([&](test::UiHarness& scaled, float scale) {
    AppState fresh;  // no stored rectangles: both windows take their first-use places
    const test::UiHarness::Draw draw_fresh = [&] {
      window.render(fresh);
      store.render_window(fresh);
    };
    scaled.frames(2, draw_fresh);
    // `cut_buttons` lists the buttons of that label that are clipped inside the window, so an
    // empty list means each one is shown whole.
    for (const char* button : {"INF", "DBG", "TRC", "PRISM", "BARMAN"})
      EXPECT_EQ(test::cut_buttons(scaled, button, "SIGNALS"), std::vector<std::string>{});

    const auto rows = scaled.find_all("##hdr");
    ASSERT_FALSE(rows.empty());
    // The header click toggles the section, so it is clicked only when GLOBAL isn't already open.
    // Clicking an open section would close it.
    if (!scaled.exists("##ema_slow")) scaled.click_at(rows[0].rect.GetCenter(), draw_fresh);  // opens GLOBAL
    scaled.frame(draw_fresh);
    // Labels start 8 scaled pixels right of the header row's left edge. Each label must end before
    // its input begins.
    const float label_x = rows[0].rect.Min.x + 8 * scale;
    for (const auto& f : fields) {
      SCOPED_TRACE(f.label);
      const auto input = scaled.find(f.input);
      ASSERT_TRUE(input.has_value());
      EXPECT_LE(label_x + ImGui::CalcTextSize(f.label).x, input->rect.Min.x);
    }
    const auto apply = scaled.find_all("APPLY");
    // Only the GLOBAL section is open, so there is exactly one APPLY button.
    ASSERT_EQ(apply.size(), 1u);
    EXPECT_EQ(test::cut_buttons(scaled, apply[0].label, "PRISM SETTINGS"), std::vector<std::string>{});

    const ImGuiWindow* signals = ImGui::FindWindowByName("SIGNALS");
    const ImGuiWindow* settings = ImGui::FindWindowByName("PRISM SETTINGS");
    ASSERT_TRUE(signals && settings);
    // The first-use places sit side by side: SIGNALS ends before PRISM SETTINGS starts, and the
    // settings window stays within a 1600 by 900 screen at this scale.
    EXPECT_LE(signals->Rect().Max.x, settings->Rect().Min.x);
    EXPECT_LE(settings->Rect().Max.x, 1600 * scale);
    EXPECT_LE(settings->Rect().Max.y, 900 * scale);
  });
}
