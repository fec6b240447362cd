// Draws the sidebar and the Settings page with two accounts in a real window and saves what the
// window shows as PNG files: settings.png, then settings_confirm.png with the REMOVE dialog open.
// Usage: settings_screenshot <output folder>   (run under xvfb-run)
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/accounts.h"
#include "shell/app_state.h"
#include "shell/platform.h"
#include "shell/ui/confirm_dialog.h"
#include "shell/ui/settings_window.h"
#include "shell/ui/side_bar.h"
#include "shell/resource_pack.h"
#include "shell/ui/textures.h"
#include "shell/ui/theme.h"

namespace {

// Reads the current framebuffer as RGBA and writes it as a PNG; it must run after rendering and
// before the buffers are swapped.
bool save_png(const std::string& path, int width, int height) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  // Rows are packed with no padding, so each is exactly width * 4 bytes, the stride given to the
  // PNG writer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL returns the bottom row first, so the rows are flipped to get an upright image.
  stbi_flip_vertically_on_write(1);
  return stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  // The data folder is pointed inside the output folder, so the accounts file and any app state
  // are written there and not beside the executable.
  std::filesystem::create_directories(out + "/data");
  set_exe_dir_override(out + "/data");

  Account main_account;
  main_account.title = "Main";
  main_account.api_key = "vK3xQ9sLm2";
  main_account.secret = "0123456789";
  Account paper;
  paper.title = "Paper trading";
  paper.testnet = true;
  // The accounts are stored before the page is built, so the Settings page finds both when it
  // reads the file.
  save_accounts_file({main_account, paper});

  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(900, 640, "Vexalon", nullptr, nullptr);
  if (!window) return 1;
  glfwMakeContextCurrent(window);

  ImGui::CreateContext();
  // No ini file, so window positions left by earlier runs cannot change the picture.
  ImGui::GetIO().IniFilename = nullptr;
  // The pack is opened before the font and the icons, which are read from it.
  ResourcePack::instance().open(std::string(VEXALON_APP_DIR) + "/resources.dat");
  load_ui_font(1.0f);
  apply_theme(1.0f);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330");

  AppState state;
  state.active_account = 0;
  SideBar side_bar;
  side_bar.view = AppView::Settings;
  {
    // The names follow the slot order set_icons hands out, from the logo first to the big logo
    // last.
    const char* names[] = {"logo.png",   "b_portfolio.png", "b_charts.png",   "b_feed.png",
                           "b_schema.png", "b_prism.png",   "b_ai.png",       "b_globe.png",
                           "b_settings.png", "b_exit.png",  "logo_big.png"};
    std::array<uint32_t, 11> ids{};
    int32_t w = 0, h = 0;
    for (size_t i = 0; i < ids.size(); ++i) load_texture_from_pack(names[i], ids[i], w, h);
    side_bar.set_icons(ids);
  }
  SettingsWindow settings;
  // The add form is opened so the screenshot shows its fields too.
  settings.add_form_open = true;
  bool exit_requested = false;

  int failures = 0;
  // The page settles over the first frames and the first shot is taken at frame 5; the dialog
  // opened then has frames 6 to 11 to appear before the second shot.
  for (int frame = 0; frame < 12; ++frame) {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    side_bar.draw(exit_requested);
    settings.render(state);
    ConfirmDialog::instance().draw(state);
    ImGui::Render();
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(kBackgroundColour[0], kBackgroundColour[1], kBackgroundColour[2], kBackgroundColour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    // The dialog is opened only after the first shot, so settings.png shows the page alone.
    if (frame == 5) {
      if (!save_png(out + "/settings.png", width, height)) ++failures;
      ConfirmRequest request;
      request.title = "DELETE ACCOUNT?";
      request.message = SettingsWindow::remove_message();
      request.confirm_label = "DELETE";
      ConfirmDialog::instance().open(request);
    }
    // The second shot is taken in the last frame, with the REMOVE dialog showing.
    if (frame == 11 && !save_png(out + "/settings_confirm.png", width, height)) ++failures;
    glfwSwapBuffers(window);
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  std::printf("wrote %s/settings.png and %s/settings_confirm.png\n", out.c_str(), out.c_str());
  // The exit code is 1 if either PNG could not be written.
  return failures == 0 ? 0 : 1;
}
