/*
 * Draws the fixed-width bar down the left of the main viewport and, while about_open is set, the
 * About modal. A click on a page entry writes its page into view; the logo toggles about_open and
 * the bottom button sets the caller's exit flag. set_icons fills the texture fields through a
 * table of member pointers, and kEntries reads them back the same way, so the order of the ids and
 * the drawing order stay independent.
 */
#include "shell/ui/side_bar.h"

#include <imgui.h>

#include "shell/app_info.h"
#include "shell/ui/ui_kit.h"
#include "shell/ui_scale.h"

namespace {

constexpr ImVec4 kBarBackground{0.071f, 0.078f, 0.094f, 1.0f};
constexpr ImVec4 kHighlighted{0.25f, 0.45f, 0.92f, 1.0f};
constexpr ImVec4 kIdle{0.7f, 0.7f, 0.7f, 1.0f};
constexpr ImVec4 kExitHover{1.0f, 0.5f, 0.5f, 1.0f};
constexpr ImVec4 kAboutBackground{0.086f, 0.094f, 0.114f, 1.0f};
constexpr int kNoPage = -1;
constexpr const char* kVersionLine = "Version: 0.0.2 alpha";
constexpr const char* kCreditsLine = "(c) 2026 The Vexalon developers";

// Binds a top entry to its texture field by member pointer, so the table can be constexpr while
// the ids are set at run time.
struct PageEntry {
  uint32_t SideBar::*icon;
  const char* tooltip;
  int32_t page;  // kNoPage: shows its tooltip, selects nothing
};

// Entries 1 to 7 from the top; entry 0 is the logo.
constexpr PageEntry kEntries[] = {
    {&SideBar::portfolio_icon, "Portfolio", AppView::Portfolio},
    {&SideBar::market_icon, "Market", AppView::Market},
    {&SideBar::strategies_icon, "Strategies", AppView::Strategies},
    {&SideBar::prism_icon, "Prism", AppView::Prism},
    {&SideBar::world_icon, "World", AppView::World},
    {&SideBar::newsfeed_icon, "Newsfeed", kNoPage},
    {&SideBar::ai_core_icon, "AI Core", kNoPage},
};

struct EntryResult {
  bool clicked = false;
  bool hovered = false;
};

// An invisible button of `size` at (centre_x - size / 2, top) with the icon drawn over it.
// The icon is tinted `idle`, or `hover` while hovered; untinted when both are null.
EntryResult icon_entry(int scope, const char* id, uint32_t texture, float centre_x, float top, float size,
                       const ImVec4* idle, const ImVec4* hover) {
  // All page entries use the same id string, so the scope pushed here keeps their ids apart: 0 for
  // the logo, 1 to 7 for the page entries, 99 and 100 for settings and exit.
  ImGui::PushID(scope);
  const ImVec2 min(centre_x - size * 0.5f, top);
  const ImVec2 max(min.x + size, min.y + size);
  ImGui::SetCursorScreenPos(min);
  EntryResult r;
  r.clicked = ImGui::InvisibleButton(id, ImVec2(size, size));
  r.hovered = ImGui::IsItemHovered();
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (texture != 0) {
    const ImVec4* tint = r.hovered && hover ? hover : idle;
    const ImU32 col = tint ? ImGui::GetColorU32(*tint) : IM_COL32_WHITE;
    ImGui::GetWindowDrawList()->AddImage(ImTextureRef(static_cast<ImTextureID>(texture)), min, max, ImVec2(0, 0),
                                         ImVec2(1, 1), col);
  }
  ImGui::PopID();
  return r;
}

void entry_tooltip(const char* text, float s) {
  // The padding is pushed around SetTooltip because the tooltip window is begun inside that call;
  // only the horizontal padding changes.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, ImGui::GetStyle().WindowPadding.y));
  ImGui::SetTooltip("%s", text);
  ImGui::PopStyleVar();
}

}  // namespace

void SideBar::set_icons(const std::array<uint32_t, 11>& ids) {
  // Must follow the order of `ids` given in the header: eleven fields for an array of eleven.
  uint32_t SideBar::*fields[] = {&SideBar::logo,         &SideBar::portfolio_icon,  &SideBar::market_icon,
                                 &SideBar::newsfeed_icon, &SideBar::strategies_icon, &SideBar::prism_icon,
                                 &SideBar::ai_core_icon,  &SideBar::world_icon,      &SideBar::settings_icon,
                                 &SideBar::exit_icon,     &SideBar::big_logo};
  for (size_t i = 0; i < ids.size(); ++i) this->*fields[i] = ids[i];
}

void SideBar::draw(bool& exit_requested) {
  const float s = ui_scale;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(ImVec2(38 * s, viewport->Size.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 8 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kBarBackground);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoSavedSettings;
  ImGui::Begin("##SideBar", nullptr, flags);

  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ImGui::GetWindowDrawList()->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y),
                                            ImGui::GetColorU32(kBarBackground));

  const int32_t page_before = view;  // the tint of a frame shows the page before its click
  // Entries are centred on half of the 38 x s width.
  const float centre_x = pos.x + 19 * s;
  float y = pos.y + 16 * s;

  if (icon_entry(0, "logo_btn", logo, centre_x, y, 24 * s, nullptr, nullptr).clicked) about_open = !about_open;
  // Logo 24 x s plus 31 x s of space: the first page entry starts 71 x s below the bar's top.
  y += 24 * s + 18 * s + 13 * s;

  auto page_entry = [&](int scope, const char* id, uint32_t texture, float top, int32_t page) {
    // Entries without a page are never highlighted; a highlighted entry keeps its blue when
    // hovered, the others go from grey to white.
    const bool highlighted = page != kNoPage && page == page_before;
    return icon_entry(scope, id, texture, centre_x, top, 20 * s, highlighted ? &kHighlighted : &kIdle,
                      highlighted ? &kHighlighted : &Palette::kWhite);
  };

  int scope = 1;
  for (const PageEntry& e : kEntries) {
    EntryResult r = page_entry(scope++, "top_btn", this->*e.icon, y, e.page);
    if (r.hovered) entry_tooltip(e.tooltip, s);
    if (r.clicked && e.page != kNoPage) view = e.page;
    // Each entry takes 20 x s plus an 18 x s gap, so the seven tops fall at 71, 109, and so on up
    // to 299 x s.
    y += 20 * s + 18 * s;
  }

  const float bottom = pos.y + size.y;
  // Anchored to the bottom: exit spans bottom - 36 s to bottom - 16 s, and settings sits 18 s
  // above it, from bottom - 74 s to bottom - 54 s.
  const float settings_top = bottom - 16 * s - 20 * s - 18 * s - 20 * s;
  EntryResult settings = page_entry(99, "settings_btn", settings_icon, settings_top, AppView::Settings);
  if (settings.hovered) entry_tooltip("Settings", s);
  if (settings.clicked) view = AppView::Settings;

  const float exit_top = bottom - 16 * s - 20 * s;
  if (icon_entry(100, "exit_btn", exit_icon, centre_x, exit_top, 20 * s, &Palette::kWhite, &kExitHover).clicked)
    exit_requested = true;

  // The pushes last until after End so they apply to the whole bar; the About panel is drawn after
  // them, outside the bar window.
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);

  if (about_open) draw_about();
}

void SideBar::draw_about() {
  const float s = ui_scale;
  // A left click while no window is hovered closes the panel and skips drawing it this frame.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow)) {
    about_open = false;
    return;
  }
  // Centred on the viewport each time it appears; the size is set only on first use.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(400 * s, 280 * s), ImGuiCond_FirstUseEver);
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0, 0, 0, 0.7f));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, kAboutBackground);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kAboutBackground);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kAboutBackground);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // Opened on the first frame; later frames find the popup open and only call BeginPopupModal.
  if (!ImGui::IsPopupOpen("ABOUT")) ImGui::OpenPopup("ABOUT");

  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::BeginPopupModal("ABOUT", &about_open, flags)) {
    ImGui::BeginChild("##about_header", ImVec2(0, 36 * s), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    ImGui::SetCursorPos(ImVec2(20 * s, 13 * s));
    ImGui::TextColored(Palette::kWhite, "ABOUT");
    ImGui::EndChild();
    ImGui::Separator();

    ImGui::BeginChild("##about_content", ImVec2(0, 0), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const float width = ImGui::GetWindowWidth();
    ImGui::Dummy(ImVec2(0, 20 * s));
    if (big_logo != 0) {
      // Centres the 60 x s logo: at width 400 and s = 1 it starts at x = 170.
      ImGui::SetCursorPosX((width - 60 * s) * 0.5f);
      ImGui::Image(ImTextureRef(static_cast<ImTextureID>(big_logo)), ImVec2(60 * s, 60 * s));
    }
    ImGui::Dummy(ImVec2(0, 24 * s));
    draw_centered_text(width, kProductTitle, Palette::kWhite);
    ImGui::Dummy(ImVec2(0, 8 * s));
    draw_centered_text(width, kVersionLine, ImVec4(0.7f, 0.7f, 0.7f, 1));
    ImGui::Dummy(ImVec2(0, 20 * s));
    draw_centered_text(width, kCreditsLine, ImVec4(0.5f, 0.5f, 0.5f, 1));
    if (!about_notice.empty()) {
      ImGui::Dummy(ImVec2(0, 12 * s));
      ImGui::SetCursorPosX(20 * s);
      ImGui::PushTextWrapPos(width - 20 * s);
      ImGui::TextColored(Palette::kOrange, "%s", about_notice.c_str());
      ImGui::PopTextWrapPos();
    }
    ImGui::EndChild();
    ImGui::EndPopup();
  }
  // Popped outside the if, since the pushes happen whether or not the modal was begun.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
}
