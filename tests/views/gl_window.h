#pragma once
// A real GLFW window with the GUI's OpenGL 3 back end, for screenshot tests under Xvfb.
#include <filesystem>
#include <functional>
#include <vector>

#include <imgui.h>

struct GLFWwindow;
struct PlotContext;

namespace test {

class GlWindow {
 public:
  static constexpr int kWidth = 1600, kHeight = 900;
  GlWindow();
  ~GlWindow();
  GlWindow(const GlWindow&) = delete;
  GlWindow& operator=(const GlWindow&) = delete;
  bool ok() const { return window_ != nullptr; }

  // One GUI frame drawn into the back buffer; the mouse is put where given (left button state too).
  void frame(const std::function<void()>& draw, ImVec2 mouse, bool left_down = false);
  // The back buffer as RGBA rows, top row first (read before swap()).
  std::vector<unsigned char> pixels(int& w, int& h) const;
  void swap();

 private:
  GLFWwindow* window_ = nullptr;
  PlotContext* plot_ = nullptr;
};

bool write_png(const std::filesystem::path& path, int w, int h, const std::vector<unsigned char>& rgba);

}  // namespace test
