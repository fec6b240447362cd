#pragma once
// The few shared look-and-feel pieces the Market page draws with: a panel header strip, the
// flat button style and the framed combo style, in the application's dark palette. They
// mirror the shell's UI kit so the page looks like every other page.
#include <imgui.h>

namespace market_kit {

inline const ImVec4 kPanelBg(0.086f, 0.094f, 0.114f, 1.0f);
inline const ImVec4 kFrame(0.141f, 0.157f, 0.176f, 1.0f);
inline const ImVec4 kFrameHover(0.275f, 0.298f, 0.325f, 1.0f);
inline const ImVec4 kBorder(0.15f, 0.15f, 0.18f, 1.0f);
inline const ImVec4 kHeader(0.2f, 0.22f, 0.25f, 1.0f);
inline const ImVec4 kText(0.8f, 0.8f, 0.8f, 1.0f);
inline const ImVec4 kDimText(0.667f, 0.667f, 0.667f, 1.0f);
inline const ImVec4 kGreen(0.07f, 0.72f, 0.53f, 1.0f);
inline const ImVec4 kRed(0.93f, 0.30f, 0.37f, 1.0f);

// Header strip 36 x scale high; with right_reserve > 0 the cursor is left at the reserved
// area's top-left (6 x scale down). The caller ends the child and draws a separator.
inline void panel_header(const char* id, const char* title, float scale, float right_reserve) {
  ImGui::BeginChild(id, ImVec2(0, 36 * scale), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
  if (title && title[0]) {
    ImGui::SetCursorPos(ImVec2(20 * scale, 12 * scale));
    ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", title);
  }
  if (right_reserve > 0) ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - right_reserve, 6 * scale));
}

// Four colours; pop 4.
inline void push_flat_button_style() {
  ImGui::PushStyleColor(ImGuiCol_Button, kFrame);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_Text, kDimText);
}

// Eleven colours and four style values; undo with pop_frame_style().
inline void push_frame_style(float scale, float pad_x, float pad_y, float rounding, float popup_pad_x) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, kFrame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_Border, kBorder);
  ImGui::PushStyleColor(ImGuiCol_Header, kHeader);
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_Text, kText);
  ImGui::PushStyleColor(ImGuiCol_Button, kFrame);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, kFrameHover);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad_x * scale, pad_y * scale));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding * scale);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(popup_pad_x * scale, 6 * scale));
}

inline void pop_frame_style() {
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor(11);
}

}  // namespace market_kit
