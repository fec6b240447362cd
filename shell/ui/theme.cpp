#include "shell/ui/theme.h"

#include <climits>
#include <imgui.h>

#include "shell/resource_pack.h"

bool load_ui_font(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  // Basic Latin + Latin-1, Cyrillic + Supplement, Cyrillic Extended-A and -B.
  static const ImWchar ranges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2DE0, 0x2DFF, 0xA640, 0xA69F, 0};
  ImFont* font = nullptr;
  size_t size = 0;
  const uint8_t* data = ResourcePack::instance().get("JetBrainsMono-Regular.ttf", size);
  if (data && size > 0 && size <= INT_MAX) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the pack's cache keeps the bytes for the whole run
    font = io.Fonts->AddFontFromMemoryTTF(const_cast<uint8_t*>(data), static_cast<int>(size), 14.0f * scale,
                                          &config, ranges);
  }
  const bool from_pack = font != nullptr;
  if (!font) font = io.Fonts->AddFontDefault();
  io.FontDefault = font;
  ImGui::GetStyle().FontScaleMain = 1.0f;
  return from_pack;
}

void apply_theme(float scale) {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.ScaleAllSizes(scale);
  style.WindowPadding = ImVec2(5, 5);
  style.WindowRounding = 4;
  style.ChildRounding = 4;
  style.FrameRounding = 3;
  ImVec4* c = style.Colors;
  const ImVec4 background(kBackgroundColour[0], kBackgroundColour[1], kBackgroundColour[2], kBackgroundColour[3]);
  c[ImGuiCol_WindowBg] = background;
  c[ImGuiCol_TitleBg] = background;
  c[ImGuiCol_TitleBgActive] = background;
  c[ImGuiCol_TitleBgCollapsed] = background;
  c[ImGuiCol_Border] = ImVec4(0.15f, 0.15f, 0.18f, 1.0f);
  c[ImGuiCol_SeparatorHovered] = ImVec4(0.275f, 0.298f, 0.325f, 1.0f);
  c[ImGuiCol_SeparatorActive] = ImVec4(0.275f, 0.298f, 0.325f, 1.0f);
  c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripHovered] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripActive] = ImVec4(0, 0, 0, 0);
}
