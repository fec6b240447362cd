#include "shell/ui/theme.h"

#include <climits>
#include <cstring>
#include <imgui.h>

#include "shell/resource_pack.h"

namespace {

uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

}  // namespace

bool font_data_usable(const uint8_t* data, size_t size) {
  if (!data || size < 12 || size > INT_MAX) return false;
  const uint32_t version = be32(data);
  if (version != 0x00010000 && version != 0x74727565 /* true */ && version != 0x4F54544F /* OTTO */) return false;
  const uint64_t tables = be16(data + 4);
  if (12 + 16 * tables > size) return false;
  // Offset and length of a table; false when it is missing or reaches past the data.
  auto find = [&](const char* tag, uint64_t& offset, uint64_t& length) {
    for (uint64_t i = 0; i < tables; ++i) {
      const uint8_t* rec = data + 12 + 16 * i;
      if (std::memcmp(rec, tag, 4) != 0) continue;
      offset = be32(rec + 8);
      length = be32(rec + 12);
      return offset + length <= size;
    }
    return false;
  };
  uint64_t off = 0, len = 0;
  // The fields the rasteriser reads before it can fail gracefully.
  if (!find("head", off, len) || len < 54) return false;
  if (!find("hhea", off, len) || len < 36) return false;
  if (!find("hmtx", off, len)) return false;
  const bool outlines = (find("glyf", off, len) && find("loca", off, len)) || find("CFF ", off, len);
  if (!outlines || !find("cmap", off, len) || len < 4) return false;
  // A Unicode character map.
  const uint64_t maps = be16(data + off + 2);
  if (4 + 8 * maps > len) return false;
  for (uint64_t i = 0; i < maps; ++i) {
    const uint8_t* rec = data + off + 4 + 8 * i;
    const uint32_t platform = be16(rec), encoding = be16(rec + 2);
    const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    if (unicode && be32(rec + 4) < len) return true;
  }
  return false;
}

bool load_ui_font(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  // Basic Latin + Latin-1, Cyrillic + Supplement, General Punctuation (the dash of tooltips),
  // Arrows (run-log lines), Mathematical Operators ("≤"), Geometric Shapes (the dots and squares
  // of lists and logs), the check mark of handled orders, Cyrillic Extended-A and -B.
  static const ImWchar ranges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2010, 0x205E, 0x2190, 0x21FF, 0x2200, 0x22FF,
                                   0x25A0, 0x25FF, 0x2713, 0x2713, 0x2DE0, 0x2DFF, 0xA640, 0xA69F, 0};
  ImFont* font = nullptr;
  size_t size = 0;
  const uint8_t* data = ResourcePack::instance().get("JetBrainsMono-Regular.ttf", size);
  // A damaged entry must not reach the rasteriser, which stops the program on bad data.
  if (font_data_usable(data, size)) {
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
