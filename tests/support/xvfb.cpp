#include "tests/support/xvfb.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <stb_image.h>
#include <unistd.h>

namespace test {

XvfbDisplay::~XvfbDisplay() { stop(); }

void XvfbDisplay::stop() {
  server_.signal(SIGTERM);  // lets Xvfb remove its lock file
  server_.wait(5);
}

bool XvfbDisplay::start(int width, int height) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const bool started = server_.start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                      "-nolisten", "tcp", "-noreset"},
                                     "", {}, "/dev/null");
  ::close(fds[1]);
  std::string number;
  if (started) {
    // Xvfb writes the display number it chose, then a line feed, once it accepts clients. Setting
    // up its software GL takes it seconds, on a loaded machine more than ten: the bound is only
    // for a server that hangs (one that exits closes the pipe, which ends the wait at once).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[16];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fds[0]);
  if (number.empty() || number.find('\n') == std::string::npos) return false;
  name_ = ":" + number.substr(0, number.find('\n'));
  return true;
}

bool XvfbDisplay::screenshot(const std::string& png_path) const {
  if (name_.empty()) return false;
  const std::string cmd = "xwd -root -silent -display " + name_ + " | /usr/bin/convert xwd:- png:'" + png_path + "'";
  const auto status = run_shell(cmd, 20);
  return status && *status == 0;
}

RgbaImage load_png(const std::string& path) {
  RgbaImage image;
  int channels = 0;
  stbi_uc* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 4);
  if (!data) return {};
  image.pixels.assign(data, data + static_cast<size_t>(image.width) * image.height * 4);
  stbi_image_free(data);
  return image;
}

}  // namespace test
