/*
 * Support for end-to-end GUI tests that drive the built program on a virtual display against a
 * local exchange simulator. set_up_session starts the display, makes a temporary folder and starts
 * exchange-sim there. It waits for the port the simulator writes, then installs the program with a
 * services.json that points every service at that port. start_app then runs the program on the
 * display, and tests interact through xdotool and poll screenshots until a test image matches.
 * TearDown sends SIGTERM first to the program and then to the simulator, clears the data-folder
 * override and removes the folder. use_installation_files points exe_dir at the same folder for
 * in-process access.
 */
#include "tests/support/gui_e2e.h"

#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "shell/accounts.h"
#include "shell/app_state.h"
#include "shell/files.h"
#include "shell/platform.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace test {

namespace {

// Screenshots go under the build folder rather than the session folder, so they survive TearDown
// deleting that folder.
std::string screenshot_dir() { return std::string(VEXALON_BINARY_DIR) + "/tests/gui/screenshots"; }

// Starts tools/exchange-sim in `dir` (certificates in dir/certs) with `extra` arguments; the
// "127.0.0.1:<port>" it serves on, or "" when it gave no port within 30 seconds.
std::string start_local_services(ChildProcess& sim, const std::string& dir, const std::vector<std::string>& extra) {
  // The simulator makes its own certificates in dir/certs and writes its chosen port to sim.port,
  // which is polled below.
  std::vector<std::string> argv = {std::string(VEXALON_BINARY_DIR) + "/tools/exchange-sim/exchange-sim", "--cert-dir",
                                   dir + "/certs", "--make-certs", "--port-file", dir + "/sim.port"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (!sim.start(argv, dir, {}, dir + "/sim.txt")) return "";
  std::string port;
  // Trailing newlines and spaces are trimmed from the port text. Polling ends early if the
  // simulator exits, which leaves the port empty and the result "".
  wait_for(
      [&] {
        read_file(dir + "/sim.port", port);
        while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
        return !port.empty() || !sim.running();
      },
      30s);
  return port.empty() ? "" : "127.0.0.1:" + port;
}

// Copies the program and its pack into `dir` and points the exchange, the map host and the
// forecast service at `host`, trusting the simulator's CA. False when a file can't be written.
bool install_app_against(const std::string& dir, const std::string& host) {
  std::error_code ec;
  // copy_file with default options fails if the destination already exists, and any failure
  // returns false.
  fs::copy_file(std::string(VEXALON_APP_DIR) + "/vexalon", dir + "/vexalon", ec);
  if (ec) return false;
  fs::copy_file(std::string(VEXALON_APP_DIR) + "/resources.dat", dir + "/resources.dat", ec);
  if (ec) return false;
  std::string services = "{";
  for (const char* key : {"rest_host", "stream_host", "map_host", "weather_host"})
    services += std::string("\"") + key + "\": \"" + host + "\", ";
  services += "\"extra_ca_file\": \"" + dir + "/certs/ca.pem\"}";
  return write_file_atomic(dir + "/services.json", services);
}

}  // namespace

// The rectangle is clamped to the image, with x1 and y1 exclusive. The test is called once for
// each pixel inside.
int count_pixels(const RgbaImage& img, int x0, int y0, int x1, int y1, const PixelTest& is) {
  int n = 0;
  for (int y = std::max(0, y0); y < y1 && y < img.height; ++y)
    for (int x = std::max(0, x0); x < x1 && x < img.width; ++x) n += is(img.at(x, y)) ? 1 : 0;
  return n;
}

// All three colour channels must exceed 150. The fourth byte is not looked at.
bool bright(const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }

// Checks every 100 ms, then once more after the deadline, so a condition met at the last moment
// still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

void GuiEndToEnd::set_up_session(const std::string& name, int width, int height,
                                 const std::vector<std::string>& sim_args) {
  name_ = name;
  ASSERT_TRUE(display_.start(width, height)) << "Xvfb did not start";
  // mkdtemp replaces the XXXXXX in place, so the string itself becomes the folder's name.
  std::string tmpl = "/tmp/vx_" + name + "_XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl.data())) << tmpl;
  dir_ = tmpl;
  fs::create_directories(screenshot_dir());
  const std::string host = start_local_services(sim_, dir_, sim_args);
  ASSERT_FALSE(host.empty()) << "the local exchange gave no port";
  ASSERT_TRUE(install_app_against(dir_, host));
}

void GuiEndToEnd::TearDown() {
  // The program is stopped before the simulator so it doesn't outlive the services it talks to.
  if (app_->running()) {
    app_->signal(SIGTERM);
    app_->wait(30);
  }
  if (sim_.running()) {
    sim_.signal(SIGTERM);
    sim_.wait(10);
  }
  set_exe_dir_override("");
  reset_accounts_cache();
  if (!dir_.empty()) fs::remove_all(dir_);
}

void GuiEndToEnd::use_installation_files() {
  set_exe_dir_override(dir_);
  reset_accounts_cache();
}

void GuiEndToEnd::write_app_state(const AppState& state) {
  ASSERT_TRUE(write_file_atomic(path("app_state.txt"), state.to_text(1.0f)));
}

void GuiEndToEnd::start_app() {
  app_ = std::make_unique<ChildProcess>();
  ASSERT_TRUE(app_->start({path("vexalon")}, dir_, {"DISPLAY=" + display_.name()}, path("output.txt")));
}

void GuiEndToEnd::stop_app() {
  app_->signal(SIGTERM);
  // A clean stop must exit with code 0. The program's output is printed when it doesn't.
  ASSERT_EQ(app_->wait(30), std::optional<int>(0)) << output();
}

std::string GuiEndToEnd::output() const {
  std::string text;
  read_file(path("output.txt"), text);
  return text;
}

RgbaImage GuiEndToEnd::shot(const std::string& shot_name) {
  const std::string file = screenshot_dir() + "/" + name_ + "_" + shot_name + ".png";
  // A failed screenshot leaves an empty image of width 0, which wait_for_screen treats as not
  // seen.
  last_shot_ = display_.screenshot(file) ? load_png(file) : RgbaImage{};
  return last_shot_;
}

bool GuiEndToEnd::wait_for_screen(const std::string& shot_name, const ScreenTest& seen, std::chrono::seconds limit,
                                  std::time_t* taken) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Polling stops as soon as the program exits. taken gets the time read before the screenshot, so
  // it is never later than the capture.
  while (std::chrono::steady_clock::now() < end && app_->running()) {
    const std::time_t before = std::time(nullptr);
    if (shot(shot_name).width > 0 && seen(last_shot_)) {
      if (taken) *taken = before;
      return true;
    }
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

void GuiEndToEnd::xdotool(const std::string& args) {
  ASSERT_EQ(run_shell("DISPLAY=" + display_.name() + " xdotool " + args, 20), std::optional<int>(0)) << args;
  // The pause after each command gives the program time to handle the input.
  std::this_thread::sleep_for(150ms);
}

void GuiEndToEnd::click(int x, int y) {
  xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
  std::this_thread::sleep_for(150ms);
  xdotool("click 1");
  std::this_thread::sleep_for(300ms);
}

}  // namespace test
