// The Prism page of the real program against the local exchange, under a private X display and
// driven with the X pointer and keyboard as a user would: the SIGNALS window fills with PRISM
// signals and BARMAN events from the live market, and a symbol's k_atr is applied and reset in
// PRISM SETTINGS. Screenshots land in <build>/tests/gui/screenshots.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "shell/app_state.h"
#include "shell/files.h"
#include "tests/support/gui_e2e.h"

using namespace std::chrono_literals;

namespace {

// Where the page puts things with the window rectangles installed below (UI scale 1).
constexpr int kSignalsX = 58, kSignalsY = 70, kSignalsW = 900, kSignalsH = 450;
constexpr int kSettingsX = 980, kSettingsY = 70;
const int kBarmanButton[2] = {kSignalsX + kSignalsW - 10 - 35, kSignalsY + 8 + 12};
const int kBtcRow[2] = {kSettingsX + 100, kSettingsY + 92};
const int kBtcKAtr[2] = {kSettingsX + 232, kSettingsY + 170};
const int kBtcApply[2] = {kSettingsX + 287, kSettingsY + 423};
const int kBtcReset[2] = {kSettingsX + 54, kSettingsY + 423};

struct Rgb {
  int r, g, b;
};
constexpr Rgb kCellUp{12, 127, 92};
constexpr Rgb kCellDown{181, 59, 71};
constexpr Rgb kCustomBadge{46, 99, 145};

test::PixelTest exactly(Rgb c) {
  return [c](const uint8_t* p) { return std::abs(p[0] - c.r) <= 2 && std::abs(p[1] - c.g) <= 2 && std::abs(p[2] - c.b) <= 2; };
}

// The gold of asset names (anti-aliased text: a range).
bool gold(const uint8_t* p) { return p[0] > 180 && p[1] > 110 && p[1] < 175 && p[2] < 70; }

class PrismPageLive : public test::GuiEndToEnd {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(set_up_session("prism_page", 1920, 1080, {"--symbols", "200"}));
    AppState state;
    state.view = AppView::Prism;
    state.signals_rect = Rect{kSignalsX, kSignalsY, kSignalsW, kSignalsH};
    state.prism_settings_rect = Rect{kSettingsX, kSettingsY, 360, 700};
    write_app_state(state);
    ASSERT_NO_FATAL_FAILURE(start_app());
  }

  void click(const int (&at)[2]) { GuiEndToEnd::click(at[0], at[1]); }

  // The BTCUSDT override of k_atr in the settings file; nullopt without an entry.
  std::optional<double> stored_btc_k_atr() {
    std::string bytes;
    if (!read_file(path("default_prism_cfg.bin"), bytes)) return std::nullopt;
    for (size_t at = 120; at + 96 <= bytes.size(); at += 96) {
      if (std::strncmp(bytes.data() + at, "BTCUSDT", 24) != 0) continue;
      double v = 0;
      std::memcpy(&v, bytes.data() + at + 28, sizeof(v));
      return v;
    }
    return std::nullopt;
  }
};

}  // namespace

TEST_F(PrismPageLive, SignalsFillAndASymbolSettingIsAppliedAndReset) {
  const int content_top = kSignalsY + 40, content_bottom = kSignalsY + kSignalsH;
  // PRISM lines: asset names in gold. The engine publishes as soon as the backfill feeds it.
  ASSERT_TRUE(wait_for_screen("signals",
                       [&](const test::RgbaImage& img) {
                         return test::count_pixels(img, kSignalsX, content_top, kSignalsX + kSignalsW, content_bottom, gold) > 50;
                       },
                       120s))
      << "no PRISM signal listed\n" << output();

  // BARMAN events come with the live market's closed one-minute candles.
  click(kBarmanButton);
  ASSERT_TRUE(wait_for_screen("barman",
                       [&](const test::RgbaImage& img) {
                         const int x1 = kSignalsX + kSignalsW;
                         return test::count_pixels(img, kSignalsX, content_top, x1, content_bottom, exactly(kCellUp)) > 20 &&
                                test::count_pixels(img, kSignalsX, content_top, x1, content_bottom, exactly(kCellDown)) > 20;
                       },
                       180s))  // the next minute's close, plus a loaded machine's time to get there
      << "no BARMAN event listed\n" << output();

  // k_atr of BTC: open the section, replace the text, APPLY.
  click(kBtcRow);
  click(kBtcKAtr);
  xdotool("key End");
  for (int i = 0; i < 6; ++i) xdotool("key BackSpace");
  xdotool("type --delay 40 1.5");
  click(kBtcApply);
  EXPECT_TRUE(test::wait_for([&] { return stored_btc_k_atr() == 1.5; }, 30s)) << "k_atr 1.5 not stored for BTCUSDT";
  const auto badge = [&](const test::RgbaImage& img) {
    return test::count_pixels(img, kSettingsX, kBtcRow[1] - 12, kSettingsX + 300, kBtcRow[1] + 12, exactly(kCustomBadge)) > 100;
  };
  EXPECT_TRUE(wait_for_screen("custom", badge, 20s)) << "no CUSTOM badge";

  click(kBtcReset);
  EXPECT_TRUE(test::wait_for([&] { return !stored_btc_k_atr().has_value(); }, 30s)) << "the override stayed";
  EXPECT_TRUE(wait_for_screen("reset", [&](const test::RgbaImage& img) { return !badge(img); }, 20s))
      << "the CUSTOM badge stayed";

  stop_app();
}
