#pragma once
// Whether the texts of a window show whole, measured with the program's own font: table headers
// and cells against their columns, buttons against their own width and their window's edge.
// Header-only; the test links the shell's UI library (theme and font) and depends on the
// resource pack target.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "shell/resource_pack.h"
#include "shell/ui/theme.h"
#include "shell/ui_scale.h"
#include "tests/support/ui_harness.h"

namespace test {

// The program's look at `scale` in the harness's context: the pack's UI font at 14 × scale, the
// theme, and ui_scale for the pages. Call before the first frame; reset ui_scale afterwards.
inline void use_program_look(float scale) {
  ASSERT_TRUE(ResourcePack::instance().open(std::string(VEXALON_APP_DIR) + "/resources.dat"));
  ASSERT_TRUE(load_ui_font(scale)) << "the pack's font was not used";
  apply_theme(scale);
  ui_scale = scale;
}

// `body` at each common UI scale (1 and 1.5), in a fresh harness over a 1600 x 900 screen scaled
// alike, with the program's look. ui_scale is 1 again afterwards.
inline void at_common_scales(const std::function<void(UiHarness& ui, float scale)>& body) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(::testing::Message() << "UI scale " << scale);
    UiHarness ui(ImVec2(1600 * scale, 900 * scale));
    use_program_look(scale);
    body(ui, scale);
    ui_scale = 1.0f;
  }
}

inline std::string fit_message(const std::string& what, float needed, float shown) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, ": needs %.1f px, shows %.1f px", needed, shown);
  return what + numbers;
}

// Every column of every table drawn in the last frame whose header or cell contents reach past
// what the column shows (its own width, cut by the table's visible area).
inline std::vector<std::string> cut_table_texts() {
  std::vector<std::string> cut;
  ImGuiContext& g = *GImGui;
  for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
    ImGuiTable* table = g.Tables.TryGetMapData(i);
    if (!table || table->LastFrameActive != g.FrameCount) continue;
    for (int n = 0; n < table->ColumnsCount; ++n) {
      const ImGuiTableColumn& column = table->Columns[n];
      const float needed =
          ImMax(column.ContentMaxXHeadersIdeal, ImMax(column.ContentMaxXFrozen, column.ContentMaxXUnfrozen));
      const float shown_to = column.ClipRect.Max.x;
      if (needed > shown_to + 0.5f) {
        const char* name = ImGui::TableGetColumnName(table, n);
        cut.push_back(fit_message(std::string(table->OuterWindow->Name) + " / " + (name ? name : "?"),
                                  needed - column.WorkMinX, shown_to - column.WorkMinX));
      }
    }
  }
  return cut;
}

// Buttons drawn with this label whose text does not fit between their frame paddings, or that
// reach past the right or bottom edge of the window `window` (by name) as it is shown.
inline std::vector<std::string> cut_buttons(const UiHarness& ui, const std::string& label, const char* window) {
  std::vector<std::string> cut;
  const ImGuiWindow* w = ImGui::FindWindowByName(window);
  if (!w) return {std::string("no window ") + window};
  const std::string visible = label.substr(0, label.find("##"));
  const float text = ImGui::CalcTextSize(visible.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
  for (const FoundItem& item : ui.find_all(label)) {
    if (item.rect.GetWidth() + 0.5f < text) cut.push_back(fit_message(visible, text, item.rect.GetWidth()));
    if (item.rect.Max.x > w->InnerClipRect.Max.x + 0.5f)
      cut.push_back(fit_message(visible + " past the window's right edge", item.rect.Max.x - w->Pos.x,
                                w->InnerClipRect.Max.x - w->Pos.x));
    if (item.rect.Max.y > w->InnerClipRect.Max.y + 0.5f)
      cut.push_back(fit_message(visible + " below the window's bottom", item.rect.Max.y - w->Pos.y,
                                w->InnerClipRect.Max.y - w->Pos.y));
  }
  return cut;
}

}  // namespace test
