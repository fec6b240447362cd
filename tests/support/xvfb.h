#pragma once
// A private virtual X display for tests that open real windows, and screenshots of it.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace test {

class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  ~XvfbDisplay();
  // Starts Xvfb on a display number it picks itself (so parallel tests never collide).
  // False when Xvfb can't be started, ends before it takes clients or hangs for a minute.
  bool start(int width = 1920, int height = 1080);
  // ":N", or "" before start.
  const std::string& name() const { return name_; }
  // Ends the server now, as a closed session would: its clients lose their connection.
  void stop();
  // Saves the whole screen as a PNG (xwd, then ImageMagick). False on failure.
  bool screenshot(const std::string& png_path) const;

 private:
  ChildProcess server_;
  std::string name_;
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // 4 bytes per pixel, rows top to bottom
  const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Reads a PNG file; an empty image when it can't.
RgbaImage load_png(const std::string& path);

}  // namespace test
