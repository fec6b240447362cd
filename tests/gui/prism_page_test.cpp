// The Prism page of the real program against the local exchange, under a private X display and
// driven with the X pointer and keyboard as a user would: the SIGNALS window fills with PRISM
// signals and BARMAN events from the live market, and a symbol's k_atr is applied and reset in
// PRISM SETTINGS. Screenshots land in <build>/tests/gui/screenshots.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "shell/app_state.h"
#include "shell/files.h"
#include "tests/support/local_services.h"
#include "tests/support/process.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;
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

int count_colour(const test::RgbaImage& img, int x0, int y0, int x1, int y1, const std::function<bool(const uint8_t*)>& is) {
  int n = 0;
  for (int y = y0; y < y1 && y < img.height; ++y)
    for (int x = x0; x < x1 && x < img.width; ++x) n += is(img.at(x, y)) ? 1 : 0;
  return n;
}

std::function<bool(const uint8_t*)> exactly(Rgb c) {
  return [c](const uint8_t* p) { return std::abs(p[0] - c.r) <= 2 && std::abs(p[1] - c.g) <= 2 && std::abs(p[2] - c.b) <= 2; };
}

// The gold of asset names (anti-aliased text: a range).
bool gold(const uint8_t* p) { return p[0] > 180 && p[1] > 110 && p[1] < 175 && p[2] < 70; }

class PrismPageLive : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.start(1920, 1080)) << "Xvfb did not start";
    char tmpl[] = "/tmp/vx_prism_page_XXXXXX";
    dir_ = mkdtemp(tmpl);
    shots_ = std::string(VEXALON_BINARY_DIR) + "/tests/gui/screenshots";
    fs::create_directories(shots_);

    const std::string host = test::start_local_services(sim_, dir_, {"--symbols", "200"});
    ASSERT_FALSE(host.empty()) << "the local exchange gave no port";
    ASSERT_TRUE(test::install_app_against(dir_, host));
    AppState state;
    state.view = AppView::Prism;
    state.signals_rect = Rect{kSignalsX, kSignalsY, kSignalsW, kSignalsH};
    state.prism_settings_rect = Rect{kSettingsX, kSettingsY, 360, 700};
    ASSERT_TRUE(write_file_atomic(dir_ + "/app_state.txt", state.to_text(1.0f)));
    ASSERT_TRUE(app_.start({dir_ + "/vexalon"}, dir_, {"DISPLAY=" + display_.name()}, dir_ + "/output.txt"));
  }
  void TearDown() override {
    if (app_.running()) {
      app_.signal(SIGTERM);
      app_.wait(30);
    }
    if (sim_.running()) {
      sim_.signal(SIGTERM);
      sim_.wait(10);
    }
    fs::remove_all(dir_);
  }

  std::string output() const {
    std::string text;
    read_file(dir_ + "/output.txt", text);
    return text;
  }
  test::RgbaImage shot(const std::string& name) {
    const std::string path = shots_ + "/" + name + ".png";
    if (!display_.screenshot(path)) return {};
    return test::load_png(path);
  }
  // Screenshots until `seen` holds for one (kept under `name`); false when time runs out.
  bool wait_for(const std::string& name, const std::function<bool(const test::RgbaImage&)>& seen,
                std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && app_.running()) {
      const test::RgbaImage img = shot(name);
      if (img.width > 0 && seen(img)) return true;
      std::this_thread::sleep_for(300ms);
    }
    return false;
  }
  void xdotool(const std::string& args) {
    const auto status = test::run_shell("xdotool " + args, 10);
    ASSERT_TRUE(status && *status == 0) << args;
  }
  void click(const int (&at)[2]) {
    xdotool("mousemove --sync " + std::to_string(at[0]) + " " + std::to_string(at[1]));
    std::this_thread::sleep_for(150ms);
    xdotool("click 1");
    std::this_thread::sleep_for(300ms);
  }
  // The BTCUSDT override of k_atr in the settings file; nullopt without an entry.
  std::optional<double> stored_btc_k_atr() {
    std::string bytes;
    if (!read_file(dir_ + "/default_prism_cfg.bin", bytes)) return std::nullopt;
    for (size_t at = 120; at + 96 <= bytes.size(); at += 96) {
      if (std::strncmp(bytes.data() + at, "BTCUSDT", 24) != 0) continue;
      double v = 0;
      std::memcpy(&v, bytes.data() + at + 28, sizeof(v));
      return v;
    }
    return std::nullopt;
  }
  template <class F>
  bool eventually(F done, std::chrono::seconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
      if (done()) return true;
      else std::this_thread::sleep_for(100ms);
    return done();
  }

  test::XvfbDisplay display_;
  test::ChildProcess sim_, app_;
  std::string dir_, shots_;
};

}  // namespace

TEST_F(PrismPageLive, SignalsFillAndASymbolSettingIsAppliedAndReset) {
  setenv("DISPLAY", display_.name().c_str(), 1);  // for xdotool
  const int content_top = kSignalsY + 40, content_bottom = kSignalsY + kSignalsH;
  // PRISM lines: asset names in gold. The engine publishes as soon as the backfill feeds it.
  ASSERT_TRUE(wait_for("prism_page_signals",
                       [&](const test::RgbaImage& img) {
                         return count_colour(img, kSignalsX, content_top, kSignalsX + kSignalsW, content_bottom, gold) > 50;
                       },
                       120s))
      << "no PRISM signal listed\n" << output();

  // BARMAN events come with the live market's closed one-minute candles.
  click(kBarmanButton);
  ASSERT_TRUE(wait_for("prism_page_barman",
                       [&](const test::RgbaImage& img) {
                         const int x1 = kSignalsX + kSignalsW;
                         return count_colour(img, kSignalsX, content_top, x1, content_bottom, exactly(kCellUp)) > 20 &&
                                count_colour(img, kSignalsX, content_top, x1, content_bottom, exactly(kCellDown)) > 20;
                       },
                       120s))
      << "no BARMAN event listed\n" << output();

  // k_atr of BTC: open the section, replace the text, APPLY.
  click(kBtcRow);
  click(kBtcKAtr);
  xdotool("key End");
  for (int i = 0; i < 6; ++i) xdotool("key BackSpace");
  xdotool("type --delay 40 1.5");
  click(kBtcApply);
  EXPECT_TRUE(eventually([&] { return stored_btc_k_atr() == 1.5; })) << "k_atr 1.5 not stored for BTCUSDT";
  const auto badge = [&](const test::RgbaImage& img) {
    return count_colour(img, kSettingsX, kBtcRow[1] - 12, kSettingsX + 300, kBtcRow[1] + 12, exactly(kCustomBadge)) > 100;
  };
  EXPECT_TRUE(wait_for("prism_page_custom", badge, 20s)) << "no CUSTOM badge";

  click(kBtcReset);
  EXPECT_TRUE(eventually([&] { return !stored_btc_k_atr().has_value(); })) << "the override stayed";
  EXPECT_TRUE(wait_for("prism_page_reset", [&](const test::RgbaImage& img) { return !badge(img); }, 20s))
      << "the CUSTOM badge stayed";

  app_.signal(SIGTERM);
  EXPECT_EQ(app_.wait(30), std::optional<int>(0)) << output();
}
