// The PRISM SETTINGS window: a GLOBAL section with the fifteen parameters and one section per
// listed symbol with the first nine, each with APPLY and, when the scope holds stored values,
// RESET. Values come from and go to the settings store.
#include <cstdio>

#include <imgui.h>

#include "market/base_asset.h"
#include "prism/prism_config_store.h"
#include "shell/app_state.h"
#include "shell/format.h"
#include "shell/ui/ui_kit.h"
#include "shell/ui/window_rect.h"
#include "shell/ui_scale.h"

namespace {

// Row backgrounds: the open colour is used while a section is expanded, the closed colour while it
// is collapsed.
constexpr ImVec4 kRowOpen{0.18f, 0.22f, 0.28f, 1};
constexpr ImVec4 kRowClosed{0.11f, 0.13f, 0.16f, 1};
constexpr ImVec4 kRowLine{0.20f, 0.22f, 0.26f, 1};
constexpr ImVec4 kArrow{0.50f, 0.55f, 0.65f, 1};
constexpr ImVec4 kTitle{0.85f, 0.87f, 0.90f, 1};
constexpr ImVec4 kDefaultsText{0.35f, 0.38f, 0.44f, 1};
constexpr ImVec4 kBadgeBg{0.18f, 0.42f, 0.62f, 0.85f};
constexpr ImVec4 kBadgeText{0.55f, 0.85f, 1, 1};
constexpr ImVec4 kHeading{0.29f, 0.56f, 0.85f, 1};
constexpr ImVec4 kLabel{0.65f, 0.65f, 0.65f, 1};
constexpr ImVec4 kResetButton{0.55f, 0.16f, 0.16f, 0.75f};
constexpr ImVec4 kResetHovered{0.78f, 0.22f, 0.22f, 1};
constexpr ImVec4 kResetActive{0.90f, 0.28f, 0.28f, 1};
constexpr ImVec4 kApplyIdleText{0.7f, 0.7f, 0.7f, 1};

// Wide enough for the longest label ("Regime hysteresis bars") and a gap before its input.
constexpr float kLabelColumn = 150;

// label is the visible text, id is the input's hidden ImGui id, and help is the tooltip; an empty
// help shows no tooltip.
struct Field {
  const char* label;
  const char* id;
  const char* help;
};

// In parameter order.
constexpr Field kFields[kPrismParamCount] = {
    {"EMA slow period", "##ema_slow",
     "Period of the slow EMA used to build the channel band:\nchannel = EMA_slow \xC2\xB1 k_atr \xC3\x97 ATR14\n"
     "Smaller = faster channel, more signals."},
    {"k_atr (channel width)", "##k_atr",
     "Channel half-width in ATR units.\nLarger = wider band, requires stronger breakout = fewer, higher-quality "
     "signals.\nRange: 0.8 \xE2\x80\x93 2.0"},
    {"Max signal bars", "##max_bars",
     "How many candles the breakout signal stays active (bars_ago \xE2\x89\xA4 N).\nAfter this M7 check#1 fails.\n"
     "1 = breakout candle only."},
    {"Body min ratio", "##body_min",
     "Min candle body ratio |close-open|/(high-low).\nBelow this = doji/wick candle, M7 check#6 fails.\n"
     "Lower = accept wicks."},
    {"Min score TRENDING", "##thr_trend",
     "Minimum aggregated_score to pass M7 when regime=TRENDING.\nDefault: 45. Typical live scores: 28\xE2\x80\x93"
     "40.\nLower = more signals, less filtering."},
    {"Min score RANGING", "##thr_range",
     "Minimum aggregated_score to pass M7 when regime=RANGING.\nDefault: 50. Usually set 5 points above trending "
     "threshold."},
    {"RSI overbought", "##rsi_ob",
     "RSI above this = overheated LONG; M7 check#5 fails.\nAlso affects M3 state: RSI > this \xE2\x86\x92 state "
     "+0.5 (not +1)."},
    {"RSI oversold", "##rsi_os", "RSI below this = overheated SHORT; M7 check#5 fails."},
    {"RSI bullish zone low", "##rsi_bull_low",
     "Lower boundary of bullish RSI zone. RSI [this..overbought] \xE2\x86\x92 state +1.0.\nRSI < 45 \xE2\x86\x92 "
     "state -1.0."},
    {"Momentum scale", "##mom_scale",
     "Coefficient for momentum contribution:\naggregated += momentum_score \xC3\x97 this.\nVerified constant 0.14 "
     "from real data."},
    {"Sentiment adjustment", "##sentiment",
     "Constant negative bias applied to every signal:\npre_clip += this (negative).\nDefault: -1.0. More negative "
     "= harder to pass."},
    {"Trending min TFs", "##trend_tfs",
     "How many TFs from {1m,5m,15m,30m,1h,4h} need ADX>20\nto declare TRENDING regime.\nDefault: 3. Lower = "
     "TRENDING declared more easily."},
    {"Trend strength thresh", "##trend_str", "Second condition for TRENDING: weighted ADX avg > this.\nDefault: 0.2."},
    {"Regime hysteresis bars", "##regime_hyst",
     "Consecutive bars new regime must persist before switching.\nPrevents regime flickering. Default: 3."},
    {"Momentum overheat", "##mom_oh",
     "M7 check#5: momentum_score must be below this.\nDefault: 80. Blocks entries during extended impulse."},
};

// Indented 8 scaled pixels, the same indent the field labels use.
void heading(const char* text, float s) {
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 8 * s);
  ImGui::TextColored(kHeading, "%s", text);
}

// One labelled input; true when its text changed. A refused text is outlined in red and its
// reason shows while the field is hovered.
bool field_row(const Field& field, std::array<char, 16>& text, std::string& refused, float input_width, float s) {
  const float x0 = ImGui::GetCursorPosX();
  ImGui::SetCursorPosX(x0 + 8 * s);
  // The input's frame padding is pushed only for the alignment call, so the label sits on the
  // input's text line; it is popped before the label is drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8 * s, 3 * s));
  ImGui::AlignTextToFramePadding();  // the label on the input's text line
  ImGui::PopStyleVar();
  ImGui::TextColored(kLabel, "%s", field.label);
  if (ImGui::IsItemHovered() && field.help[0]) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, 8 * s));
    ImGui::SetTooltip("%s", field.help);
    ImGui::PopStyleVar();
  }
  // Every input starts at the same column, 150 scaled pixels after the label indent, whatever the
  // label's length.
  ImGui::SameLine(x0 + 8 * s + kLabelColumn * s);
  ImGui::SetNextItemWidth(input_width);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8 * s, 3 * s));
  // The buffer holds 16 chars with the terminator, so at most 15 can be typed; CharsDecimal
  // accepts only characters that can form a decimal number.
  const bool changed = ImGui::InputText(field.id, text.data(), text.size(), ImGuiInputTextFlags_CharsDecimal);
  ImGui::PopStyleVar();
  // Any edit drops the refusal, so the red outline disappears as soon as the text is touched.
  if (changed) refused.clear();
  if (!refused.empty()) {
    // The outline is drawn around the input just submitted, using its item rect.
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        ImGui::GetColorU32(Palette::kRed), 0, 0, 1.0f);
    if (ImGui::IsItemHovered()) {
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, 8 * s));
      ImGui::SetTooltip("%s", refused.c_str());
      ImGui::PopStyleVar();
    }
  }
  return changed;
}

bool colored_button(const char* label, const ImVec4& normal, const ImVec4& hovered, const ImVec4& active,
                    const ImVec4& text, float s) {
  ImGui::PushStyleColor(ImGuiCol_Button, normal);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
  ImGui::PushStyleColor(ImGuiCol_Text, text);
  // Every button made by this function is 110 by 22 scaled pixels; the APPLY placement in
  // render_params depends on that 110.
  const bool pressed = ImGui::Button(label, ImVec2(110 * s, 22 * s));
  ImGui::PopStyleColor(4);
  hand_cursor_on_hover();
  return pressed;
}

// The clickable row of a section; toggles `open`.
void section_row(const char* title, bool global, bool custom, bool& open, float s) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const float h = 30 * s;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Background and bottom rule cover the full row width; the triangle points down when the section
  // is open and right when it is closed.
  dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), ImGui::GetColorU32(open ? kRowOpen : kRowClosed));
  dl->AddLine(ImVec2(p.x, p.y + h - 1), ImVec2(p.x + w, p.y + h - 1), ImGui::GetColorU32(kRowLine));
  const ImVec2 c(p.x + 12 * s, p.y + h * 0.5f);
  if (open)
    dl->AddTriangleFilled(ImVec2(c.x - 4 * s, c.y - 2 * s), ImVec2(c.x + 4 * s, c.y - 2 * s), ImVec2(c.x, c.y + 2 * s),
                          ImGui::GetColorU32(kArrow));
  else
    dl->AddTriangleFilled(ImVec2(c.x - 2 * s, c.y - 4 * s), ImVec2(c.x + 2 * s, c.y), ImVec2(c.x - 2 * s, c.y + 4 * s),
                          ImGui::GetColorU32(kArrow));

  const ImVec2 title_size = ImGui::CalcTextSize(title);
  const ImVec2 title_at(p.x + 26 * s, p.y + (h - title_size.y) * 0.5f);
  ImGui::SetCursorScreenPos(title_at);
  ImGui::TextColored(kTitle, "%s", title);
  const float after_title = title_at.x + title_size.x;
  if (global) {
    ImGui::SetCursorScreenPos(ImVec2(after_title + 10 * s, title_at.y));
    ImGui::TextColored(kDefaultsText, "engine defaults");
  } else if (custom) {
    // The CUSTOM badge appears only in a symbol section with stored overrides; GLOBAL shows the
    // grey defaults note in its place.
    const ImVec2 badge_at(after_title + 8 * s + 5 * s, title_at.y);
    const ImVec2 badge_size = ImGui::CalcTextSize("CUSTOM");
    dl->AddRectFilled(ImVec2(badge_at.x - 5 * s, badge_at.y - 2 * s),
                      ImVec2(badge_at.x + badge_size.x + 5 * s, badge_at.y + badge_size.y + 2 * s),
                      ImGui::GetColorU32(kBadgeBg), 3 * s);
    ImGui::SetCursorScreenPos(badge_at);
    ImGui::TextColored(kBadgeText, "CUSTOM");
  }

  // The cursor goes back to the row's top-left so the invisible button, submitted last, spans the
  // whole drawn row and takes the click.
  ImGui::SetCursorScreenPos(p);
  // Every row uses the id "##hdr"; the callers push a distinct id per section to keep them apart.
  if (ImGui::InvisibleButton("##hdr", ImVec2(w, h))) open = !open;
  hand_cursor_on_hover();
}

}  // namespace

// Returns true only on the frame APPLY is pressed, clearing dirty; reset is set when RESET is
// pressed. Any edit marks the block dirty, which highlights APPLY.
bool PrismConfigStore::render_params(PrismEditBlock& block, bool global, bool has_values, bool& reset) {
  reset = false;
  const float s = ui_scale_;
  // The input width leaves the label column plus 8 scaled pixels of indent on each side.
  const float input_width = ImGui::GetContentRegionAvail().x - kLabelColumn * s - 16 * s;
  // Frame colours for the inputs only; the three are popped before the buttons are drawn.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Palette::kFrame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Palette::kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Palette::kFrameHover);
  ImGui::Dummy(ImVec2(0, 3 * s));

  // Each index selects the field, its text and its refusal together, so kFields has to follow
  // parameter order.
  auto rows = [&](std::initializer_list<int> indices) {
    for (int i : indices)
      if (field_row(kFields[i], block.text[static_cast<size_t>(i)], block.refused[static_cast<size_t>(i)],
                    input_width, s))
        block.dirty = true;
  };
  heading("Channel (M1)", s);
  rows({kEmaSlow, kKAtr, kMaxBars, kBodyMin});
  ImGui::Dummy(ImVec2(0, 4 * s));
  heading("Score Thresholds (M7 check#3)", s);
  rows({kThrTrend, kThrRange});
  ImGui::Dummy(ImVec2(0, 4 * s));
  heading("RSI Zones (M3 + M7 check#5)", s);
  rows({kRsiOb, kRsiOs, kRsiBullLow});
  // Symbol sections stop at the RSI rows; the scoring and regime parameters are edited only in
  // GLOBAL.
  if (global) {
    ImGui::Dummy(ImVec2(0, 4 * s));
    heading("Scoring (M5) \xE2\x80\x94 Global only", s);
    rows({kMomScale, kSentiment, kMomOh});
    ImGui::Dummy(ImVec2(0, 4 * s));
    heading("Regime Detection (M4) \xE2\x80\x94 Global only", s);
    rows({kTrendTfs, kTrendStr, kRegimeHyst});
  }
  ImGui::PopStyleColor(3);

  ImGui::Dummy(ImVec2(0, 4 * s));
  const float x0 = ImGui::GetCursorPosX();
  const float width = ImGui::GetContentRegionAvail().x;
  char id[48];
  if (has_values) {
    // The block's address gives each RESET its own id; the part after "##" is not shown, so the
    // label reads RESET.
    std::snprintf(id, sizeof(id), "RESET##reset_%p", static_cast<void*>(&block));
    if (colored_button(id, kResetButton, kResetHovered, kResetActive, Palette::kWhite, s)) reset = true;
    ImGui::SameLine();
  }
  // APPLY is right-aligned using the 110-pixel button width; without RESET it starts a new line at
  // this x.
  ImGui::SetCursorPosX(x0 + width - 8 * s - 110 * s);
  std::snprintf(id, sizeof(id), "APPLY##apply_%p", static_cast<void*>(&block));
  bool applied = false;
  // APPLY is drawn bright only while the block has unapplied edits.
  if (colored_button(id, block.dirty ? Palette::kFrameHover : Palette::kFrame, Palette::kFrameHover,
                     Palette::kFrameHover, block.dirty ? Palette::kWhite : kApplyIdleText, s)) {
    block.dirty = false;
    applied = true;
  }
  ImGui::Dummy(ImVec2(0, 6 * s));
  return applied;
}

void PrismConfigStore::render_window(AppState& state) {
  // The scale is refreshed each frame before render_params reads ui_scale_.
  ui_scale_ = ::ui_scale;
  const float s = ui_scale_;
  // One section per watched symbol: symbols added to or removed from the ticker bar since the
  // account was opened come and go here too.
  if (symbols_ != state.watchlist) add_symbols(state.watchlist);
  // Right of SIGNALS as it first opens, and high enough that the open GLOBAL section reaches
  // APPLY without scrolling.
  place_window_on_first_use(state.prism_settings_rect, ImVec2(898 * s, 70 * s), ImVec2(360 * s, 610 * s));
  push_scrollbar_style(s);
  push_panel_style();
  ImGui::Begin("PRISM SETTINGS", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  draw_panel_header("##prism_settings_header", "PRISM SETTINGS", s, 0, 0.8f);
  ImGui::EndChild();
  ImGui::Separator();

  // A zero size fills the rest of the window, so only the sections scroll, not the header.
  ImGui::BeginChild("##prism_settings_content", ImVec2(0, 0));
  // Shared by all sections; render_params sets it to false on each call, so a RESET press affects
  // only the section that was just drawn.
  bool reset = false;
  ImGui::PushID("##acc_global");
  section_row("GLOBAL", true, false, global_edit_.open, s);
  ImGui::PopID();
  if (global_edit_.open) {
    ImGui::PushID("global_params");
    if (render_params(global_edit_, true, globals_.any_set(), reset) && !apply_global())
      global_edit_.dirty = true;  // refused: the texts wait to be mended
    // Reset runs after render_params has finished drawing, so the new values show from the next
    // frame.
    if (reset) reset_global();
    ImGui::PopID();
  }
  for (const std::string& symbol : symbols_) {
    PrismEditBlock& block = symbol_edit_[symbol];
    ImGui::PushID(symbol.c_str());
    section_row(base_asset(symbol), false, has_overrides(symbol), block.open, s);
    if (block.open) {
      // A refused apply restores dirty, as in GLOBAL, so APPLY stays highlighted until the texts
      // are accepted.
      if (render_params(block, false, has_overrides(symbol), reset) && !apply_symbol(symbol)) block.dirty = true;
      if (reset) reset_symbol(symbol);
    }
    ImGui::PopID();
  }
  ImGui::EndChild();

  // The rect is stored before End, while this window is still the current one.
  keep_window_rect(state.prism_settings_rect, s);
  ImGui::End();
  // Pops mirror the pushes in reverse order.
  pop_panel_style();
  pop_scrollbar_style();
}
