/*
 * Draws the fixed top bar of watched symbols and the modal asset picker. Each frame, render first
 * hands AppState's watchlist to the client. It then lays out as many cards as fit, paged by
 * page_offset with arrow buttons, followed by a "+" picker toggle and the account box. Cards are
 * drag-and-drop sources and targets that reorder state.watchlist, and the picker adds and removes
 * symbols in it. Either change reaches the client at the next render's hand_over_watchlist. The
 * picker's rows are fetched on a detached thread into a shared PickerList, coordinated through its
 * loading and loaded atomics.
 */
#include "views/ui/ticker_bar.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "exchange/binance_client.h"
#include "market/base_asset.h"
#include "shell/app_state.h"
#include "shell/format.h"
#include "shell/loading_sprite.h"
#include "shell/ui/loading_sprite_view.h"
#include "shell/ui/ui_kit.h"
#include "shell/ui_scale.h"
#include "views/ticker_rules.h"

namespace {

constexpr ImVec4 kBarBackground{0.086f, 0.094f, 0.114f, 1.0f};
constexpr ImVec4 kCardHover{0.141f, 0.157f, 0.176f, 1.0f};
constexpr ImVec4 kDropOutline{0.91f, 0.63f, 0.13f, 1.0f};
constexpr ImVec4 kOtherAsset{0.6f, 0.6f, 0.6f, 1.0f};
constexpr ImVec4 kSmallButton{0.141f, 0.157f, 0.176f, 1.0f};
constexpr ImVec4 kSmallButtonHover{0.275f, 0.298f, 0.325f, 1.0f};
constexpr ImVec4 kSmallButtonText{0.667f, 0.667f, 0.667f, 1.0f};
constexpr ImVec4 kBalanceText{1.0f, 1.0f, 1.0f, 0.7f};
// Drag-and-drop type string; the payload sent under it is the dragged card's watchlist index
// stored as an int64_t.
constexpr const char* kReorderPayload = "TICKER_REORDER";

// alpha replaces the palette colour's own alpha rather than scaling it.
ImU32 change_colour(float change, float alpha = 1.0f) {
  ImVec4 c = change >= 0 ? Palette::kGreen : Palette::kRed;
  c.w = alpha;
  return ImGui::GetColorU32(c);
}

// A 130*s by 40*s box pinned 10*s from the window's right edge and 5*s from its top, drawn
// straight to the draw list without moving the cursor; the name and balance are right-aligned 8*s
// inside it.
void draw_account_box(const std::string& name, const char* balance, float s) {
  const ImVec2 wpos = ImGui::GetWindowPos();
  const float right = wpos.x + ImGui::GetWindowWidth() - 10 * s;
  const ImVec2 min(right - 130 * s, wpos.y + 5 * s);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, ImVec2(right, min.y + 40 * s), ImGui::GetColorU32(kBarBackground), 4 * s);
  const float name_w = ImGui::CalcTextSize(name.c_str()).x;
  const float balance_w = ImGui::CalcTextSize(balance).x;
  dl->AddText(ImVec2(right - 8 * s - name_w, min.y + 5 * s), ImGui::GetColorU32(Palette::kOrange), name.c_str());
  dl->AddText(ImVec2(right - 8 * s - balance_w, min.y + 22 * s), ImGui::GetColorU32(kBalanceText), balance);
}

}  // namespace

void TickerBar::hand_over_watchlist(BinanceClient& client, const AppState& state) {
  const ChartMarket market = client.chart_market();
  // Nothing happens unless the client's list and AppState's differ.
  const WatchlistChange change = compare_watchlists(market.watchlist, state.watchlist);
  if (change == WatchlistChange::None) return;
  client.set_watchlist(state.watchlist);
  // Any change other than Membership only hands the list over; a membership change also asks for a
  // resubscribe and passes the whole list to add_symbols when that callback is set.
  if (change != WatchlistChange::Membership) return;
  client.request_resubscribe();
  if (add_symbols) add_symbols(state.watchlist);
}

void TickerBar::draw_card(int32_t index, const std::string& symbol, bool current, float price, float change,
                          AppState& state, const std::function<void(std::string)>& on_select) {
  const float s = ui_scale;
  const ImVec2 size(130 * s, 40 * s);
  ImGui::PushID(symbol.c_str());
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  // The invisible button covers the card's rectangle, advances the cursor and is the item the drag
  // source and target below attach to.
  if (ImGui::InvisibleButton("##btn", size)) on_select(symbol);
  const bool hovered = ImGui::IsItemHovered();

  if (ImGui::BeginDragDropSource()) {
    // The index is widened to a fixed 64-bit size, and the payload's size travels with its data to
    // apply_reorder_drop.
    const int64_t payload_index = index;
    ImGui::SetDragDropPayload(kReorderPayload, &payload_index, sizeof payload_index);
    ImGui::Text("Moving %s", base_asset(symbol));
    ImGui::EndDragDropSource();
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  bool drop_target = false;  // another card is being dragged over this one
  if (ImGui::BeginDragDropTarget()) {
    // Accepted before delivery too: only then does the hovering show while the button is held.
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(
            kReorderPayload, ImGuiDragDropFlags_AcceptBeforeDelivery | ImGuiDragDropFlags_AcceptNoDrawDefaultRect)) {
      // A drop edits state.watchlist at once; render's loop walks market.watchlist from the
      // client, not state.watchlist, and the client gets the new order on the next frame.
      if (p->IsDelivery()) apply_reorder_drop(state.watchlist, p->Data, static_cast<size_t>(p->DataSize), index);
      else drop_target = true;
    }
    ImGui::EndDragDropTarget();
  }

  // Layers in order: hover fill, then the current card's darker fill with a half-alpha outline in
  // the change colour, then the 2-pixel drop outline, then the text on top.
  if (hovered) {
    dl->AddRectFilled(min, max, ImGui::GetColorU32(kCardHover), 4.0f);
    if (!current) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  if (current) {
    dl->AddRectFilled(min, max, ImGui::GetColorU32(kBarBackground), 4.0f);
    dl->AddRect(min, max, change_colour(change, 0.5f), 4.0f, 0, 1.0f);
  }
  if (drop_target) dl->AddRect(min, max, ImGui::GetColorU32(kDropOutline), 4.0f, 0, 2.0f);
  dl->AddText(ImVec2(min.x + 8 * s, min.y + 5 * s), ImGui::GetColorU32(current ? Palette::kWhite : kOtherAsset),
              base_asset(symbol));
  const char* price_text = format_price(price);
  const ImVec2 price_pos(min.x + 8 * s, min.y + 22 * s);
  dl->AddText(price_pos, change_colour(change), price_text);
  char change_text[32];
  // Example: a change of 1.234 prints "(1.23%)" and -0.5 prints "(-0.50%)".
  std::snprintf(change_text, sizeof change_text, "(%.2f%%)", static_cast<double>(change));
  // The change text follows the price by the style's inner spacing and is dimmed to 70% of the
  // current style alpha.
  const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
  dl->AddText(ImVec2(price_pos.x + ImGui::CalcTextSize(price_text).x + gap, price_pos.y),
              change_colour(change, 0.7f * ImGui::GetStyle().Alpha), change_text);
  ImGui::PopID();
}

void TickerBar::render(BinanceClient& client, AppState& state, std::function<void(std::string)> on_select) {
  // Runs before any drawing so the client holds AppState's watchlist before this frame reads
  // chart_market.
  hand_over_watchlist(client, state);
  const float s = ui_scale;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The bar is pinned 38*s from the viewport's left, spans the rest of its width and is 50*s tall,
  // with no resize, move or scroll.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + 38 * s, vp->Pos.y));
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x - 38 * s, 50 * s));
  // These two style vars and one colour are popped after End, so they are popped whether or not
  // Begin returns true.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, 5 * s));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kBarBackground);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin("##TickerBar", nullptr, flags)) {
    const ChartMarket market = client.chart_market();
    const std::map<std::string, TickerQuote> quotes = client.ticker_quotes();
    struct AccountBox {
      std::string name;
      double usdt = 0;
    };
    const AccountBox account = client.with_account([](const AccountView& a) {
      AccountBox box{a.account_name, a.usdt};
      // A local-simulation account gets " [T]" after its name; an empty name means no account box
      // is drawn.
      if (!box.name.empty() && a.local_simulation) box.name += " [T]";
      return box;
    });
    char balance[48];
    std::snprintf(balance, sizeof balance, "%.2f USDT", account.usdt);
    // Room for the account box: its wider text line plus 40*s, or a fixed 200*s with no account.
    // Another 40*s, the "+" button's width, and a further 20*s are held back below.
    const float reserved = account.name.empty()
                               ? 200 * s
                               : std::max(ImGui::CalcTextSize(account.name.c_str()).x, ImGui::CalcTextSize(balance).x) +
                                     40 * s;
    const float room = ImGui::GetWindowWidth() - reserved - 40 * s - 20 * s;
    const auto count = static_cast<int32_t>(market.watchlist.size());
    // Each card costs 136*s (a 130*s card plus 6*s item spacing), and the arrows cost 52*s (two
    // 20*s buttons plus two 6*s gaps). The page_offset corrected by layout_cards is kept for the
    // next frame.
    const CardLayout layout = layout_cards(count, page_offset, room, 136 * s, 2 * 20 * s + 2 * 6 * s);
    page_offset = layout.page_offset;

    ImGui::SetCursorPosY(5 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6 * s, 0));
    for (int32_t i = 0; i < layout.visible; ++i) {
      // Cards carry their index in the whole watchlist, not their position on the page, so a drop
      // moves the right entries.
      const int32_t index = page_offset + i;
      const std::string& symbol = market.watchlist[static_cast<size_t>(index)];
      TickerQuote quote;
      if (auto it = quotes.find(symbol); it != quotes.end()) quote = it->second;
      if (i > 0) ImGui::SameLine();
      draw_card(index, symbol, symbol == market.symbol, quote.price, quote.change_pct, state, on_select);
    }

    ImGui::PushStyleColor(ImGuiCol_Button, kSmallButton);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kSmallButtonHover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kSmallButtonHover);
    ImGui::PushStyleColor(ImGuiCol_Text, kSmallButtonText);
    if (layout.arrows) {
      if (layout.visible > 0) ImGui::SameLine();
      ImGui::BeginDisabled(page_offset == 0);
      // "<" is disabled on the first card and ">" once the last card is visible; each click shifts
      // the page by one card.
      if (ImGui::Button("<##prev", ImVec2(20 * s, 40 * s))) --page_offset;
      ImGui::EndDisabled();
      ImGui::SameLine();
      ImGui::BeginDisabled(page_offset + layout.visible >= count);
      if (ImGui::Button(">##next", ImVec2(20 * s, 40 * s))) ++page_offset;
      ImGui::EndDisabled();
    }
    if (layout.visible > 0 || layout.arrows) ImGui::SameLine();
    // Toggles the picker and asks for centring only when it opens.
    if (ImGui::Button("+", ImVec2(40 * s, 40 * s))) {
      picker_open = !picker_open;
      // Fetched again on the next opening; the loader starts only while the picker is open.
      if (!picker->loading.load(std::memory_order_acquire)) picker->loaded.store(false, std::memory_order_release);
      picker_needs_centre = picker_open;
    }
    hand_cursor_on_hover();
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();

    // Drawn last, over the right end of the window, in the room reserved above.
    if (!account.name.empty()) draw_account_box(account.name, balance, s);
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);

  if (picker_open) render_ticker_picker(client, state, on_select);
}

void TickerBar::start_loader(BinanceClient& client) {
  // The thread owns its own shared_ptr to the list, so the list outlives the fetch. fetch_assets
  // is copied so the thread never reads the member. client is captured by reference and must
  // outlive the fetch.
  std::shared_ptr<PickerList> list = picker;
  // Cleared so the first table frame after the load sorts the new rows.
  picker_sorted = false;
  // Set on the calling thread before the worker exists, so the flag is already up for the next
  // frame's check.
  list->loading.store(true, std::memory_order_release);
  auto fetch = fetch_assets;
  std::thread([list, fetch, &client] {
    std::vector<TickerInfo> rows;
    try {
      // fetch_assets, when set, replaces client.tickers() as the source.
      rows = fetch ? fetch(client) : client.tickers();
    } catch (...) {
      rows.clear();  // a failed fetch leaves an empty table
    }
    // The rows and loaded are published before loading is cleared, so a reader that sees loading
    // false through an acquire load also sees both.
    list->assets = std::move(rows);
    list->loaded.store(true, std::memory_order_release);
    list->loading.store(false, std::memory_order_release);
  }).detach();
}

void TickerBar::render_ticker_picker(BinanceClient& client, AppState& state,
                                     std::function<void(std::string)> on_select) {
  if (!picker_open) return;
  // A fetch starts only when the list is neither loaded nor loading, so one open picker starts one
  // fetch.
  if (!assets_loaded() && !assets_loading()) start_loader(client);
  const float s = ui_scale;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const bool just_opened = picker_needs_centre;  // the "+" click of this frame is not a click outside
  // Centred on the viewport only in the frame it opens; after that it keeps its place, and NoMove
  // stops dragging.
  if (just_opened) ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  picker_needs_centre = false;
  ImGui::SetNextWindowSize(ImVec2(500 * s, 600 * s), ImGuiCond_FirstUseEver);
  // Four colours, the scrollbar style and three style vars are pushed before the popup and popped
  // after it, whether or not it is open.
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0, 0, 0, 0.7f));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, kBarBackground);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kBarBackground);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kBarBackground);
  push_scrollbar_style(s);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // Reopened in any frame it is not open, since this function only proceeds while picker_open is
  // true.
  if (!ImGui::IsPopupOpen("SELECT ASSETS")) ImGui::OpenPopup("SELECT ASSETS");
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::BeginPopupModal("SELECT ASSETS", &picker_open, flags)) {
    // A click outside the picker closes it.
    if (!just_opened && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByPopup)) {
      picker_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::BeginChild("##picker_header", ImVec2(0, 36 * s), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    ImGui::SetCursorPos(ImVec2(20 * s, 13 * s));
    ImGui::TextColored(Palette::kWhite, "SELECT ASSETS");
    ImGui::EndChild();
    ImGui::Separator();

    ImGui::BeginChild("##picker_content", ImVec2(0, 0), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // Vertical frame padding that makes the search field and combo 24*s tall, given per unit of s.
    // Example at s = 1 with a 16-pixel font: (24 - 16) / 2 = 4; a font taller than 24*s gives 0,
    // never a negative padding.
    const float pad_y = std::max(0.0f, (24 * s - ImGui::GetFontSize()) * 0.5f) / s;
    push_frame_style(s, 7, pad_y, 3, 4);
    ImGui::SetCursorPos(ImVec2(6 * s, ImGui::GetCursorPosY() + 6 * s));
    // The search field takes what is left after the 90*s combo and two 6*s gaps.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 6 * s - 90 * s - 6 * s);
    ImGui::InputTextWithHint("##tickerSearch", "Search asset...", search, sizeof search);
    ImGui::SameLine(0, 6 * s);
    ImGui::SetNextItemWidth(90 * s);
    static const char* const kFilters[] = {"ALL", "CURRENT"};
    // filter indexes kFilters, so it is clamped to its two entries; 1 is CURRENT.
    filter = std::clamp(filter, 0, 1);
    if (ImGui::BeginCombo("##assetFilter", kFilters[filter], ImGuiComboFlags_NoArrowButton)) {
      for (int i = 0; i < 2; ++i)
        if (ImGui::Selectable(kFilters[i], filter == i)) filter = i;
      ImGui::EndCombo();
    }
    // The combo has no arrow button; a small triangle is painted 10*s inside its right edge, taken
    // from the combo's item rectangle.
    const ImRect box(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const ImVec2 c(box.Max.x - 10 * s, box.GetCenter().y);
    ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(c.x - 3 * s, c.y - 1.5f * s),
                                                  ImVec2(c.x + 3 * s, c.y - 1.5f * s), ImVec2(c.x, c.y + 2 * s),
                                                  ImGui::GetColorU32(Palette::kDimText));
    pop_frame_style();
    ImGui::Dummy(ImVec2(0, 4 * s));
    ImGui::Separator();

    if (assets_loading()) {
      const char* text = "Loading assets...";
      const ImVec2 avail = ImGui::GetContentRegionAvail();
      const ImVec2 size = ImGui::CalcTextSize(text);
      const ImVec2 start = ImGui::GetCursorPos();
      // The text, a 12*s gap and the 34*s sprite are centred as one block; when space is short the
      // offsets clamp to 0.
      const float top = start.y + std::max(0.0f, (avail.y - (size.y + 12 * s + 34 * s)) * 0.5f);
      ImGui::SetCursorPos(ImVec2(start.x + std::max(0.0f, (avail.x - size.x) * 0.5f), top));
      ImGui::TextDisabled("%s", text);
      // The sprite appears only once its texture exists and loading_sprite_frame reports a frame
      // of 0 or more.
      if (loading_texture != 0 && loading_sprite_frame(0, loading_width) >= 0) {
        ImGui::SetCursorPos(ImVec2(start.x + std::max(0.0f, (avail.x - 34 * s) * 0.5f), top + size.y + 12 * s));
        draw_loading_sprite(loading_texture, loading_width, s);
      }
    } else {
      // This branch runs only when assets_loading() is false; rows are sorted in place in the
      // shared list.
      std::vector<TickerInfo>& rows = picker->assets;
      const int table_flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg |
                              ImGuiTableFlags_ScrollY;
      if (begin_styled_table("AssetsTable", 4, table_flags)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        // Column user IDs carry PickerColumn values, so a sort spec maps back to the field to
        // compare; Action cannot be sorted.
        ImGui::TableSetupColumn("Asset", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_DefaultSort, 0,
                                static_cast<ImGuiID>(PickerColumn::Asset));
        ImGui::TableSetupColumn("Price", ImGuiTableColumnFlags_WidthFixed, 100 * s,
                                static_cast<ImGuiID>(PickerColumn::Price));
        ImGui::TableSetupColumn("Change 24h", ImGuiTableColumnFlags_WidthFixed, 100 * s,
                                static_cast<ImGuiID>(PickerColumn::Change));
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoSort, 80 * s);
        ImGui::TableHeadersRow();
        // Sorts when the user changes the order or when the rows are unsorted since the fetch;
        // only the first spec is used, and with no spec the rows are still marked sorted.
        if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs(); specs && (specs->SpecsDirty || !picker_sorted)) {
          if (specs->SpecsCount > 0) {
            const auto column = static_cast<PickerColumn>(specs->Specs[0].ColumnUserID);
            const bool ascending = specs->Specs[0].SortDirection != ImGuiSortDirection_Descending;
            std::sort(rows.begin(), rows.end(), [&](const TickerInfo& a, const TickerInfo& b) {
              return compare_picker_rows(a, b, column, ascending);
            });
          }
          specs->SpecsDirty = false;
          picker_sorted = true;
        }
        // Clicks are applied after the table, so state.watchlist, which the visibility test and
        // the watched check read, does not change mid-loop.
        std::string pending_add, pending_remove;
        for (const TickerInfo& row : rows) {
          // filter == 1 passes the CURRENT mode to the visibility test, along with the search text
          // and watchlist.
          if (!picker_row_visible(row, search, filter == 1, state.watchlist)) continue;
          ImGui::TableNextRow();
          ImGui::PushID(row.symbol.c_str());
          const float row_top = ImGui::GetCursorPosY();
          ImGui::TableSetColumnIndex(0);
          // Cell text is pushed down 5*s to sit level with the 24*s button in the last column.
          ImGui::SetCursorPosY(row_top + 5 * s);
          ImGui::TextUnformatted(base_asset(row.symbol));
          ImGui::TableSetColumnIndex(1);
          ImGui::SetCursorPosY(row_top + 5 * s);
          ImGui::TextUnformatted(format_price(row.price));
          ImGui::TableSetColumnIndex(2);
          ImGui::SetCursorPosY(row_top + 5 * s);
          ImGui::TextColored(row.change_pct >= 0 ? Palette::kGreen : Palette::kRed, "%.2f%%",
                             static_cast<double>(row.change_pct));
          ImGui::TableSetColumnIndex(3);
          const bool watched =
              std::find(state.watchlist.begin(), state.watchlist.end(), row.symbol) != state.watchlist.end();
          ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.937f, 0.937f, 0.937f, 1.0f));
          ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kSmallButtonHover);
          ImGui::PushStyleColor(ImGuiCol_Button,
                                watched ? ImVec4(0.93f, 0.30f, 0.37f, 0.2f) : ImVec4(0.07f, 0.72f, 0.53f, 0.2f));
          // REMOVE is disabled for the only remaining symbol, so the picker never empties the
          // watchlist.
          ImGui::BeginDisabled(watched && state.watchlist.size() <= 1);
          if (ImGui::Button(watched ? "REMOVE" : "ADD", ImVec2(ImGui::GetContentRegionAvail().x, 24 * s)))
            (watched ? pending_remove : pending_add) = row.symbol;
          hand_cursor_on_hover();
          ImGui::EndDisabled();
          ImGui::PopStyleColor(3);
          ImGui::PopID();
        }
        end_styled_table();
        if (!pending_add.empty()) state.watchlist.push_back(pending_add);
        // The size rule is checked again when the removal is applied.
        if (!pending_remove.empty() && state.watchlist.size() > 1) {
          auto it = std::find(state.watchlist.begin(), state.watchlist.end(), pending_remove);
          if (it != state.watchlist.end()) {
            const auto removed = static_cast<size_t>(it - state.watchlist.begin());
            state.watchlist.erase(it);
            // When the chart's symbol is removed, reselect_after_removal picks another from the
            // shrunk list using the removed position, and on_select switches to it.
            if (pending_remove == client.chart_symbol()) on_select(reselect_after_removal(state.watchlist, removed));
            // page_offset is clamped to the last valid index. Example: five symbols at offset 4,
            // one removed: min(4, 3) = 3.
            page_offset = std::max(0, std::min(page_offset, static_cast<int32_t>(state.watchlist.size()) - 1));
          }
        }
      }
    }
    ImGui::EndChild();
    ImGui::EndPopup();
  }
  // These pops match the pushes made before the popup.
  ImGui::PopStyleVar(3);
  pop_scrollbar_style();
  ImGui::PopStyleColor(4);
}
