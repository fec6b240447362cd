/*
 * Draws the "Market Chart" window as a two-column resizable table: the first row holds the chart
 * header and the order-book header, and the second holds the chart and the book. The rows must run
 * in that order, because the grouping step that order_book_header picks in row one is the step the
 * book renders with in row two. Each MarketFeed callback is optional and is tested before it is
 * called, falling back to zero, an empty value or nothing. Every frame writes the window rect, the
 * pane ratios and the book width back into AppState, and the next frame reads them as its starting
 * layout. The second overload only binds the interval buttons to change_interval with the client
 * and the switch.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "views/ui/market_page_view.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "market/base_asset.h"
#include "market/timeframes.h"
#include "shell/app_state.h"
#include "shell/format.h"
#include "shell/ui_scale.h"
#include "views/chart_view.h"
#include "views/market_client_binding.h"
#include "views/market_page.h"
#include "shell/ui/ui_kit.h"

namespace {

const ImVec4 kSelected(0.275f, 0.298f, 0.325f, 1.0f);
const ImVec4 kSelectedText(0.8f, 0.8f, 0.8f, 1.0f);

// push_selected and pop_selected must see the same flag, or the two pushed colours are left
// unbalanced.
void push_selected(bool selected) {
  if (!selected) return;
  ImGui::PushStyleColor(ImGuiCol_Button, kSelected);
  ImGui::PushStyleColor(ImGuiCol_Text, kSelectedText);
}

void pop_selected(bool selected) {
  if (selected) ImGui::PopStyleColor(2);
}

void chart_header(const std::string& symbol, const std::string& interval, const MarketFeed& feed,
                  const std::function<void(const std::string&)>& change_interval) {
  const float s = ui_scale;
  const ImGuiStyle& style = ImGui::GetStyle();
  const double change = feed.change_percent ? feed.change_percent(symbol) : 0.0;
  const float price = feed.current_price ? feed.current_price() : 0.0f;
  // Room for seven 32 px buttons, six 4 px gaps and one item spacing: at s = 1 with an 8 px
  // spacing this is 224 + 24 + 8 = 256 px.
  const float reserve = 7 * 32 * s + 6 * 4 * s + style.ItemSpacing.x;
  draw_panel_header("##chart_header", "", s, reserve);
  // The x where the header call leaves the cursor becomes the interval buttons' left edge.
  const float buttons_x = ImGui::GetCursorPosX();

  ImGui::SetCursorPos(ImVec2(20 * s, 12.8f * s));
  ImGui::SetWindowFontScale(1.0f);
  ImGui::TextColored(Palette::kOrange, "%s", base_asset(symbol));
  const MarketConnection connection = feed.connection ? feed.connection() : MarketConnection{};
  // Without any price yet, "0.00000000 (+0.00%)" would read as a real quote: only the notice shows.
  if (price > 0 || !connection.unreachable) {
    ImGui::SameLine(0, 3 * style.ItemSpacing.x);
    ImGui::TextColored(change >= 0 ? Palette::kGreen : Palette::kRed, "%s (%+.2f%%)", format_price(price), change);
  }
  if (connection.unreachable) {
    ImGui::SameLine(0, 3 * style.ItemSpacing.x);
    ImGui::TextColored(Palette::kRed, "%s", unreachable_notice(connection).c_str());
  }
  // The notice is read once into a local and drawn only when it is not empty.
  if (const std::string notice = feed.network_notice ? feed.network_notice() : ""; !notice.empty()) {
    ImGui::SameLine(0, 3 * style.ItemSpacing.x);
    ImGui::TextColored(Palette::kOrange, "%s", notice.c_str());
  }
  if (feed.loading_older && feed.loading_older()) {
    ImGui::SameLine(0, 3 * style.ItemSpacing.x);
    ImGui::TextDisabled("Loading older candles...");
  }

  push_flat_button_style();
  for (size_t i = 0; i < kTimeframeLabels.size(); ++i) {
    const char* label = kTimeframeLabels[i];
    const bool selected = interval == label;
    // Button i sits at (32 + 4) × i × s past buttons_x: at s = 1 the third button starts 72 px in.
    ImGui::SetCursorPos(ImVec2(buttons_x + static_cast<float>(i) * (32 + 4) * s, 8 * s));
    push_selected(selected);
    const bool clicked = ImGui::Button(label, ImVec2(32 * s, 24 * s));
    pop_selected(selected);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // Without a change_interval callback, clicks are ignored.
    if (clicked && change_interval) change_interval(label);
  }
  pop_flat_button_style();
  // Closes the child the header call opened, then rules it off.
  ImGui::EndChild();
  ImGui::Separator();
}

// The chosen grouping step is written to step for the book render later in the same frame.
void order_book_header(AppState& state, MarketPageParts& parts, const std::string& symbol, const MarketFeed& feed,
                       double& step) {
  const float s = ui_scale;
  const ImGuiStyle& style = ImGui::GetStyle();
  draw_panel_header("##ob_header", "", s, 0);
  const float content_right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPos(ImVec2(style.ItemSpacing.x + s, 8 * s));

  struct ModeButton {
    const char* id;
    uint32_t texture;
    BookMode mode;
  };
  const ModeButton buttons[3] = {{"##obAll", parts.icons.ob_all, kBookBothSides},
                                 {"##obBid", parts.icons.ob_bid, kBookBidsOnly},
                                 {"##obAsk", parts.icons.ob_ask, kBookAsksOnly}};
  push_flat_button_style();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4 * s, 4 * s));
  for (int i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine(0, 4 * s);
    const bool selected = parts.page.order_book_mode == buttons[i].mode;
    push_selected(selected);
    bool clicked;
    // A texture of 0 means no icon was loaded; the button is then drawn blank at a similar size.
    if (buttons[i].texture != 0)
      clicked = ImGui::ImageButton(buttons[i].id, ImTextureRef(static_cast<ImTextureID>(buttons[i].texture)),
                                   ImVec2(16 * s, 16 * s), ImVec2(0, 0), ImVec2(1, 1), ImVec4(0, 0, 0, 0),
                                   ImVec4(1, 1, 1, 1));
    else  // without the resource pack: a blank button of the same size
      clicked = ImGui::Button(buttons[i].id, ImVec2(24 * s, 24 * s));
    pop_selected(selected);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The new mode is stored in the page state, and the book drawn later this frame uses it.
    if (clicked) parts.page.order_book_mode = buttons[i].mode;
  }
  ImGui::PopStyleVar();
  pop_flat_button_style();

  const GroupingSteps grouping = feed.price_steps ? feed.price_steps(symbol) : GroupingSteps{};
  const std::vector<double>& steps = grouping.steps;
  // held is the map unstored_grouping_of returns for the current page_block_serial;
  // current_grouping_step picks the step from it, the saved groupings and the symbol's step list.
  std::map<std::string, double>& held = parts.page.unstored_grouping_of(state.page_block_serial);
  step = current_grouping_step(state.ob_grouping, held, symbol, steps, grouping.known);
  const float width = 84 * s;
  ImGui::SetCursorPos(ImVec2(content_right - width - (style.ItemSpacing.x + 3 * s), 8 * s));
  // The vertical padding makes the frame 24 × s tall; it is divided by s because push_frame_style
  // multiplies it by the scale again. With s = 1 and a 16 px font, pad_y is 4 and the frame is 16
  // + 8 = 24 px.
  const float pad_y = std::max(0.0f, (24 * s - ImGui::GetFontSize()) * 0.5f) / s;
  push_frame_style(s, 10, pad_y, 2, 4);
  ImGui::SetNextItemWidth(width);
  const std::string preview = format_adaptive_number(step);
  const bool open = ImGui::BeginCombo("##obGrouping", preview.c_str(), ImGuiComboFlags_NoArrowButton);
  {
    // Name the box for the item hooks (a no-op unless a test harness switched them on).
    ImGuiContext& g = *GImGui;
    IMGUI_TEST_ENGINE_ITEM_INFO(g.LastItemData.ID, "##obGrouping", g.LastItemData.StatusFlags);
  }
  if (open) {
    for (size_t i = 0; i < steps.size(); ++i) {
      // The index serves as the ID, so two steps that format to the same text stay separate items.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(format_adaptive_number(steps[i]).c_str(), steps[i] == step)) {
        step = steps[i];
        // The state is saved only when pick_grouping_step returns true.
        if (pick_grouping_step(state.ob_grouping, held, symbol, step, grouping.known))
          state.save();
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  pop_frame_style();
  // With the arrow button turned off, a small downward triangle 6 × s wide is drawn 10 × s in from
  // the right side of the last item's rectangle.
  const ImRect box(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const ImVec2 c(box.Max.x - 10 * s, box.GetCenter().y);
  ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(c.x - 3 * s, c.y - 1.5f * s), ImVec2(c.x + 3 * s, c.y - 1.5f * s),
                                                ImVec2(c.x, c.y + 1.5f * s), ImGui::GetColorU32(Palette::kText));
  ImGui::EndChild();
  ImGui::Separator();
}

}  // namespace

void render_market_page(AppState& state, MarketPageParts& parts, const MarketFeed& feed,
                        const std::function<void(const std::string&)>& change_interval) {
  const float s = ui_scale;
  std::string symbol, interval;
  // Without a market callback, the symbol and the interval stay empty.
  if (feed.market) feed.market(symbol, interval);

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // A chart_rect x of -1 means no stored rect; either way, position and size apply only when the
  // window is first used.
  if (state.chart_rect.x != -1) {
    ImGui::SetNextWindowPos(vp->Pos + ImVec2(state.chart_rect.x, state.chart_rect.y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(state.chart_rect.w, state.chart_rect.h), ImGuiCond_FirstUseEver);
  } else {
    ImGui::SetNextWindowPos(vp->Pos + ImVec2(48 * s, 60 * s), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(1000 * s, 600 * s), ImGuiCond_FirstUseEver);
  }
  ImGui::PushStyleColor(ImGuiCol_WindowBg, Palette::kPanelBackground);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Palette::kPanelBackground);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The window keeps no ImGui settings; its rect is kept in state.chart_rect instead.
  const bool shown = ImGui::Begin("Market Chart", nullptr,
                                  ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoSavedSettings);
  // End is called whether or not the window is shown, and the pushes above are popped after it.
  if (shown) {
    const float win_w = ImGui::GetWindowWidth();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ImGui::GetStyle().CellPadding.x, 0));
    if (ImGui::BeginTable("MainLayoutTable", 2, ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV)) {
      // A stored book width fixes the split; otherwise it is 78/22: a 1000 px window gives the
      // chart 780 px and the book 220 px.
      const float chart_w = state.ob_width > 0 ? win_w - state.ob_width : 0.78f * win_w;
      const float book_w = state.ob_width > 0 ? state.ob_width : 0.22f * win_w;
      ImGui::TableSetupColumn("Chart", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoHide, chart_w);
      ImGui::TableSetupColumn("OrderBook", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoHide, book_w);

      // Filled by order_book_header in the first row and read by the book render in the second.
      double step = 0;
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      chart_header(symbol, interval, feed, change_interval);
      ImGui::TableSetColumnIndex(1);
      order_book_header(state, parts, symbol, feed, step);

      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::Dummy(ImVec2(0, 1 * s));
      const float fallback = feed.current_price ? feed.current_price() : 0.0f;
      const float price = parts.page.refresh_candles(feed, symbol, interval, fallback);
      TradeOverlay overlay;
      // The overlay is built only when an order is selected and the feed can supply one, and it is
      // handed to the chart only when visible.
      if (state.selected_order_id != 0 && feed.trade_overlay) overlay = feed.trade_overlay(state.selected_order_id);
      std::function<void()> load_more;
      // The loader asks the feed for 200 older candles.
      if (feed.load_older) load_more = [&feed] { feed.load_older(200); };
      float ratios[2] = {state.price_pane_ratio, state.volume_pane_ratio};
      parts.chart.render(symbol, parts.page.market_candles, interval, price, load_more, parts.page.chart_fit_request,
                         state.chart_span, ratios, overlay.visible ? &overlay : nullptr);
      // Each ratio is stored back only when above 0.05, so a pane shrunk to that size or less does
      // not replace the stored ratio.
      if (ratios[0] > 0.05f) state.price_pane_ratio = ratios[0];
      if (ratios[1] > 0.05f) state.volume_pane_ratio = ratios[1];

      ImGui::TableSetColumnIndex(1);
      ImGui::Dummy(ImVec2(0, 1 * s));
      parts.book.render(feed, parts.page.order_book_mode, step);
      // The book column's width after rendering is stored and used as the fixed column width next
      // frame.
      state.ob_width = ImGui::GetContentRegionAvail().x;
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();

    ImVec2 pos = ImGui::GetWindowPos();
    // The window's top-left corner is held at least 40 × s right of and 52 × s below the viewport
    // origin; at s = 1, a window dragged to (10, 100) snaps to (40, 100).
    const ImVec2 min_pos = vp->Pos + ImVec2(40 * s, 52 * s);
    if (pos.x < min_pos.x || pos.y < min_pos.y) {
      pos = ImVec2(std::max(pos.x, min_pos.x), std::max(pos.y, min_pos.y));
      ImGui::SetWindowPos(pos);
    }
    const ImVec2 size = ImGui::GetWindowSize();
    // The rect is stored relative to the viewport origin, which is added back when it is reapplied
    // on first use.
    state.chart_rect = Rect{pos.x - vp->Pos.x, pos.y - vp->Pos.y, size.x, size.y};
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
}

void render_market_page(AppState& state, MarketPageParts& parts, const MarketFeed& feed, BinanceClient& client,
                        MarketSwitch& sw) {
  // Each clicked interval label goes to change_interval with the state, the client and the switch.
  render_market_page(state, parts, feed,
                     [&](const std::string& label) { change_interval(label, state, client, sw); });
}
