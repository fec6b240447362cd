// The theme's values over the scaled dark style, and the font taken from the pack.
#include <gtest/gtest.h>
#include <string>


#include "shell/resource_pack.h"
#include "shell/ui/theme.h"
#include "tests/support/ui_harness.h"

TEST(Theme, ScalesTheDarkStyleThenSetsItsOwnValues) {
  test::UiHarness ui;
  const ImGuiStyle dark = ImGui::GetStyle();
  apply_theme(1.5f);
  const ImGuiStyle& s = ImGui::GetStyle();
  // Scaled sizes are truncated to whole pixels; the theme's own values are not scaled.
  EXPECT_FLOAT_EQ(s.FramePadding.x, static_cast<float>(static_cast<int>(dark.FramePadding.x * 1.5f)));
  EXPECT_FLOAT_EQ(s.ItemSpacing.y, static_cast<float>(static_cast<int>(dark.ItemSpacing.y * 1.5f)));
  EXPECT_FLOAT_EQ(s.WindowPadding.x, 5);
  EXPECT_FLOAT_EQ(s.WindowPadding.y, 5);
  EXPECT_FLOAT_EQ(s.WindowRounding, 4);
  EXPECT_FLOAT_EQ(s.ChildRounding, 4);
  EXPECT_FLOAT_EQ(s.FrameRounding, 3);
  const ImVec4 bg = s.Colors[ImGuiCol_WindowBg];
  EXPECT_FLOAT_EQ(bg.x, 0.106f);
  EXPECT_FLOAT_EQ(bg.y, 0.114f);
  EXPECT_FLOAT_EQ(bg.z, 0.137f);
  for (ImGuiCol c : {ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed})
    EXPECT_FLOAT_EQ(s.Colors[c].z, 0.137f);
  EXPECT_FLOAT_EQ(s.Colors[ImGuiCol_Border].z, 0.18f);
  EXPECT_FLOAT_EQ(s.Colors[ImGuiCol_SeparatorActive].y, 0.298f);
  for (ImGuiCol c : {ImGuiCol_ResizeGrip, ImGuiCol_ResizeGripHovered, ImGuiCol_ResizeGripActive})
    EXPECT_FLOAT_EQ(s.Colors[c].w, 0);  // no resize grip is visible
  // Everything else stays the dark default.
  EXPECT_FLOAT_EQ(s.Colors[ImGuiCol_Text].x, dark.Colors[ImGuiCol_Text].x);
  EXPECT_FLOAT_EQ(s.Colors[ImGuiCol_Button].z, dark.Colors[ImGuiCol_Button].z);
}

TEST(Theme, FontFromThePackOrTheBuiltInOne) {
  test::UiHarness ui;
  // Before the pack is open there is no font entry: the library's own font is used.
  EXPECT_FALSE(load_ui_font(1.0f));
  EXPECT_NE(ImGui::GetIO().FontDefault, nullptr);
  ASSERT_TRUE(ResourcePack::instance().open(std::string(VEXALON_APP_DIR) + "/resources.dat"));
  EXPECT_TRUE(load_ui_font(2.0f));
  ImFont* font = ImGui::GetIO().FontDefault;
  ASSERT_NE(font, nullptr);
  EXPECT_FLOAT_EQ(font->LegacySize, 28.0f);
  ASSERT_FALSE(font->Sources.empty());
  size_t size = 0;
  ASSERT_NE(ResourcePack::instance().get("JetBrainsMono-Regular.ttf", size), nullptr);
  EXPECT_EQ(static_cast<size_t>(font->Sources[0]->FontDataSize), size);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FontScaleMain, 1.0f);
  // Cyrillic glyphs come from the font, drawn in a frame without trouble.
  ui.frame([] { ImGui::TextUnformatted("Цена BTCUSDT"); });
  EXPECT_TRUE(font->IsGlyphInFont(0x0426));
  // Every sign the pages draw beyond the letters comes from the font, not as the fallback box:
  // the dash and "≤" of tooltips, run-log arrows, list dots and squares, the check mark.
  ImFontBaked* baked = font->GetFontBaked(font->LegacySize);
  for (ImWchar c : {0x2013, 0x2192, 0x2264, 0x25A0, 0x25CF, 0x2713})
    EXPECT_NE(baked->FindGlyphNoFallback(c), nullptr) << std::hex << c;
}

TEST(Theme, DamagedFontDataIsRecognised) {
  ResourcePack installed;
  ASSERT_TRUE(installed.open(std::string(VEXALON_APP_DIR) + "/resources.dat"));
  size_t size = 0;
  const uint8_t* real = installed.get("JetBrainsMono-Regular.ttf", size);
  ASSERT_NE(real, nullptr);
  EXPECT_TRUE(font_data_usable(real, size));
  const std::string font(reinterpret_cast<const char*>(real), size);
  std::string no_cmap = font;  // the character map's directory entry renamed
  no_cmap.replace(no_cmap.find("cmap"), 4, "xmap");
  const std::string cases[] = {"", "not a font at all, just some text of the right length",
                               font.substr(0, 12), font.substr(0, font.size() / 2), no_cmap};
  for (const std::string& bytes : cases)
    EXPECT_FALSE(font_data_usable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        << bytes.size() << " bytes";
  EXPECT_FALSE(font_data_usable(nullptr, 0));
}
