/*
 * Opens an undecorated 1600x900 GLFW window with an OpenGL 3.3 core context and sets up ImGui and
 * a plot context on it. A test then draws frames with a chosen mouse state, reads the back buffer
 * as top-first RGBA rows and writes it as a PNG. When GLFW or the window fails, construction stops
 * early and window_ stays null; ok() reports that, and the destructor then tears nothing down.
 */
#include "tests/views/gl_window.h"

#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>

#include "views/ui/plot/plot.h"

namespace test {

GlWindow::GlWindow() {
  if (!glfwInit()) return;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  window_ = glfwCreateWindow(kWidth, kHeight, "Vexalon market", nullptr, nullptr);
  if (!window_) return;
  glfwMakeContextCurrent(window_);
  ImGui::CreateContext();
  plot_ = create_plot_context();
  ImGuiIO& io = ImGui::GetIO();
  // With no ini file, no window layout is loaded or saved, so each run starts from the same state.
  io.IniFilename = nullptr;
  const char* font = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
  // The built-in font is used when the file is missing or fails to load.
  if (!std::filesystem::exists(font) || !io.Fonts->AddFontFromFileTTF(font, 14.0f)) io.Fonts->AddFontDefault();
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(5, 5);
  style.WindowRounding = 4;
  style.ChildRounding = 4;
  style.FrameRounding = 3;
  ImGui_ImplGlfw_InitForOpenGL(window_, true);
  ImGui_ImplOpenGL3_Init("#version 330");
}

GlWindow::~GlWindow() {
  // Shutdown runs in the reverse order of setup.
  if (!window_) return;
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  destroy_plot_context(plot_);
  ImGui::DestroyContext();
  glfwDestroyWindow(window_);
  glfwTerminate();
}

void GlWindow::frame(const std::function<void()>& draw, ImVec2 mouse, bool left_down) {
  glfwPollEvents();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // The mouse events are queued before NewFrame, so this frame already sees the given position and
  // button state.
  io.AddMousePosEvent(mouse.x, mouse.y);
  io.AddMouseButtonEvent(0, left_down);
  ImGui::NewFrame();
  draw();
  ImGui::Render();
  int w = 0, h = 0;
  glfwGetFramebufferSize(window_, &w, &h);
  glViewport(0, 0, w, h);
  glClearColor(0.106f, 0.114f, 0.137f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

std::vector<unsigned char> GlWindow::pixels(int& w, int& h) const {
  glfwGetFramebufferSize(window_, &w, &h);
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
  // An alignment of 1 keeps rows tightly packed at w*4 bytes, which matches the buffer size.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  std::vector<unsigned char> flipped(rgba.size());
  const size_t row = static_cast<size_t>(w) * 4;
  // GL returns the bottom row first; with h = 900, output row 0 takes GL row 899.
  for (int y = 0; y < h; ++y) std::copy_n(&rgba[(h - 1 - y) * row], row, &flipped[y * row]);
  return flipped;
}

void GlWindow::swap() { glfwSwapBuffers(window_); }

bool write_png(const std::filesystem::path& path, int w, int h, const std::vector<unsigned char>& rgba) {
  return stbi_write_png(path.string().c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

}  // namespace test
