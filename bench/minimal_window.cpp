// The reference for the start-up measure (bench/peers/run-startup): the least a program on the
// same window stack does before its first frame. It creates the window with the application's
// hints (OpenGL 3.3 core, undecorated, maximised, vsync), initialises GLEW, an ImGui context and
// its GLFW and OpenGL 3 back ends, renders one empty frame, swaps, reports that swap as the
// application does under VEXALON_REPORT_FIRST_FRAME, and ends.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cstdio>

#include "shell/first_frame_report.h"

int main() {
  if (!glfwInit()) {
    std::fprintf(stderr, "minimal_window: GLFW could not be initialised (no display?)\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(1600, 900, "minimal window", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "minimal_window: the window could not be created (OpenGL 3.3 core needed)\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwMaximizeWindow(window);
  glfwSwapInterval(1);
  glewExperimental = GL_TRUE;
  if (glewInit() != GLEW_OK) std::fprintf(stderr, "minimal_window: GLEW could not be initialised\n");
  glGetError();

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // leaves no file behind
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330");

  glfwPollEvents();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  ImGui::Render();
  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
  print_first_frame_report();

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
