#include "exchange/binance_client.h"
#include "shell/app_state.h"
#include "shell/ui/ui_kit.h"
#include "shell/ui_scale.h"
#include "strategies/node_chain_editor.h"
#include "strategies/script_generator.h"
#include "strategies/ui/editor_views.h"
#include "strategies/workspace_edits.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr ImVec4 kTab{0.141f, 0.157f, 0.176f, 1.0f};
constexpr ImVec4 kTabActive{0.275f, 0.298f, 0.325f, 1.0f};
constexpr ImVec4 kWindowBg{0.106f, 0.114f, 0.137f, 1.0f};
constexpr ImVec4 kBorderColour{0.259f, 0.263f, 0.31f, 1.0f};
constexpr ImVec4 kGrey{0.5f, 0.5f, 0.5f, 1.0f};
constexpr ImVec4 kRunDot{46 / 255.0f, 204 / 255.0f, 113 / 255.0f, 1.0f};

// The tab's title drawn as plain text: the label itself is only the hidden id, so a "##" or
// "###" in a title can neither cut it nor change the tab's identity. When the tab bar shrinks the
// tabs, the title is clipped to its tab (keeping the dot's space) and `clipped` is set.
bool strategy_tab(AlgoWindow& w, bool select, float scale, bool& clipped) {
  const float pad = ImGui::GetStyle().FramePadding.x;
  const float dot_space = w.running ? 8 * scale + pad : 0.0f;
  const ImVec2 text = ImGui::CalcTextSize(w.title.c_str(), nullptr, false);
  ImGui::SetNextItemWidth(text.x + dot_space + pad * 2);
  const std::string label = "###tab_id_" + std::to_string(w.instance_id);
  const bool open = ImGui::BeginTabItem(label.c_str(), nullptr, select ? ImGuiTabItemFlags_SetSelected : 0);
  const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at(r.Min.x + pad, r.Min.y + (r.GetHeight() - text.y) * 0.5f);
  // One pixel of slack: a tab as wide as asked may come out a fraction narrower.
  const float text_right = std::max(at.x, r.Max.x - pad - dot_space + 1);
  clipped = at.x + text.x > text_right;
  dl->PushClipRect(r.Min, ImVec2(text_right, r.Max.y), true);
  dl->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), w.title.c_str());
  dl->PopClipRect();
  if (w.running)
    dl->AddCircleFilled(ImVec2(std::min(at.x + text.x, text_right) + dot_space * 0.5f + 2 * scale, r.GetCenter().y),
                        4 * scale, ImGui::GetColorU32(kRunDot));
  return open;
}

void tab_tooltip(const AlgoWindow& w, bool title_clipped, float scale) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * scale, 8 * scale));
  ImGui::BeginTooltip();
  if (title_clipped) ImGui::TextUnformatted(w.title.c_str());
  ImGui::TextColored(w.side == 1 ? Palette::kGreen : Palette::kRed, "%s", w.side == 1 ? "BUY" : "SELL");
  ImGui::SameLine(0, 0);
  ImGui::TextColored(kGrey, "/");
  ImGui::SameLine(0, 0);
  ImGui::TextColored(Palette::kOrange, "%s", asset_of(w.ticker).c_str());
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
}

// Strategies are saved per account: without an active one, nothing built here outlasts the run.
constexpr const char* kNoAccountNotice =
    "Strategies are kept per account, and no account is active: these are not saved. Add an account on the "
    "Settings page and switch to it before you build strategies.";

// Why the account's saved strategies are not all here, and where the file went; or that they are
// not saved at all.
void file_notice(const std::string& notice, float scale) {
  if (notice.empty()) return;
  ImGui::SetCursorPos(ImVec2(10 * scale, 6 * scale));
  ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - 10 * scale);
  ImGui::TextColored(Palette::kOrange, "%s", notice.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 2 * scale));
}

void render_tab_body(PanelContext& ctx, AlgoWindow& w) {
  ImGui::BeginChild("##TabBody", ImVec2(0, 0), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const float width = ImGui::GetWindowWidth();
  const bool unset = ctx.editor.shared_col_w <= 0;
  if (ImGui::BeginTable("###NC_StrategyLayoutShared", 2,
                        ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_NoPadInnerX |
                            ImGuiTableFlags_NoPadOuterX,
                        ImVec2(0, ImGui::GetContentRegionAvail().y))) {
    ImGui::TableSetupColumn("Canvas", ImGuiTableColumnFlags_WidthFixed, unset ? width * 0.6f : ctx.editor.shared_col_w);
    ImGui::TableSetupColumn("Log", ImGuiTableColumnFlags_WidthStretch,
                            unset ? width * 0.4f : width - ctx.editor.shared_col_w);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ctx.editor.shared_col_w = ImGui::GetContentRegionAvail().x;
    const int64_t before = count_blocks(w.blocks);
    render_panel(ctx, w, ImGui::GetContentRegionAvail());
    if (count_blocks(w.blocks) != before) rebuild_and_save(ctx.editor, w);
    ImGui::TableSetColumnIndex(1);
    render_run_log(ctx, w, ImGui::GetContentRegionAvail().y);
    ImGui::EndTable();
  }
  ImGui::EndChild();
}

}  // namespace

EditorViewState& editor_view_state() {
  static EditorViewState state;
  return state;
}

void save_workspace(NodeChainEditor& editor) { editor.save_current(); }

void rebuild_and_save(NodeChainEditor& editor, AlgoWindow& window) {
  window.script = ScriptGenerator::generate(window.blocks, window);
  editor.save_current();
}

void render_strategies_page(NodeChainEditor& editor, const StrategiesFeed& feed, AppState& state) {
  std::lock_guard lock(editor.worker_mutex);
  EditorViewState& view = editor_view_state();
  editor.switch_owner(feed.account_name, state.watchlist);
  if (editor.owner != view.last_owner) {
    view.last_owner = editor.owner;
    view.restore_selection = true;
  }
  PanelContext ctx{editor, feed, state, ui_scale};
  const float s = ctx.scale;

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + 38 * s, vp->Pos.y + 50 * s));
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x - 38 * s, vp->Size.y - 50 * s));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kWindowBg);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Palette::kPanelBackground);
  ImGui::PushStyleColor(ImGuiCol_Border, kBorderColour);
  ImGui::PushStyleColor(ImGuiCol_Tab, kTab);
  ImGui::PushStyleColor(ImGuiCol_TabDimmed, kTab);
  ImGui::PushStyleColor(ImGuiCol_TabHovered, kTabActive);
  ImGui::PushStyleColor(ImGuiCol_TabSelected, kTabActive);
  ImGui::PushStyleColor(ImGuiCol_TabDimmedSelected, kTabActive);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10 * s, 2 * s + ImGui::GetStyle().FramePadding.y));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoNav;
  ImGui::Begin("##NC_Workspace", nullptr, flags);
  file_notice(editor.owner.empty() ? kNoAccountNotice : editor.file_notice, s);
  std::vector<TabPlace> tabs;
  if (ImGui::BeginTabBar("##NC_StrategiesTabs", ImGuiTabBarFlags_Reorderable | ImGuiTabBarFlags_AutoSelectNewTabs)) {
    for (size_t i = 0; i < editor.strategies.size(); ++i) {
      AlgoWindow& w = editor.strategies[i];
      const bool select = view.restore_selection && w.title == state.selected_strategy;
      bool clipped = false;
      const bool open = strategy_tab(w, select, s, clipped);
      tabs.push_back({w.instance_id, ImGui::GetItemRectMin().x});
      tab_tooltip(w, clipped, s);
      if (open) {
        state.selected_strategy = w.title;
        render_tab_body(ctx, w);
        ImGui::EndTabItem();
      }
    }
    if (ImGui::TabItemButton("+", ImGuiTabItemFlags_Trailing | ImGuiTabItemFlags_NoTooltip)) {
      editor.strategies.push_back(make_strategy(next_strategy_title(editor.strategies), state.watchlist));
      save_workspace(editor);
    }
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::EndTabBar();
  }
  view.restore_selection = false;
  if (!ImGui::IsAnyItemActive() && reorder_by_tabs(editor.strategies, tabs)) save_workspace(editor);
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(8);
  // A variable name whose input was not drawn (another tab, the settings hidden) is done.
  if (view.variable_edit.instance_id != 0 && !view.variable_edit.drawn) finish_variable_name_edit(editor);
  view.variable_edit.drawn = false;

  const auto stop_run = [&editor](AlgoWindow& w) {
    w.running = false;
    editor.set_running(w, false);
  };
  if (apply_tab_requests(editor.strategies, editor.owner, state.watchlist, stop_run)) save_workspace(editor);
}

void NodeChainEditor::render_workspace(BinanceClient& client, AppState& app_state) {
  StrategiesFeed feed;
  feed.account_name = client.active_account();
  feed.with_orders = [&client](const std::function<void(const std::vector<Order>&)>& read) {
    client.with_account([&](const auto& account) {
      read(account.orders);
      return 0;
    });
  };
  feed.rename_orders = [&client](uint64_t id, const std::string& title) { client.rename_strategy_by_id(id, title); };
  render_strategies_page(*this, feed, app_state);
}

// ---- Panel ----

void render_panel(PanelContext& ctx, AlgoWindow& w, ImVec2 size) {
  const float s = ctx.scale;
  ImGui::PushStyleColor(ImGuiCol_WindowBg, Palette::kPanelBackground);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Palette::kPanelBackground);
  ImGui::PushStyleColor(ImGuiCol_NavCursor, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_DragDropTarget, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("##NC_panel_root", size, ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  draw_panel_header("##NC_header", nullptr, s);
  render_toolbar(ctx, w);
  ImGui::EndChild();
  ImGui::PushStyleColor(ImGuiCol_Separator, kBorderColour);
  ImGui::Separator();
  ImGui::PopStyleColor();

  const float bar = 32 * s;
  if (w.show_set) {
    const float avail = ImGui::GetContentRegionAvail().y;
    w.set_h = std::min(w.set_h, avail - bar - (w.show_s ? w.script_h : 0.0f) - 100 * s);
    w.set_h = std::max(w.set_h, 80 * s);
    ImGui::BeginChild("##settings_part", ImVec2(-1, w.set_h), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    render_settings_section(ctx, w);
    ImGui::EndChild();
    w.set_h += splitter_bar("##h_splitter_settings", s);
  }
  const float left = ImGui::GetContentRegionAvail().y - 8 * s - bar;
  bool changed = false;
  if (w.show_s) {
    const float canvas_h = std::max(50 * s, left - w.script_h - 4 * s - ImGui::GetStyle().ItemSpacing.y);
    ImGui::BeginChild("##canvas_part", ImVec2(-1, canvas_h), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    changed = render_canvas(ctx, w);
    ImGui::EndChild();
    const float dy = splitter_bar("##h_splitter_script", s);
    if (dy != 0) w.script_h = std::min(std::max(50 * s, w.script_h - dy), left - 100 * s);
    render_script_part(w, w.script_h, s);
  } else {
    ImGui::BeginChild("##canvas_part", ImVec2(-1, std::max(1.0f, left)), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar);
    changed = render_canvas(ctx, w);
    ImGui::EndChild();
  }
  if (changed) rebuild_and_save(ctx.editor, w);
  ImGui::SetCursorPosY(ImGui::GetWindowHeight() - bar - 4 * s);
  ImGui::PushStyleColor(ImGuiCol_Separator, kBorderColour);
  ImGui::Separator();
  ImGui::PopStyleColor();
  render_action_bar(ctx, w);
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
}

void render_script_part(AlgoWindow& w, float height, float scale) {
  static constexpr ImVec4 kKindColour[] = {{0.78f, 0.31f, 0.75f, 1}, {0.29f, 0.56f, 0.85f, 1}, {0.91f, 0.63f, 0.13f, 1},
                                           {0.18f, 0.80f, 0.44f, 1}, {0.4235f, 0.2157f, 0.8745f, 1}};
  push_scrollbar_style(scale);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("##script_part", ImVec2(-1, height), ImGuiChildFlags_None);
  ImGui::SetWindowFontScale(0.9f);
  ImGui::SetCursorPosY(8 * scale);
  ImGui::Indent(10 * scale);
  for (const ScriptLine& line : generate_lines(w.blocks, w)) {
    const ImVec4 colour = line.kind >= 0 && line.kind < 5 ? kKindColour[line.kind] : Palette::kWhite;
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(line.text.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::Unindent(10 * scale);
  ImGui::Dummy(ImVec2(1, 8 * scale));
  ImGui::SetWindowFontScale(1.0f);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  pop_scrollbar_style();
}
