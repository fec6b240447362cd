#pragma once
// What the end-to-end GUI tests share: the real program installed in a fresh folder, under a
// private X display, against the local exchange's process (which also serves the World page's
// map files and the forecast), driven with xdotool as a user would and watched through
// screenshots kept as <build>/tests/gui/screenshots/<session name>_<shot>.png.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/xvfb.h"

struct AppState;

namespace test {

using PixelTest = std::function<bool(const uint8_t* rgba)>;
using ScreenTest = std::function<bool(const RgbaImage&)>;

// Pixels of `img` inside [x0, x1) x [y0, y1) for which `is` holds; what lies outside the image
// counts none.
int count_pixels(const RgbaImage& img, int x0, int y0, int x1, int y1, const PixelTest& is);
// Light text: every channel above 150.
bool bright(const uint8_t* p);

// Asks `done` every 100 ms until it holds or `limit` has passed; its last answer.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);

class GuiEndToEnd : public testing::Test {
 protected:
  // Xvfb of width x height, the folder /tmp/vx_<name>_XXXXXX, the local exchange started there with
  // `sim_args` and certificates of its own, and the program and its pack installed beside it with
  // every service host pointed at the exchange. Call it inside ASSERT_NO_FATAL_FAILURE.
  void set_up_session(const std::string& name, int width, int height, const std::vector<std::string>& sim_args = {});
  // Ends the program and the exchange, and removes the folder.
  void TearDown() override;

  // A file in the installation's folder.
  std::string path(const std::string& file) const { return dir_ + "/" + file; }
  // This process's account and strategy files are then the installation's.
  void use_installation_files();
  void write_app_state(const AppState& state);
  // Starts the program (again after stop_app); its output goes to output.txt.
  void start_app();
  // SIGTERM; the program must end with status 0 within 30 s.
  void stop_app();
  std::string output() const;

  // The whole screen as <name>_<shot_name>.png, read back (and kept in last_shot_); an empty image
  // when that failed.
  RgbaImage shot(const std::string& shot_name);
  // Screenshots until `seen` holds for one (kept as `shot_name`), the program ends or `limit`
  // passes. `taken`, when given, gets the time just before the screenshot that was seen.
  bool wait_for_screen(const std::string& shot_name, const ScreenTest& seen, std::chrono::seconds limit,
                       std::time_t* taken = nullptr);

  // One xdotool command on the test's display, then 150 ms for the program to draw what it did.
  void xdotool(const std::string& args);
  // A click as a hand makes it: the pointer rests on the spot for a frame before the press.
  void click(int x, int y);

  XvfbDisplay display_;
  ChildProcess sim_;
  std::unique_ptr<ChildProcess> app_ = std::make_unique<ChildProcess>();
  std::string dir_;
  RgbaImage last_shot_;

 private:
  std::string name_;
};

}  // namespace test
