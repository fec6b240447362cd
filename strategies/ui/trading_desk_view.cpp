/*
 * Implements StrategiesWindow, the trading desk window. Each frame, render places the window from
 * AppState's stored desk_rect and reads the client's chart symbol. It copies this symbol's
 * strategies under worker_mutex, builds the matching order rows, and splits the height between the
 * strategy list, the order table and a fixed-height order form at the bottom. From the list, a
 * strategy can be run or stopped through set_running_by_id, with a confirmation. From the table, a
 * click selects an order into state.selected_order_id, and local orders can be cancelled on test
 * accounts. The form keeps its side, price and amount in AppState and places local market or limit
 * orders through open_order. The window's final position and size are written back to desk_rect.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "exchange/binance_client.h"
#include "market/base_asset.h"
#include "shell/app_state.h"
#include "shell/format.h"
#include "shell/ui/confirm_dialog.h"
#include "shell/ui/ui_kit.h"
#include "shell/ui_scale.h"
#include "strategies/node_chain_editor.h"
#include "strategies/ui/editor_views.h"
#include "strategies/ui/order_table_cells.h"
#include "strategies/ui/strategies_window.h"

namespace {

constexpr ImVec4 kStrategyName{0.29f, 0.56f, 0.85f, 1.0f};
constexpr ImVec4 kCancelled{0.5f, 0.5f, 0.5f, 1.0f};
constexpr ImVec4 kSelectedRow{0.106f, 0.114f, 0.137f, 1.0f};
constexpr ImVec4 kHoveredRow{0.275f, 0.298f, 0.325f, 1.0f};
constexpr ImVec4 kTab{0.141f, 0.157f, 0.176f, 1.0f};
constexpr ImVec4 kSliderTrack{0.2f, 0.22f, 0.26f, 1.0f};
constexpr ImVec4 kSliderTick{0.3f, 0.33f, 0.38f, 1.0f};
constexpr ImVec4 kSliderKnob{0.8f, 0.8f, 0.8f, 1.0f};

// Heights of the parts, in units of the UI scale. The form's share holds the message line under
// OPEN ORDER too.
constexpr float kFormHeight = 186;
constexpr float kMinOrdersHeight = 60;
constexpr float kMinListHeight = 40;

// Draws over the rectangle of the last item, so it must follow the run button directly. Running
// draws a stop square 9.6 units across; stopped draws a play triangle.
void run_icon(bool running, float s) {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const ImVec2 c((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
  const float r = 6 * s;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (running) {
    const float h = 0.8f * r;
    dl->AddRectFilled(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), IM_COL32_BLACK);
  } else {
    dl->AddTriangleFilled(ImVec2(c.x - 0.6f * r, c.y - r), ImVec2(c.x - 0.6f * r, c.y + r), ImVec2(c.x + r, c.y),
                          IM_COL32_BLACK);
  }
}

// The strategy's name comes first, if the order has one. Status goes by precedence: active shows
// PENDING, else canceled shows CANCELLED, and any other order shows FILLED.
void status_cell(const Order& o, float s) {
  if (!o.strategy_name.empty()) {
    ImGui::TextColored(kStrategyName, "%s", o.strategy_name.c_str());
    ImGui::SameLine(0, 4 * s);
  }
  if (o.active) ImGui::TextColored(Palette::kOrange, "PENDING");
  else if (o.canceled) ImGui::TextColored(kCancelled, "CANCELLED");
  else ImGui::TextColored(Palette::kGreen, "FILLED");
}

// The amount slider: an invisible button with a track, three ticks and a knob. While it is held
// the fraction follows the mouse; true then.
bool amount_slider(float& fraction, float width, float s) {
  // The 6-unit shift lines the track up with the text inputs above it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6 * s);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##asset_slider", ImVec2(std::max(1.0f, width), 20 * s));
  const bool held = ImGui::IsItemActive();
  // The fraction is the mouse offset over the width, clamped to 0..1. For example, width 200 with
  // the mouse 50 px right of the start gives 0.25. max(1, width) avoids dividing by zero when the
  // window is squeezed.
  if (held) fraction = std::clamp((ImGui::GetIO().MousePos.x - min.x) / std::max(1.0f, width), 0.0f, 1.0f);
  hand_cursor_on_hover();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float y = min.y + 10 * s;
  dl->AddLine(ImVec2(min.x, y), ImVec2(min.x + width, y), ImGui::GetColorU32(kSliderTrack), 2 * s);
  for (float t : {0.25f, 0.5f, 0.75f})
    dl->AddLine(ImVec2(min.x + width * t, y - 4 * s), ImVec2(min.x + width * t, y + 4 * s),
                ImGui::GetColorU32(kSliderTick), 1 * s);
  // The knob clamps again, so a fraction the caller derived outside 0..1 still draws on the track.
  dl->AddCircleFilled(ImVec2(min.x + width * std::clamp(fraction, 0.0f, 1.0f), y), 5 * s,
                      ImGui::GetColorU32(kSliderKnob));
  return held;
}

}  // namespace

void StrategiesWindow::render(BinanceClient& client, AppState& state, NodeChainEditor& editor) {
  const float s = ui_scale;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Beside the Market page's chart as it first opens (48, 60; 1000 wide) and, on a 1600-wide
  // screen, within it: 550 wide, so that the order table's fixed columns leave "Strategy/Status"
  // room for a strategy's name and "CANCELLED".
  if (state.desk_rect.x != -1)
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + state.desk_rect.x, vp->Pos.y + state.desk_rect.y),
                            ImGuiCond_FirstUseEver);
  else
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + 1050 * s, vp->Pos.y + 60 * s), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(state.desk_rect.w != -1 ? ImVec2(state.desk_rect.w, state.desk_rect.h)
                                                   : ImVec2(550 * s, 500 * s),
                           ImGuiCond_FirstUseEver);
  push_panel_style();
  // NoSavedSettings keeps ImGui from storing the layout itself, so desk_rect, written back below,
  // is the only record of it.
  const bool shown = ImGui::Begin("TRADING DESK", nullptr,
                                  ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  if (shown) {
    draw_panel_header("##trading_desk_header", "TRADING DESK", s, 0, 0.8f);
    ImGui::EndChild();
    ImGui::Separator();

    const std::string symbol = client.chart_symbol();
    const bool test_account = client.is_local_simulation();
    // A new chart symbol clears desk_price_filled, so render_form fills the price field once more
    // with the new symbol's current price.
    if (symbol != last_symbol_) {
      last_symbol_ = symbol;
      state.desk_price_filled = false;  // the new symbol's price is filled in once
    }
    std::vector<DeskStrategy> listed;
    {
      // The lock covers only the copy. Everything below works on the local list, so the editor is
      // never held while drawing.
      std::lock_guard lock(editor.worker_mutex);
      listed = desk_strategies(editor.strategies, symbol);
    }
    // Order rows for the symbol are built against the listed strategies.
    const std::vector<Order> rows = desk_order_rows(client.orders_of(symbol), listed);

    const float avail = ImGui::GetContentRegionAvail().y;
    // The form takes a fixed share at the bottom, and the rest is for the list and table. For
    // example, avail 400 at scale 1 leaves middle 214.
    const float middle = std::max(0.0f, avail - kFormHeight * s);
    push_scrollbar_style(s);
    if (!listed.empty() && !rows.empty()) {
      // The stored height is fitted to this frame's window; only a drag of the splitter changes it.
      const float top = std::max(kMinOrdersHeight * s, middle - 44 * s);
      // With middle 214 at scale 1, top is 170. The default stored height of 120 gives a 120 px
      // table and a list of max(40, 214 - 120 - 4) = 90.
      const float stored = state.desk_history_height > 0 ? state.desk_history_height : 120 * s;
      float orders_height = std::clamp(stored, kMinOrdersHeight * s, top);
      const float list_height = std::max(kMinListHeight * s, middle - orders_height - 4 * s);
      render_strategies(listed, state, editor, list_height);
      // The splitter sits above the table, so dragging it down (positive dy) shrinks the table.
      // Only a drag writes desk_history_height back.
      if (const float dy = splitter_bar("##h_splitter", s); dy != 0) {
        orders_height = std::clamp(orders_height - dy, kMinOrdersHeight * s, top);
        state.desk_history_height = orders_height;
      }
      render_orders(rows, client, state, orders_height, test_account);
    } else if (!listed.empty()) {
      // Without orders, the list takes the whole middle.
      render_strategies(listed, state, editor, middle);
    } else if (!rows.empty()) {
      // Without a strategy of this symbol the orders take the whole middle.
      render_orders(rows, client, state, std::max(kMinOrdersHeight * s, middle), test_account);
    }
    pop_scrollbar_style();
    // The form is drawn in every case, even with neither strategies nor orders.
    render_form(client, state, symbol, test_account);

    // Keeps the window at least 38 by 50 units from the viewport's corner, before its rectangle is
    // read back.
    clamp_window_min_pos(38 * s, 50 * s, s);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // The rectangle is stored relative to the viewport, matching how SetNextWindowPos adds vp->Pos
    // when restoring it.
    state.desk_rect = Rect{pos.x - vp->Pos.x, pos.y - vp->Pos.y, size.x, size.y};
  }
  ImGui::End();
  pop_panel_style();
}

void StrategiesWindow::render_strategies(const std::vector<DeskStrategy>& listed, AppState& state,
                                         NodeChainEditor& editor, float height) {
  const float s = ui_scale;
  // A height of 0 would make BeginChild fill the remaining space, so at least 1 is passed.
  ImGui::BeginChild("##strategies_list", ImVec2(0, std::max(1.0f, height)));
  const float text_height = ImGui::GetTextLineHeight();
  for (size_t i = 0; i < listed.size(); ++i) {
    const DeskStrategy& d = listed[i];
    // The row index scopes every id in the row, so each strategy's "##btn_run" is distinct.
    ImGui::PushID(static_cast<int>(i));
    if (i > 0) {
      ImGui::Dummy(ImVec2(0, 2 * s));
      ImGui::Separator();
    }
    const float top = ImGui::GetCursorPosY();
    // This centres the text vertically on the 24-unit button, which itself starts 2 units below
    // the row's top.
    ImGui::SetCursorPos(ImVec2(10 * s, top + (24 * s - text_height) * 0.5f + 2 * s));
    // Here side 0 is SELL and anything else is BUY; the trailing spaces pad both words to the same
    // width.
    ImGui::TextColored(d.side == 0 ? Palette::kRed : Palette::kGreen, "%s", d.side == 0 ? "SELL " : "BUY  ");
    ImGui::SameLine(0, 0);
    ImGui::TextColored(kStrategyName, "%s", base_asset(d.title));

    ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - 24 * s - 7 * s, top + 2 * s));
    const ImVec4 colour = d.running ? Palette::kRed : Palette::kGreen;
    ImGui::PushStyleColor(ImGuiCol_Button, colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour);
    // Only a stopped strategy can be blocked. A running one can always be stopped.
    const bool blocked = !d.running && !d.runnable;
    ImGui::BeginDisabled(blocked);
    const bool clicked = ImGui::Button("##btn_run", ImVec2(24 * s, 24 * s));
    ImGui::EndDisabled();
    ImGui::PopStyleColor(3);
    if (blocked) {
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        tooltip("Strategy logic contains errors\n(check settings or parameters)", s);
    } else {
      hand_cursor_on_hover();
    }
    run_icon(d.running, s);
    if (clicked) {
      const int64_t id = d.instance_id;
      const bool run = !d.running;  // what the click asks for, whatever the state is when it is answered
      // The AppState flag is chosen by direction, and its address goes to the dialog so "don't
      // ask" can set it.
      bool& skip = d.running ? state.skip_stop_confirm : state.skip_run_confirm;
      if (skip) {
        editor.set_running_by_id(id, run);
      } else {
        ConfirmRequest request;
        request.title = d.running ? "STOP STRATEGY?" : "RUN STRATEGY?";
        request.confirm_label = d.running ? "STOP" : "RUN";
        request.cancel_label = "CANCEL";
        request.show_dont_ask = true;
        request.dont_ask = &skip;
        request.on_confirm = [&editor, id, run] { editor.set_running_by_id(id, run); };
        ConfirmDialog::instance().open(request);
      }
    }
    // Going back to the row's top and adding a 30-unit Dummy fixes the row height, whatever the
    // absolutely placed text and button used.
    ImGui::SetCursorPos(ImVec2(0, top));
    ImGui::Dummy(ImVec2(1, 30 * s));  // the row's height
    ImGui::PopID();
  }
  ImGui::EndChild();
}

void StrategiesWindow::render_orders(const std::vector<Order>& rows, BinanceClient& client, AppState& state,
                                     float height, bool test_account) {
  const float s = ui_scale;
  ImGui::BeginChild("##orders_history", ImVec2(0, height));
  // cancel_order_button appends here, and the cancels run after EndChild, once no table row is
  // being drawn.
  std::vector<int64_t> cancel_now;  // "Don't ask anymore": cancelled after the table is drawn
  const int flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_PadOuterX | ImGuiTableFlags_ScrollY;
  if (begin_styled_table("StrategiesOrdersTable", 6, flags)) {
    // Freezes the header row so it stays visible while the table scrolls.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Time", ImGuiTableColumnFlags_WidthFixed, 80 * s);
    ImGui::TableSetupColumn("Side", ImGuiTableColumnFlags_WidthFixed, 40 * s);
    ImGui::TableSetupColumn("Price", ImGuiTableColumnFlags_WidthFixed, 75 * s);
    ImGui::TableSetupColumn("Amount", ImGuiTableColumnFlags_WidthFixed, 75 * s);
    // Without a fixed width, this column stretches over whatever the fixed columns leave.
    ImGui::TableSetupColumn("Strategy/Status");
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 50 * s);
    ImGui::TableHeadersRow();
    ImGuiListClipper clipper;
    // The clipper submits only the visible rows, so long order histories cost only what is on
    // screen.
    clipper.Begin(static_cast<int>(rows.size()));
    while (clipper.Step()) {
      for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
        const Order& o = rows[static_cast<size_t>(row)];
        ImGui::TableNextRow();
        // The whole 64-bit id: ids that share their low 32 bits stay apart.
        const auto* id_bytes = reinterpret_cast<const char*>(&o.order_id);
        ImGui::PushID(id_bytes, id_bytes + sizeof o.order_id);
        const bool selected = o.order_id == state.selected_order_id;
        // A selected row is marked by its background colour. The selectable itself is always drawn
        // unselected.
        if (selected) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, ImGui::GetColorU32(kSelectedRow));
        ImGui::TableSetColumnIndex(0);
        ImGui::PushStyleColor(ImGuiCol_Header, kSelectedRow);
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, kHoveredRow);
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, kHoveredRow);
        // Drawn unselected: the row's background marks the selection.
        if (table_row_selectable("##order_row_sel", false))
          state.selected_order_id = selected ? 0 : o.order_id;  // a second click clears the chart's markers
        ImGui::PopStyleColor(3);
        time_cell(o.time, s);
        // A check mark shows handled orders, and hovering it shows the order's date as
        // day.month.year.
        if (o.handled) {
          ImGui::SameLine(0, 4 * s);
          ImGui::TextColored(Palette::kGreen, "\u2713");
          if (ImGui::IsItemHovered()) tooltip(local_time_text(o.time, "%d.%m.%Y").c_str(), s);
        }
        // Fills the side, price and amount columns starting at index 1.
        order_side_price_amount_cells(o, 1);
        ImGui::TableSetColumnIndex(4);
        status_cell(o, s);
        ImGui::TableSetColumnIndex(5);
        // Cancelling is offered only for pending orders, and only on a test account.
        if (o.active && test_account) cancel_order_button(client, state, o.order_id, cancel_now, "Cancel Order");
        ImGui::PopID();
      }
    }
    end_styled_table();
  }
  ImGui::EndChild();
  for (int64_t id : cancel_now) client.cancel_local_order(id);
}

void StrategiesWindow::render_form(BinanceClient& client, AppState& state, const std::string& symbol,
                                   bool test_account) {
  const float s = ui_scale;
  // Read once per frame, so the prefill and coverage below use the same price.
  const float current_price = client.current_price.load();
  // The prefill waits until a price is known (above 0) and then runs only once per symbol. A price
  // the user has typed is not overwritten after that.
  if (!state.desk_price_filled && current_price > 0) {
    const std::string text = desk_price_prefill(current_price);
    // snprintf truncates to the buffer's size if the formatted price is longer.
    std::snprintf(state.desk_price_text, sizeof state.desk_price_text, "%s", text.c_str());
    state.desk_price_filled = true;
  }
  const float bottom = ImGui::GetCursorPosY() + ImGui::GetContentRegionAvail().y;
  // Moves the form to the bottom of the window. If the content above already reaches past that
  // point, the form simply follows it.
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), bottom - kFormHeight * s));
  ImGui::Separator();
  ImGui::Indent(4 * s);
  ImGui::BeginGroup();
  // For accounts that are not test accounts, the whole form is shown but disabled, down to the
  // message line.
  ImGui::BeginDisabled(!test_account);
  const float width = ImGui::GetContentRegionAvail().x - 4 * s;
  // In the form, desk_side 0 means buy.
  const bool buy = state.desk_side == 0;
  const ImVec4 side_colour = buy ? Palette::kGreen : Palette::kRed;

  // BUY / SELL tabs. A side set elsewhere (a stored state, a test) is forced selected for a frame,
  // and the tab still shown in that frame does not undo it.
  const bool force_side = state.desk_side != last_side_;
  ImGui::PushStyleColor(ImGuiCol_Tab, kTab);
  ImGui::PushStyleColor(ImGuiCol_TabDimmed, kTab);
  ImGui::PushStyleColor(ImGuiCol_TabSelected, side_colour);
  ImGui::PushStyleColor(ImGuiCol_TabSelectedOverline, side_colour);
  ImGui::PushStyleColor(ImGuiCol_TabDimmedSelected, side_colour);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(20 * s, ImGui::GetStyle().FramePadding.y));
  if (ImGui::BeginTabBar("##order_side_tabs", ImGuiTabBarFlags_NoTooltip)) {
    const struct {
      const char* label;
      int32_t side;
      ImVec4 colour;
    } tabs[] = {{"BUY##tabbuy", 0, Palette::kGreen}, {"SELL##tabsell", 1, Palette::kRed}};
    for (const auto& tab : tabs) {
      ImGui::PushStyleColor(ImGuiCol_TabHovered, tab.colour);
      const bool forced = force_side && state.desk_side == tab.side;
      // Only in a forced frame is the matching tab told to become selected.
      const bool open = ImGui::BeginTabItem(tab.label, nullptr, forced ? ImGuiTabItemFlags_SetSelected : 0);
      ImGui::PopStyleColor();
      hand_cursor_on_hover();
      if (open) {
        // Normally the visible tab writes its side back, which is how a click on the other tab
        // changes desk_side.
        if (!force_side) state.desk_side = tab.side;
        ImGui::EndTabItem();
      }
    }
    ImGui::EndTabBar();
  }
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  // Remembering this frame's side is what makes an outside change show up as force_side next
  // frame.
  last_side_ = state.desk_side;

  // Price and amount, with the coverage of what is typed.
  const std::string base = symbol_base_asset(symbol);
  const AccountFunds funds = client.funds();
  double base_free = 0;
  // The base asset's free balance stays 0 if the account holds none of it. If an asset appears
  // twice, the later entry wins.
  for (const Balance& b : funds.balances)
    if (b.asset == base) base_free = b.free;
  const DeskCoverage coverage = desk_coverage(buy, state.desk_price_text, state.desk_amount_text, current_price,
                                              funds.usdt, base_free);
  push_frame_style(s, 8, 3, 2, 4);
  const float input_x = 70 * s;
  const float input_width = std::max(1.0f, width - 74 * s);
  ImGui::Dummy(ImVec2(0, 4 * s));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6 * s);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Price");
  ImGui::SameLine(input_x);
  ImGui::SetNextItemWidth(input_width);
  ImGui::InputTextWithHint("##op_price", "0 = market order", state.desk_price_text, sizeof state.desk_price_text,
                           ImGuiInputTextFlags_CharsDecimal);
  draw_item_hint("USDT", s);
  ImGui::Dummy(ImVec2(0, 4 * s));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6 * s);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Amount");
  ImGui::SameLine(input_x);
  ImGui::SetNextItemWidth(input_width);
  // An uncovered amount gets a red border. The pop uses the same condition, and coverage does not
  // change between the two lines.
  if (!coverage.covered) ImGui::PushStyleColor(ImGuiCol_Border, Palette::kRed);
  ImGui::InputText("##op_amount", state.desk_amount_text, sizeof state.desk_amount_text,
                   ImGuiInputTextFlags_CharsDecimal);
  if (!coverage.covered) ImGui::PopStyleColor();
  draw_item_hint(base.c_str(), s);
  pop_frame_style();

  ImGui::Dummy(ImVec2(0, 4 * s));
  // While the slider is held, the amount text is rewritten from the fraction. Otherwise the
  // fraction follows what was typed: max_amount 2 with amount 0.5 gives 0.25, and a max_amount of
  // 0 gives 0.
  if (amount_slider(slider_fraction_, width - 16 * s, s)) {
    std::snprintf(state.desk_amount_text, sizeof state.desk_amount_text, "%s",
                  desk_slider_amount(coverage.max_amount, slider_fraction_).c_str());
  } else {
    slider_fraction_ = coverage.max_amount > 0 ? static_cast<float>(coverage.amount / coverage.max_amount) : 0.0f;
  }

  ImGui::Dummy(ImVec2(0, 4 * s));
  ImGui::PushStyleColor(ImGuiCol_Button, side_colour);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, side_colour);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, side_colour);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4 * s);
  ImGui::BeginDisabled(!coverage.covered);
  // The click places an order only on a test account and only when the amount is covered, since
  // the button is disabled otherwise.
  if (ImGui::Button("OPEN ORDER", ImVec2(width - 4 * s, 28 * s)) && test_account) open_order(client, state, symbol);
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  if (coverage.covered && test_account) hand_cursor_on_hover();
  // The last result stays under the button until the next OPEN ORDER, wrapped to the button's
  // width.
  if (!message_.empty()) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 4 * s);
    ImGui::TextColored(message_ok_ ? Palette::kGreen : Palette::kRed, "%s", message_.c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::EndDisabled();
  ImGui::EndGroup();
  ImGui::Unindent(4 * s);
  // The explanation covers the whole window and its children, not only the disabled form.
  if (!test_account && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows))
    tooltip("Only available for testnet accounts", s);
}

// OPEN ORDER: the texts are read again as typed (no current-price fallback). Anything the desk
// can tell is wrong is refused here with its own message, before the client is asked.
void StrategiesWindow::open_order(BinanceClient& client, const AppState& state, const std::string& symbol) {
  const DeskOrder order = check_desk_order(state.desk_price_text, state.desk_amount_text);
  // A refusal is shown in red, and the client is never called.
  if (order.kind == DeskOrder::Kind::Refused) {
    message_ = order.message;
    message_ok_ = false;
    return;
  }
  const bool buy = state.desk_side == 0;
  const std::string side = buy ? "BUY" : "SELL";
  // NaN fills two of the client's numeric arguments for orders placed from the desk.
  const double nan = std::nan("");
  std::string reason;
  const bool market = order.kind == DeskOrder::Kind::Market;
  // A market order passes 0 for the price argument, and a limit order passes the checked price.
  // Either call can set reason, which is then used to build the result message.
  const bool placed = market ? client.place_local_market_order(symbol, side, order.amount, 0, "", 0, nan, nan, 0,
                                                               &reason)
                             : client.place_local_limit_order(symbol, side, order.amount, order.price, "", 0, nan,
                                                              nan, 0, &reason);
  // The message reads green only when the client reports that the order was placed.
  message_ = desk_result_message(buy, market, placed, reason);
  message_ok_ = placed;
}
