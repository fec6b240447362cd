// The real application from a copied install folder under a private X display: it draws its
// themed window with the pack's font, autosaves, ends in order on SIGTERM and SIGINT, and saves and
// ends with a message when its display goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "shell/app_state.h"
#include "shell/files.h"
#include "shell/resource_pack.h"
#include "tests/support/process.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint8_t kBackground[3] = {27, 29, 35};  // the theme's window and clear colour

bool near(const uint8_t* px, const uint8_t* rgb, int tolerance = 2) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(px[i] - rgb[i]) > tolerance) return false;
  return true;
}

std::string screenshot_path(const std::string& name) {
  const std::string dir = std::string(VEXALON_BINARY_DIR) + "/tests/gui/screenshots";
  fs::create_directories(dir);
  return dir + "/" + name + ".png";
}

// Bounding box of the bright (text) pixels inside a rectangle; width 0 when there are none.
struct Box {
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
  int width() const { return right < left ? 0 : right - left + 1; }
};
Box bright_box(const test::RgbaImage& img, int x0, int y0, int x1, int y1) {
  Box b;
  for (int y = y0; y < y1 && y < img.height; ++y)
    for (int x = x0; x < x1 && x < img.width; ++x) {
      const uint8_t* p = img.at(x, y);
      if (p[0] > 150 && p[1] > 150 && p[2] > 150) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
    }
  return b;
}

class GuiSmoke : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.start(1920, 1080)) << "Xvfb did not start";
    char tmpl[] = "/tmp/vx_gui_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A folder holding what an installation holds: the executable and, optionally, the pack.
  // The exchange is a closed local port (every connection is refused at once, nothing leaves
  // the machine), and the application starts on a page that needs no market data and leaves
  // most of the window to the theme's background (the Settings page, no accounts).
  void install(bool with_pack) {
    fs::copy_file(std::string(VEXALON_APP_DIR) + "/vexalon", dir_ + "/vexalon");
    if (with_pack) fs::copy_file(std::string(VEXALON_APP_DIR) + "/resources.dat", dir_ + "/resources.dat");
    ASSERT_TRUE(write_file_atomic(dir_ + "/services.json",
                                  R"({"rest_host": "127.0.0.1:9", "stream_host": "127.0.0.1:9", "map_host": "127.0.0.1:9",)"
                                  R"( "weather_host": "127.0.0.1:9"})"));
    AppState state;
    state.view = AppView::Settings;
    ASSERT_TRUE(write_file_atomic(dir_ + "/app_state.txt", state.to_text(1.0f)));
  }
  bool start(test::ChildProcess& app, const std::vector<std::string>& env) {
    return app.start({dir_ + "/vexalon"}, dir_, env, dir_ + "/output.txt");
  }
  std::string output() const {
    std::string text;
    read_file(dir_ + "/output.txt", text);
    return text;
  }
  // Screenshots until the window's background fills the screen's middle; the last one. The
  // limit is generous: a busy machine may take long over the first frame.
  test::RgbaImage wait_for_window(test::ChildProcess& app, const std::string& name) {
    const std::string path = screenshot_path(name);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && app.running()) {
      if (display_.screenshot(path)) {
        test::RgbaImage img = test::load_png(path);
        if (img.width > 0 && near(img.at(800, 450), kBackground)) return img;
      }
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  test::XvfbDisplay display_;
  std::string dir_;
};

}  // namespace

TEST_F(GuiSmoke, DrawsTheThemedWindowAutosavesAndStopsOnSigterm) {
  install(true);
  const auto installed = fs::last_write_time(dir_ + "/app_state.txt");
  std::this_thread::sleep_for(20ms);  // a later write gets a later time stamp
  test::ChildProcess app;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(start(app, {"DISPLAY=" + display_.name()}));
  const test::RgbaImage shot = wait_for_window(app, "vexalon_started");
  ASSERT_GT(shot.width, 0) << "no themed frame appeared\n" << output();
  const auto first_frame = std::chrono::steady_clock::now();

  // The theme's background covers the window (1600 x 900: no window manager maximises it
  // under Xvfb); the rest of the root stays black.
  std::map<uint32_t, int> colours;
  int samples = 0;
  for (int y = 0; y < 900; y += 3)
    for (int x = 0; x < 1600; x += 3, ++samples) {
      const uint8_t* p = shot.at(x, y);
      ++colours[(p[0] << 16) | (p[1] << 8) | p[2]];
    }
  const auto top = std::max_element(colours.begin(), colours.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
  const uint8_t dominant[3] = {uint8_t(top->first >> 16), uint8_t(top->first >> 8), uint8_t(top->first)};
  EXPECT_TRUE(near(dominant, kBackground)) << std::hex << top->first;
  EXPECT_GT(top->second, samples * 3 / 4);  // the rest: sidebar, ticker bar, the Settings window
  EXPECT_GT(bright_box(shot, 38, 50, 800, 130).width(), 100);  // the page's header texts, below the ticker bar

  // The autosave writes the state five seconds after start-up, not before (a new file each
  // time: it is replaced, never written in place).
  const auto written = [&] { return fs::exists(dir_ + "/app_state.txt") && fs::last_write_time(dir_ + "/app_state.txt") != installed; };
  // Looked at before it is due (a loaded machine may get here later: then there is nothing to
  // say about "not before").
  const bool written_early = written();
  if (std::chrono::steady_clock::now() - started < 4500ms) {
    EXPECT_FALSE(written_early);
  }
  // The autosave is due five seconds after the loop began, which was before the first frame
  // was seen: wait from there, with room for a slow machine.
  const auto deadline = first_frame + 30s;
  while (!written() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(written()) << "no autosave\n" << output();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4500ms);
  fs::remove(dir_ + "/app_state.txt");

  app.signal(SIGTERM);
  const auto status = app.wait(30);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*status, 0) << output();
  std::string state;
  ASSERT_TRUE(read_file(dir_ + "/app_state.txt", state)) << "not saved at shutdown";
  EXPECT_EQ(state.substr(0, 3), "13\n");
  EXPECT_EQ(state.substr(state.rfind('\n', state.size() - 2) + 1), "-1 1\n");
  EXPECT_FALSE(fs::exists(dir_ + "/app_state.txt.tmp"));
  EXPECT_TRUE(fs::exists(dir_ + "/imgui.ini"));  // the library's own file, in the working folder
}

TEST_F(GuiSmoke, FontComesFromThePackAndSigintEndsInOrder) {
  // The same start with and without the pack: the pack's font sets the title in other glyphs
  // than the library's built-in pixel font (narrower at the same line height), and a start
  // without the pack still works.
  install(true);
  Box title[2];
  for (int run = 0; run < 2; ++run) {
    test::ChildProcess app;
    ASSERT_TRUE(start(app, {"DISPLAY=" + display_.name()}));
    const test::RgbaImage shot = wait_for_window(app, run == 0 ? "vexalon_font_from_pack" : "vexalon_without_pack");
    ASSERT_GT(shot.width, 0) << output();
    title[run] = bright_box(shot, 38, 50, 300, 100);  // the page's title, below the ticker bar
    app.signal(SIGINT);
    ASSERT_EQ(app.wait(30), std::optional<int>(0)) << output();
    fs::remove(dir_ + "/resources.dat");
  }
  EXPECT_GT(title[0].width(), 40);
  EXPECT_GT(title[1].width(), 40);
  // "ACCOUNTS": 49 pixels wide in the pack's font, 55 in the built-in one.
  EXPECT_GT(std::abs(title[0].width() - title[1].width()), 3) << title[0].width() << " vs " << title[1].width();
}

TEST_F(GuiSmoke, WithoutADisplayEndsWithAMessageAndWritesNothing) {
  install(true);
  const std::string before = "11\n1\n2\n0.5\n0.5\n3\n\n0\n";
  ASSERT_TRUE(write_file_atomic(dir_ + "/app_state.txt", before));
  test::ChildProcess app;
  ASSERT_TRUE(start(app, {"-DISPLAY", "-WAYLAND_DISPLAY"}));
  const auto status = app.wait(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 255);  // main's -1, not an abort (134)
  EXPECT_NE(output().find("[Vexalon] "), std::string::npos) << output();
  std::string after;
  ASSERT_TRUE(read_file(dir_ + "/app_state.txt", after));
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(dir_ + "/imgui.ini"));
}

TEST_F(GuiSmoke, LostDisplaySavesTheStateAndEndsWithAMessage) {
  install(true);
  test::ChildProcess app;
  ASSERT_TRUE(start(app, {"DISPLAY=" + display_.name()}));
  ASSERT_GT(wait_for_window(app, "vexalon_before_display_loss").width, 0) << output();
  fs::remove(dir_ + "/app_state.txt");
  display_.stop();  // the X server goes away under the running program
  const auto status = app.wait(30);
  ASSERT_TRUE(status.has_value()) << "still running without its display\n" << output();
  EXPECT_EQ(*status, 1) << output();  // its own exit, not an abort (134) or a crash (139)
  EXPECT_NE(output().find("[Vexalon] the connection to the display was lost"), std::string::npos) << output();
  std::string state;
  ASSERT_TRUE(read_file(dir_ + "/app_state.txt", state)) << "not saved when the display went\n" << output();
  EXPECT_EQ(state.substr(0, 3), "13\n");
}

TEST_F(GuiSmoke, UnreadableAccountFileAtStartIsKeptAsideWithoutACrash) {
  // The account list is first read while the program's globals are built, before main: a file
  // saved under another computer name must be moved aside there without bringing the process down.
  install(false);
  const std::string foreign = "\x37\x5a\x01garbage that no machine key turns into records\n";
  ASSERT_TRUE(write_file_atomic(dir_ + "/data.bin", foreign));
  test::ChildProcess app;
  ASSERT_TRUE(start(app, {"-DISPLAY", "-WAYLAND_DISPLAY"}));
  const auto status = app.wait(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 255) << output();  // the no-display exit, not a crash (139)
  EXPECT_NE(output().find("[Accounts] data.bin unreadable; kept as data.bin.bad-"), std::string::npos) << output();
  EXPECT_FALSE(fs::exists(dir_ + "/data.bin"));
  int kept = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename().string().rfind("data.bin.bad-", 0) != 0) continue;
    std::string bytes;
    ASSERT_TRUE(read_file(e.path().string(), bytes));
    EXPECT_EQ(bytes, foreign);
    ++kept;
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(GuiSmoke, DamagedFontInThePackFallsBackToTheBuiltInFont) {
  // The installed pack with its font cut in half: the program draws with the library's own font
  // instead of stopping on the damaged data.
  install(false);
  ResourcePack installed;
  ASSERT_TRUE(installed.open(std::string(VEXALON_APP_DIR) + "/resources.dat"));
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [name, entry] : installed.index()) {
    size_t size = 0;
    const uint8_t* data = installed.get(name, size);
    ASSERT_NE(data, nullptr) << name;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (name == "JetBrainsMono-Regular.ttf") bytes.resize(bytes.size() / 2);
    entries.emplace_back(name, std::move(bytes));
  }
  std::string pack;
  ASSERT_TRUE(build_resource_pack(entries, pack));
  ASSERT_TRUE(write_file_atomic(dir_ + "/resources.dat", pack));

  test::ChildProcess app;
  ASSERT_TRUE(start(app, {"DISPLAY=" + display_.name()}));
  const test::RgbaImage shot = wait_for_window(app, "vexalon_damaged_font");
  ASSERT_GT(shot.width, 0) << "no themed frame appeared\n" << output();
  EXPECT_GT(bright_box(shot, 38, 0, 800, 30).width(), 100);  // the title, in the built-in font
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(30), std::optional<int>(0)) << output();
}
