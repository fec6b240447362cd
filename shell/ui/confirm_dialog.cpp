/*
 * Draws the single modal confirmation popup with Dear ImGui. open() stores the request and marks
 * the popup to be opened at the next draw(), since ImGui opens popups while drawing the frame.
 * draw() centres the title, optional grey message, optional "Don't ask anymore" checkbox and two
 * buttons, then either runs the confirm action or cancels, and saves the application state. Long
 * texts are broken by wrap_lines() at the current font's word-wrap positions.
 */
#include "shell/ui/confirm_dialog.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "shell/app_state.h"
#include "shell/ui/ui_kit.h"
#include "shell/ui_scale.h"

namespace {

constexpr const char* kPopupId = "ConfirmAction";
constexpr float kWidth = 340;
constexpr float kPadding = 24;

bool is_gap(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void centered_lines(const std::vector<std::string>& lines, float width, const ImVec4* colour) {
  for (const auto& line : lines) {
    // The line is centred in the full window width: a 100-wide line in a 340-wide window starts at
    // x = 120.
    ImGui::SetCursorPosX((width - ImGui::CalcTextSize(line.c_str()).x) * 0.5f);
    if (colour)
      ImGui::TextColored(*colour, "%s", line.c_str());
    else
      ImGui::TextUnformatted(line.c_str());
  }
}

std::vector<std::string> fitted_lines(const std::string& text, float wrap_width) {
  // Text that fits on one line is kept whole, so an empty title still gives one line.
  if (ImGui::CalcTextSize(text.c_str()).x <= wrap_width) return {text};
  return ConfirmDialog::wrap_lines(text, ImGui::GetFontSize(), wrap_width);
}

}  // namespace

ConfirmDialog& ConfirmDialog::instance() {
  static ConfirmDialog dialog;
  return dialog;
}

void ConfirmDialog::open(const ConfirmRequest& request) {
  request_ = request;
  open_ = true;
  // ImGui::OpenPopup runs only inside the frame, so it waits for draw().
  open_pending_ = true;
}

bool ConfirmDialog::is_destructive_label(const std::string& label) {
  // An exact, case-sensitive match: "Delete" gets the green button.
  return label == "DELETE" || label == "STOP" || label == "YES";
}

std::vector<std::string> ConfirmDialog::wrap_lines(const std::string& text, float font_size, float wrap_width) {
  std::vector<std::string> lines;
  ImFont* font = ImGui::GetFont();
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* brk = font->CalcWordWrapPosition(font_size, p, end, wrap_width);
    // When not even one character fits the width, the break position doesn't advance; taking one
    // UTF-8 character ensures the loop still makes progress.
    if (brk <= p) {
      // At least one whole (UTF-8) character per line.
      unsigned int c = 0;
      brk = p + ImTextCharFromUtf8(&c, p, end);
    }
    const char* line_end = brk;
    while (line_end > p && is_gap(line_end[-1])) --line_end;
    lines.emplace_back(p, line_end);
    p = brk;
    while (p < end && is_gap(*p)) ++p;
  }
  return lines;
}

void ConfirmDialog::draw(AppState& app_state) {
  if (!open_) return;
  const float s = ui_scale;
  if (open_pending_) {
    ImGui::OpenPopup(kPopupId);
    open_pending_ = false;
  }

  // Every push here is matched by PopStyleColor(2) and PopStyleVar(2) on both return paths.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadding * s, kPadding * s));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8 * s);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, Palette::kPanelBackground);
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0, 0, 0, 0.7f));
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(kWidth * s, 0));

  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize;
  // False also when ImGui closed the modal without either button; open_ is then cleared, so later
  // draws return early.
  if (!ImGui::BeginPopupModal(kPopupId, nullptr, flags)) {
    // Closed by the GUI without either button: the dialog is over, the action does not run.
    if (!open_pending_) open_ = false;
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
    return;
  }

  const float width = kWidth * s;
  // Text wraps inside the padding: (340 - 2 * 24) = 292 units at scale 1.
  const float wrap = (kWidth - 2 * kPadding) * s;

  ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * 1.1f);
  centered_lines(fitted_lines(request_.title, wrap), width, nullptr);
  ImGui::PopFont();

  if (!request_.message.empty()) {
    ImGui::Dummy(ImVec2(0, 8 * s));
    const ImVec4 grey(0.5f, 0.5f, 0.5f, 1.0f);
    centered_lines(fitted_lines(request_.message, wrap), width, &grey);
  }
  ImGui::Dummy(ImVec2(0, 16 * s));

  // Shown only with both the offer and a flag to edit; the checkbox writes straight into the
  // caller's flag, which the save after either button keeps.
  if (request_.show_dont_ask && request_.dont_ask) {
    ImGui::PushStyleColor(ImGuiCol_FrameBg, Palette::kFrame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Palette::kFrameHover);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Palette::kFrameHover);
    ImGui::PushStyleColor(ImGuiCol_Border, Palette::kBorder);
    ImGui::PushStyleColor(ImGuiCol_Text, Palette::kText);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    const char* label = "Don't ask anymore";
    // The sum of box, spacing and label width, used only to centre the checkbox.
    const float whole = ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().ItemInnerSpacing.x +
                        ImGui::CalcTextSize(label).x;
    ImGui::SetCursorPosX((width - whole) * 0.5f);
    ImGui::Checkbox(label, request_.dont_ask);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(5);
    ImGui::Dummy(ImVec2(0, 16 * s));
  }

  const ImVec2 button(100 * s, 32 * s);
  const float gap = 12 * s;
  // Two 100-wide buttons and a 12 gap take 212 units, so the pair starts at (340 - 212) / 2 = 64
  // at scale 1.
  ImGui::SetCursorPosX((width - (2 * button.x + gap)) * 0.5f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4 * s);

  if (is_destructive_label(request_.confirm_label)) {
    ImGui::PushStyleColor(ImGuiCol_Button, Palette::kRed);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.45f, 0.52f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.8f, 0.15f, 0.22f, 1));
  } else {
    ImGui::PushStyleColor(ImGuiCol_Button, Palette::kGreen);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.22f, 0.87f, 0.68f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.0f, 0.57f, 0.38f, 1));
  }
  // Enter confirms with key repeat on, while Escape below reacts only to a fresh press.
  const bool confirm = ImGui::Button(request_.confirm_label.c_str(), button) || ImGui::IsKeyPressed(ImGuiKey_Enter, true);
  hand_cursor_on_hover();
  ImGui::PopStyleColor(3);

  ImGui::SameLine(0, gap);
  push_flat_button_style();
  const bool cancel = ImGui::Button(request_.cancel_label.c_str(), button) || ImGui::IsKeyPressed(ImGuiKey_Escape, false);
  hand_cursor_on_hover();
  pop_flat_button_style();
  ImGui::PopStyleVar();

  if (confirm) {
    // The action may open another request: run a copy, and keep the dialog open for the new one.
    std::function<void()> action = request_.on_confirm;
    // Cleared first so that only an open() made by the action leaves it set, which keeps the
    // dialog open and reopens the popup at the next draw.
    open_pending_ = false;
    if (action) action();
    if (!open_pending_) open_ = false;
    ImGui::CloseCurrentPopup();
    // Saved on either button, so a ticked "Don't ask anymore" is kept.
    app_state.save();
  } else if (cancel) {
    open_ = false;
    ImGui::CloseCurrentPopup();
    app_state.save();
  }

  // EndPopup comes before the style pops, matching the order of the pushes.
  ImGui::EndPopup();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
}
