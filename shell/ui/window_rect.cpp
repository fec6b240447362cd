#include "shell/ui/window_rect.h"

#include "shell/ui/ui_kit.h"

void place_window_on_first_use(const Rect& stored, ImVec2 default_pos, ImVec2 default_size) {
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  if (stored.x != -1) {
    ImGui::SetNextWindowPos(ImVec2(origin.x + stored.x, origin.y + stored.y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(stored.w, stored.h), ImGuiCond_FirstUseEver);
  } else {
    ImGui::SetNextWindowPos(ImVec2(origin.x + default_pos.x, origin.y + default_pos.y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(default_size, ImGuiCond_FirstUseEver);
  }
}

void keep_window_rect(Rect& stored, float scale) {
  clamp_window_min_pos(38 * scale, 50 * scale, scale);
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  stored = Rect{pos.x - origin.x, pos.y - origin.y, size.x, size.y};
}
