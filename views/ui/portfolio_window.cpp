/*
 * Draws the Portfolio page as two ImGui windows each frame: an assets window with one card per
 * balance, and an order-history table. Both read the account inside client.with_account callbacks.
 * Each window is framed by begin_page_window and end_page_window. These place it on first use from
 * a rect stored relative to the viewport, and write the current rect back to AppState every frame.
 * On a local-simulation account the header gains an action button (RESET clears balances, CLEAR
 * clears orders), and active orders get a cancel button. Card toggles and immediate cancels are
 * collected during the callbacks and applied after they return.
 */
#include "views/ui/portfolio_window.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include <imgui.h>

#include "exchange/binance_client.h"
#include "market/base_asset.h"
#include "shell/app_state.h"
#include "shell/format.h"
#include "shell/ui/ui_kit.h"
#include "shell/ui_scale.h"
#include "strategies/ui/order_table_cells.h"
#include "views/portfolio_rules.h"

namespace {

constexpr ImVec4 kLocalSimulation{1.0f, 0.64f, 0.0f, 1.0f};
constexpr ImVec4 kActionButton{0.8f, 0.2f, 0.2f, 0.6f};
constexpr ImVec4 kGrey{0.6f, 0.6f, 0.6f, 1.0f};
constexpr ImVec4 kNotAvailable{0.4f, 0.4f, 0.4f, 1.0f};
constexpr ImVec4 kBarFree{0.35f, 0.38f, 0.42f, 1.0f};
constexpr ImVec4 kBarSells{0.85f, 0.25f, 0.30f, 1.0f};
constexpr ImVec4 kDotFree{0.40f, 0.44f, 0.48f, 1.0f};
constexpr ImVec4 kTimeText{0.5f, 0.5f, 0.5f, 1.0f};
constexpr ImVec4 kOrderText{0.51f, 0.51f, 0.51f, 1.0f};
constexpr ImVec4 kStrategyTag{0.29f, 0.56f, 0.85f, 1.0f};
constexpr ImVec4 kCancelled{0.5f, 0.5f, 0.5f, 1.0f};

// Must be called right after the item it belongs to, because it tests ImGui's last item; the
// tooltip gives only day.month.year, since the cell already shows the time of day.
void date_tooltip(int64_t time_ms, float s) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, 8 * s));
  ImGui::SetTooltip("%s", local_time_text(time_ms, "%d.%m.%Y").c_str());
  ImGui::PopStyleVar();
}

// Placement on first use, the panel look and the header with the action button for a test
// account. True when the caller's action button was clicked.
bool begin_page_window(const char* name, const char* header_id, const char* title, const Rect& stored,
                       ImVec2 default_pos, ImVec2 default_size, bool test_account, const char* action, float s) {
  // Stored coordinates are relative to the main viewport, so the window keeps its place inside a
  // moved viewport; an x of -1 marks a rect never stored and picks the defaults. With
  // NoSavedSettings ImGui keeps no record of its own, so this rect is the only placement memory,
  // and FirstUseEver applies it only the first time the window name is seen.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  if (stored.x != -1) {
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + stored.x, vp->Pos.y + stored.y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(stored.w, stored.h), ImGuiCond_FirstUseEver);
  } else {
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + default_pos.x, vp->Pos.y + default_pos.y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(default_size, ImGuiCond_FirstUseEver);
  }
  push_panel_style();
  // The result of Begin is ignored, so the body always runs and the caller must always call
  // end_page_window, which issues the matching End.
  ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  // For a test account 70*s on the right of the header is reserved; the 60*s button placed at
  // window width minus 70*s fills it with a 10*s margin.
  draw_panel_header(header_id, title, s, test_account ? 70 * s : 0, 0.8f);
  bool clicked = false;
  if (test_account) {
    // The label starts 10*s past the title's measured width, counted from x = 20*s.
    ImGui::SetCursorPos(ImVec2(20 * s + ImGui::CalcTextSize(title).x + 10 * s, 12.8f * s));
    ImGui::TextColored(kLocalSimulation, "[LOCAL SIMULATION]");
    ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - 70 * s, 8 * s));
    push_flat_button_style();
    ImGui::PushStyleColor(ImGuiCol_Button, kActionButton);
    clicked = ImGui::Button(action, ImVec2(60 * s, 24 * s));
    hand_cursor_on_hover();
    ImGui::PopStyleColor(5);
  }
  ImGui::EndChild();
  ImGui::Separator();
  return clicked;
}

// Runs before End so GetWindowPos and GetWindowSize refer to this window; the clamp comes first so
// the clamped position is what gets stored.
void end_page_window(Rect& stored, float s) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  clamp_window_min_pos(38 * s, 50 * s, s);
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  stored = Rect{pos.x - vp->Pos.x, pos.y - vp->Pos.y, size.x, size.y};
  ImGui::End();
  // Popped after End, mirroring push_panel_style before Begin.
  pop_panel_style();
}

// One part of the bar; rounded on its outer corners only (a single part on all of them).
void draw_bar_segment(ImDrawList* dl, ImVec2 min, ImVec2 max, const ImVec4& colour, bool first, bool last, float r) {
  // Example: a first part rounds its left corners, a last part its right ones, a single part that
  // is both gets all four, and a middle part stays square with radius 0.
  ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
  if (first) corners |= ImDrawFlags_RoundCornersLeft;
  if (last) corners |= ImDrawFlags_RoundCornersRight;
  dl->AddRectFilled(min, max, ImGui::GetColorU32(colour), corners == ImDrawFlags_RoundCornersNone ? 0 : r, corners);
}

void draw_bar(const BarParts& parts, float width, float s) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float height = 10 * s;
  // drawn() sets both the number of gaps and which part is last, so it must equal the number of
  // parts with a positive fraction below.
  const int drawn = parts.drawn();
  if (drawn == 0) {
    // With no parts, a plain rounded track in the frame colour keeps the bar's place.
    dl->AddRectFilled(start, ImVec2(start.x + width, start.y + height), ImGui::GetColorU32(ImGuiCol_FrameBg), 4 * s);
  } else {
    // Gaps of 2*s go only between drawn parts. Example at s = 1, width 360 and three parts: usable
    // = 360 - 4 = 356, so fractions 0.5, 0.25 and 0.25 give 178, 89 and 89 pixels, and with the
    // two gaps the bar ends at 360.
    const float usable = width - 2 * s * static_cast<float>(drawn - 1);
    const struct {
      double fraction;
      ImVec4 colour;
    } segments[] = {{parts.free, kBarFree}, {parts.sells, kBarSells}, {parts.buys, Palette::kGreen}};
    float x = start.x;
    int index = 0;
    for (const auto& seg : segments) {
      // Empty parts are skipped without taking an index, so the rounding goes to the first and
      // last parts actually drawn.
      if (seg.fraction <= 0) continue;
      const float w = usable * static_cast<float>(seg.fraction);
      draw_bar_segment(dl, ImVec2(x, start.y), ImVec2(x + w, start.y + height), seg.colour, index == 0,
                       index == drawn - 1, 4 * s);
      x += w + 2 * s;
      ++index;
    }
  }
  // Draw-list shapes don't move the layout cursor; the dummy reserves the bar's space.
  ImGui::Dummy(ImVec2(width, height));
}

void draw_dot(const ImVec4& colour, float s) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 4 * s, p.y + ImGui::GetTextLineHeight() * 0.5f), 4 * s,
                                              ImGui::GetColorU32(colour));
  // The cursor steps 14*s right (8*s of dot plus a 6*s gap) so the following text starts beside
  // the dot instead of over it.
  ImGui::SetCursorScreenPos(ImVec2(p.x + 14 * s, p.y));
}

// One line of a card: dot and amount; unfolded also the label and the orders behind it.
void draw_asset_line(const ImVec4& colour, double value, const char* label, const std::vector<const Order*>& orders,
                     bool unfolded, float s) {
  draw_dot(colour, s);
  // Folded cards show only the amount, so several lines can share one row.
  if (!unfolded) {
    ImGui::TextUnformatted(format_amount(value));
    return;
  }
  ImGui::Text("%s %s", format_amount(value), label);
  for (const Order* o : orders) {
    ImGui::Dummy(ImVec2(0, 4 * s));
    ImGui::Indent(15 * s);
    ImGui::TextColored(kTimeText, "%s", local_time_text(o->time, "%H:%M:%S").c_str());
    ImGui::SameLine();
    // Any side other than "BUY" is shown as a red SELL.
    ImGui::TextColored(o->side == "BUY" ? Palette::kGreen : Palette::kRed, "%s", o->side == "BUY" ? "BUY " : "SELL");
    ImGui::SameLine();
    ImGui::TextColored(kOrderText, "%s %s", format_amount(o->amount), format_price(o->price));
    if (!o->strategy_name.empty()) {
      ImGui::SameLine();
      ImGui::TextColored(kStrategyTag, "[%s]", o->strategy_name.c_str());
    }
    ImGui::Unindent(15 * s);
  }
}

}  // namespace

void PortfolioWindow::render(AppState& state, BinanceClient& client) {
  const float s = ui_scale;
  const bool test_account = client.is_local_simulation();
  // One scrollbar style covers both windows and is popped only after both have ended.
  push_scrollbar_style(s);
  render_assets(state, client, test_account);
  render_orders(state, client, test_account);
  pop_scrollbar_style();
}

void PortfolioWindow::render_assets(AppState& state, BinanceClient& client, bool test_account) {
  const float s = ui_scale;
  if (begin_page_window("ASSETS", "##assets_header", "ASSETS", state.assets_rect, ImVec2(58 * s, 70 * s),
                        ImVec2(400 * s, 400 * s), test_account, "RESET##reset_assets", s))
    client.reset_local_balances();
  ImGui::BeginChild("##assets_content", ImVec2(0, 0));
  // The quote map is taken before with_account, so lookups inside the callback make no further
  // client calls.
  const std::map<std::string, TickerQuote> quotes = client.ticker_quotes();
  // With zero vertical item spacing, every vertical gap in a card comes from the explicit Dummy
  // heights below.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  // A clicked card is only remembered here and toggled after the loop, so each card's unfolded
  // state stays fixed for the whole frame.
  std::string toggled;
  client.with_account([&](const AccountView& account) {
    // The USDT card is built from account.usdt with nothing locked and handed to balance_cards
    // together with the other balances.
    const Balance usdt{"USDT", account.usdt, 0};
    for (const Balance* card : balance_cards(account.balances, usdt)) {
      const Balance& balance = *card;
      const std::string pair = balance.asset + "USDT";
      // order_index maps a pair to positions in account.orders; the static empty list serves pairs
      // without orders, so both ternary branches are references to lasting vectors.
      static const std::vector<size_t> kNoOrders;
      const auto indexed = account.order_index.find(pair);
      const PairOrders pair_list =
          pair_orders(account.orders, indexed == account.order_index.end() ? kNoOrders : indexed->second);
      const bool unfolded = expanded_assets.count(balance.asset) > 0;
      TickerQuote quote;
      if (auto it = quotes.find(pair); it != quotes.end()) quote = it->second;
      const double total = balance.free + balance.locked;
      const float card_width = ImGui::GetContentRegionAvail().x;

      // The asset name scopes the IDs, so each card's invisible button is distinct.
      ImGui::PushID(balance.asset.c_str());
      const ImVec2 card_start = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(0, 10 * s));
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 10 * s);
      ImGui::BeginGroup();
      const float left = ImGui::GetCursorPosX();
      ImGui::TextColored(Palette::kOrange, "%s", balance.asset.c_str());
      // Columns sit at fixed offsets from the card's left: the amount at 60*s and the price at
      // 170*s; the value below is right-aligned 20*s short of the card width.
      ImGui::SameLine(left + 60 * s);
      ImGui::TextUnformatted(format_amount(total));
      const AssetValueText value = asset_value_text(balance.asset, total, quote.price);
      ImGui::SameLine(left + 170 * s);
      if (value.kind == AssetValueText::Kind::Priced)
        ImGui::TextColored(quote.change_pct >= 0 ? Palette::kGreen : Palette::kRed, "%s", value.price.c_str());
      else
        ImGui::TextColored(value.kind == AssetValueText::Kind::Unit ? kGrey : kNotAvailable, "%s",
                           value.price.c_str());
      if (!value.value.empty()) {
        ImGui::SameLine(left + card_width - 20 * s - ImGui::CalcTextSize(value.value.c_str()).x);
        ImGui::TextColored(kGrey, "%s", value.value.c_str());
      }
      ImGui::Dummy(ImVec2(0, 8 * s));
      // The bar spans the card less 10*s on each side, matching the 10*s indent at the card's
      // left.
      draw_bar(bar_parts(balance.free, pair_list.sell_total, pair_list.buy_total), card_width - 20 * s, s);
      ImGui::Dummy(ImVec2(0, 18 * s));

      // Unfolded, the sell line shows even at a zero total; buys show only when something is in
      // buy orders.
      const bool show_sells = unfolded || pair_list.sell_total > 0;
      const bool show_buys = pair_list.buy_total > 0;
      draw_asset_line(kDotFree, balance.free, "on balance", {}, unfolded, s);
      if (show_sells) {
        // Unfolded lines stack 8*s apart; folded ones share one row 15*s apart.
        if (unfolded) ImGui::Dummy(ImVec2(0, 8 * s));
        else ImGui::SameLine(0, 15 * s);
        draw_asset_line(Palette::kRed, pair_list.sell_total, "in sell orders", pair_list.sells, unfolded, s);
      }
      if (show_buys) {
        if (unfolded) ImGui::Dummy(ImVec2(0, 8 * s));
        else ImGui::SameLine(0, 15 * s);
        draw_asset_line(Palette::kGreen, pair_list.buy_total, "in buy orders", pair_list.buys, unfolded, s);
      }
      ImGui::EndGroup();
      ImGui::Dummy(ImVec2(0, 10 * s));

      const ImVec2 card_end = ImGui::GetCursorScreenPos();
      // The click target is laid over the finished card. Its height is measured from what was
      // drawn, and returning to card_start puts it on the same rectangle. Submitting it moves the
      // cursor back to card_end for the separator.
      ImGui::SetCursorScreenPos(card_start);
      // The 1-pixel minimum keeps the size nonzero, which InvisibleButton requires.
      if (ImGui::InvisibleButton("##full_card_btn", ImVec2(card_width, std::max(1.0f, card_end.y - card_start.y))))
        toggled = balance.asset;
      if (ImGui::IsItemHovered()) {
        // A faint white overlay drawn on top of the content marks the hovered card.
        ImGui::GetWindowDrawList()->AddRectFilled(card_start, ImVec2(card_start.x + card_width, card_end.y),
                                                  ImGui::GetColorU32(ImVec4(1, 1, 1, 0.04f)));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      }
      ImGui::Separator();
      ImGui::PopID();
    }
    // The callback's return value is not used here.
    return 0;
  });
  ImGui::PopStyleVar();
  // erase returns 0 when the asset was folded, and then it is inserted, so one click unfolds a
  // card and the next folds it.
  if (!toggled.empty() && !expanded_assets.erase(toggled)) expanded_assets.insert(toggled);
  ImGui::EndChild();
  end_page_window(state.assets_rect, s);
}

void PortfolioWindow::render_orders(AppState& state, BinanceClient& client, bool test_account) {
  const float s = ui_scale;
  // 730 wide: the fixed columns, their cell padding and a scroll bar leave "Strategy/Status" room
  // for a strategy tag and "CANCELLED", so every header, status and CANCEL shows whole.
  if (begin_page_window("ORDER HISTORY", "##orders_header", "ORDER HISTORY", state.orders_rect,
                        ImVec2(478 * s, 70 * s), ImVec2(730 * s, 400 * s), test_account, "CLEAR##clear_orders", s))
    client.clear_local_orders();
  // This child has no scrollbar because the table fills it and scrolls itself through
  // ImGuiTableFlags_ScrollY.
  ImGui::BeginChild("##orders_content", ImVec2(0, 0), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  std::vector<int64_t> cancel_now;  // chosen with "Don't ask anymore": run once the account lock is released
  const int flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_PadOuterX | ImGuiTableFlags_ScrollY;
  if (begin_styled_table("OrdersTable", 7, flags)) {
    // Freezing row 0 keeps the header visible while the rows scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Time", ImGuiTableColumnFlags_WidthFixed, 80 * s);
    ImGui::TableSetupColumn("Asset", ImGuiTableColumnFlags_WidthFixed, 80 * s);
    ImGui::TableSetupColumn("Side", ImGuiTableColumnFlags_WidthFixed, 50 * s);
    ImGui::TableSetupColumn("Price", ImGuiTableColumnFlags_WidthFixed, 90 * s);
    ImGui::TableSetupColumn("Amount", ImGuiTableColumnFlags_WidthFixed, 90 * s);
    ImGui::TableSetupColumn("Strategy/Status");
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 70 * s);
    ImGui::TableHeadersRow();
    client.with_account([&](const AccountView& account) {
      // The clipper submits only the rows in view, which assumes equal row heights; each row index
      // is a position in account.orders.
      ImGuiListClipper clipper;
      clipper.Begin(static_cast<int>(account.orders.size()));
      while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
          const Order& o = account.orders[static_cast<size_t>(row)];
          ImGui::TableNextRow();
          // The whole 64-bit id: ids that share their low 32 bits stay apart.
          const auto* id_bytes = reinterpret_cast<const char*>(&o.order_id);
          ImGui::PushID(id_bytes, id_bytes + sizeof o.order_id);
          ImGui::TableSetColumnIndex(0);
          ImGui::TextUnformatted(local_time_text(o.time, "%H:%M:%S").c_str());
          // Called after both the time and the check mark, so hovering either one shows the date.
          date_tooltip(o.time, s);
          if (o.handled) {
            ImGui::SameLine(0, 4 * s);
            ImGui::TextColored(Palette::kGreen, "\u2713");
            date_tooltip(o.time, s);
          }
          ImGui::TableSetColumnIndex(1);
          ImGui::TextColored(Palette::kOrange, "%s", base_asset(o.symbol));
          // Fills the columns from index 2 on, so column 5 comes next.
          order_side_price_amount_cells(o, 2);
          ImGui::TableSetColumnIndex(5);
          if (!o.strategy_name.empty()) {
            ImGui::TextColored(kStrategyTag, "[%s]", o.strategy_name.c_str());
            ImGui::SameLine();
          }
          // Status precedence: active first, then filled; an order that is neither is shown as
          // cancelled.
          if (o.active) ImGui::TextColored(Palette::kOrange, "PENDING");
          else if (o.filled) ImGui::TextColored(Palette::kGreen, "FILLED");
          else ImGui::TextColored(kCancelled, "CANCELLED");
          ImGui::TableSetColumnIndex(6);
          // Cancelling is offered only for active orders and only on a local-simulation account.
          if (o.active && test_account) cancel_order_button(client, state, o.order_id, cancel_now);
          ImGui::PopID();
        }
      }
      return 0;
    });
    end_styled_table();
  }
  for (int64_t id : cancel_now) client.cancel_local_order(id);
  ImGui::EndChild();
  end_page_window(state.orders_rect, s);
}
