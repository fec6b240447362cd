#include "shell/ui/ui_kit.h"

#include <gtest/gtest.h>

#include "shell/ui/confirm_dialog.h"
#include "shell/ui/settings_window.h"
#include "shell/ui/side_bar.h"
#include "tests/support/data_dir.h"
#include "tests/support/ui_harness.h"

namespace {

struct Stacks {
  int colours, vars, windows, ids;
  bool operator==(const Stacks&) const = default;
};

Stacks stacks() {
  ImGuiContext& g = *GImGui;
  return {g.ColorStack.Size, g.StyleVarStack.Size, g.CurrentWindowStack.Size, g.CurrentWindow->IDStack.Size};
}

// The colour of the first vertex drawn with this texture in the last frame.
ImU32 image_colour(ImDrawData* data, ImTextureID texture) {
  for (ImDrawList* list : data->CmdLists)
    for (const ImDrawCmd& cmd : list->CmdBuffer)
      if (cmd.ElemCount > 0 && cmd.TexRef.GetTexID() == texture)
        return list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset)])].col;
  return 0;
}

}  // namespace

class UiKitBalance : public DataDirTest {};

// Every push has its pop: each drawing function leaves the style and window stacks as it found them.
TEST_F(UiKitBalance, EveryFunctionLeavesTheStacksAsItFoundThem) {
  test::UiHarness ui;
  AppState state;
  SideBar bar;
  SettingsWindow settings;
  settings.add_form_open = true;
  std::vector<std::string> unbalanced;
  auto check = [&](const char* name, const std::function<void()>& f) {
    const Stacks before = stacks();
    f();
    if (!(stacks() == before)) unbalanced.push_back(name);
  };
  int current = 0;
  const char* items[] = {"A", "B"};
  double number = 1;
  bool hidden_table_shown = false;
  int hidden_tables = 0;
  auto draw = [&] {
    check("side bar", [&] {
      bool exit = false;
      bar.about_open = true;
      bar.draw(exit);
    });
    check("settings", [&] { settings.render(state); });
    check("confirm", [&] { ConfirmDialog::instance().draw(state); });
    ImGui::Begin("kit");
    check("frame style", [] {
      push_frame_style(1, 4, 2, 2, 4);
      pop_frame_style();
    });
    check("panel style", [] {
      push_panel_style();
      pop_panel_style();
    });
    check("scrollbar style", [] {
      push_scrollbar_style(1);
      pop_scrollbar_style();
    });
    check("flat buttons", [] {
      push_flat_button_style();
      pop_flat_button_style();
    });
    check("table", [] {
      if (begin_styled_table("t", 2, 0)) {
        styled_table_next_row(true, true, false, 18);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("cell");
        styled_table_next_row(true, false, true, 18);
        end_styled_table();
      }
    });
    check("hidden table", [&] {
      ImGui::SetNextWindowCollapsed(true);
      if (!ImGui::Begin("collapsed")) {
        ++hidden_tables;
        if (begin_styled_table("t2", 2, 0)) {
          hidden_table_shown = true;
          end_styled_table();
        }
      }
      ImGui::End();
    });
    check("header", [] {
      draw_panel_header("##h", "TITLE", 1, 70, 0.8f);
      ImGui::Button("RESET");
      ImGui::EndChild();
    });
    check("combo", [&] { colored_combo(nullptr, 1, "##c", &current, items, 2, 80, kComboColored, nullptr); });
    check("number", [&] { input_number("##n", &number, 60); });
    check("hint", [] {
      ImGui::Button("field");
      draw_item_hint("USDT", 1);
    });
    ImGui::End();
  };
  ConfirmRequest r;
  r.title = "T?";
  r.confirm_label = "OK";
  r.show_dont_ask = true;
  r.dont_ask = &state.skip_cancel_confirm;
  ConfirmDialog::instance().open(r);
  ui.frames(3, draw);
  ui.press_key(ImGuiKey_Escape, draw);
  EXPECT_TRUE(unbalanced.empty()) << unbalanced.front();
  EXPECT_GT(hidden_tables, 0);
  EXPECT_FALSE(hidden_table_shown);
}

TEST(SideBarTint, AClickTurnsTheEntryBlueFromTheNextFrame) {
  test::UiHarness ui;
  SideBar bar;
  std::array<uint32_t, 11> ids{};
  for (uint32_t i = 0; i < 11; ++i) ids[i] = 100 + i;
  bar.set_icons(ids);
  bar.view = AppView::Portfolio;
  bool exit = false;
  auto draw = [&] { bar.draw(exit); };
  ui.frames(2, draw);
  const ImU32 blue = ImGui::GetColorU32(ImVec4(0.25f, 0.45f, 0.92f, 1));
  const ImU32 grey = ImGui::GetColorU32(ImVec4(0.7f, 0.7f, 0.7f, 1));
  const ImTextureID portfolio = 101, market = 102;
  EXPECT_EQ(image_colour(ui.draw_data(), portfolio), blue);
  EXPECT_EQ(image_colour(ui.draw_data(), market), grey);

  const ImVec2 market_centre = ui.find_all("top_btn").at(1).rect.GetCenter();
  ui.move_mouse(market_centre);
  ui.frame(draw);
  EXPECT_EQ(image_colour(ui.draw_data(), market), IM_COL32_WHITE);  // hovered
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  ui.frame(draw);
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  ui.frame(draw);  // the click lands in this frame
  EXPECT_EQ(bar.view, AppView::Market);
  EXPECT_EQ(image_colour(ui.draw_data(), portfolio), blue);
  ui.frame(draw);
  EXPECT_EQ(image_colour(ui.draw_data(), market), blue);
  EXPECT_EQ(image_colour(ui.draw_data(), portfolio), grey);
  EXPECT_EQ(image_colour(ui.draw_data(), 100), IM_COL32_WHITE);  // the logo is never tinted
}
