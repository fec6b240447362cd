// Drawing of the order-book panel: headings, ask and bid rows with depth bars, the mid price.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "shell/format.h"
#include "shell/loading_sprite.h"
#include "shell/ui/loading_sprite_view.h"
#include "shell/ui_scale.h"
#include "views/market_page.h"
#include "shell/ui/ui_kit.h"

namespace {

const ImVec4 kBidBar(0.07f, 0.72f, 0.53f, 0.15f);
const ImVec4 kAskBar(0.93f, 0.30f, 0.37f, 0.15f);

void three_columns(const char* id) {
  ImGui::Columns(3, id, false);
  const float w = ImGui::GetWindowWidth();
  ImGui::SetColumnWidth(0, 0.35f * w);
  ImGui::SetColumnWidth(1, 0.30f * w);
  ImGui::SetColumnWidth(2, 0.35f * w);
}

// Rows of one side from top to bottom, row k being rows[index_of(k)]: price, amount and total in
// one set of columns, each row with its depth bar right-aligned behind it. The bars go to a
// channel under the texts (they touch but never overlap each other or another row's text), so
// the picture is that of bar, texts, bar, texts... True when the last row's text lies wholly
// inside the part's visible area.
template <class IndexOf>
bool draw_rows(size_t n, IndexOf index_of, const std::vector<BookRow>& rows,
               const std::vector<OrderBookPanel::RowText>& texts, double largest, const ImVec4& side,
               const ImVec4& bar) {
  if (n == 0) return false;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float right = ImGui::GetCursorScreenPos().x + avail;
  const float line = ImGui::GetTextLineHeightWithSpacing();
  std::vector<float> tops(n);
  ImDrawListSplitter layers;
  layers.Split(dl, 2);
  layers.SetCurrentChannel(dl, 1);
  three_columns("##ob_rows");
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) ImGui::NextColumn();
    tops[k] = ImGui::GetCursorScreenPos().y;
    const OrderBookPanel::RowText& text = texts[index_of(k)];
    ImGui::TextColored(side, "%s", text.price);
    ImGui::NextColumn();
    ImGui::TextUnformatted(text.amount);
    ImGui::NextColumn();
    ImGui::TextUnformatted(text.total);
  }
  ImGui::Columns(1);
  layers.SetCurrentChannel(dl, 0);
  const ImU32 bar_col = ImGui::GetColorU32(bar);
  for (size_t k = 0; k < n; ++k) {
    const double amount = rows[index_of(k)].amount;
    const float width = largest > 0 ? static_cast<float>(amount / largest) * avail : 0.0f;
    dl->AddRectFilled(ImVec2(right - width, tops[k] - 3), ImVec2(right, tops[k] - 3 + line), bar_col);
  }
  layers.Merge(dl);
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  return tops[n - 1] >= clip.Min.y && tops[n - 1] + ImGui::GetTextLineHeight() <= clip.Max.y;
}

// Centred text while the book is empty: "Waiting for data...", or why no data comes.
void waiting_for_data(const OrderBookPanel& panel, const MarketConnection& connection) {
  const float s = ui_scale;
  const char* text = connection.unreachable ? "Cannot reach the exchange.\nRetrying..." : "Waiting for data...";
  const ImVec2 size = ImGui::CalcTextSize(text);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float block = size.y + 12 * s + 34 * s;
  const ImVec2 start = ImGui::GetCursorPos();
  const float top = start.y + std::max(0.0f, (avail.y - block) * 0.5f);
  ImGui::SetCursorPos(ImVec2(start.x + std::max(0.0f, (avail.x - size.x) * 0.5f), top));
  if (connection.unreachable) {
    // Centre each line on its own.
    for (const char* line : {"Cannot reach the exchange.", "Retrying..."}) {
      ImGui::SetCursorPosX(start.x + std::max(0.0f, (avail.x - ImGui::CalcTextSize(line).x) * 0.5f));
      ImGui::TextColored(Palette::kRed, "%s", line);
    }
  } else {
    ImGui::TextDisabled("%s", text);
  }
  if (loading_sprite_frame(0, panel.loading_width) < 0 || panel.loading_texture == 0) return;
  ImGui::SetCursorPos(ImVec2(start.x + std::max(0.0f, (avail.x - 34 * s) * 0.5f), top + size.y + 12 * s));
  draw_loading_sprite(panel.loading_texture, panel.loading_width, s);
}

}  // namespace

void OrderBookPanel::render(const MarketFeed& feed, BookMode mode, double grouping_step) {
  const float s = ui_scale;
  ImGui::BeginChild("OrderBookContainer", ImVec2(0, 0), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
  three_columns("##OrderBookColumns");
  ImGui::TextDisabled("Price");
  ImGui::NextColumn();
  ImGui::TextDisabled("Amount");
  ImGui::NextColumn();
  ImGui::TextDisabled("Total");
  ImGui::Columns(1);
  ImGui::Separator();

  refresh_rows(feed, grouping_step);
  shown_ask_rows = shown_bid_rows = 0;
  shown_best_ask_whole = false;
  shown_waiting = bid_rows.empty() && ask_rows.empty();
  shown_unreachable = false;
  if (shown_waiting) {
    const MarketConnection connection = feed.connection ? feed.connection() : MarketConnection{};
    shown_unreachable = connection.unreachable;
    waiting_for_data(*this, connection);
    ImGui::EndChild();
    return;
  }
  std::string chart_symbol, chart_interval;
  if (feed.market) feed.market(chart_symbol, chart_interval);
  refresh_symbol(chart_symbol, feed);
  const char* fmt = book_price_format(price_decimals, grouping);
  const BookModeLayout layout = book_mode_layout(mode);
  refresh_texts(fmt, static_cast<size_t>(layout.row_limit));
  const float line = ImGui::GetTextLineHeightWithSpacing();

  if (layout.asks) {
    const float h = layout.bids ? 0.45f * ImGui::GetContentRegionAvail().y : 0.0f;
    ImGui::BeginChild("AsksPart", ImVec2(0, h), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    const size_t n = std::min(static_cast<size_t>(layout.row_limit), ask_rows.size());
    if (n > 0) {
      // Bottom-aligned, so the best ask sits right above the mid price. Rows that don't fit are
      // cut at the top, never the best ask at the bottom; with asks alone the rows start at the
      // top while they fit.
      const float y = ImGui::GetContentRegionAvail().y - static_cast<float>(n) * line + ImGui::GetCursorPosY();
      if (layout.bids || y < ImGui::GetCursorPosY()) ImGui::SetCursorPosY(y);
    }
    const double largest = largest_amount(ask_rows, n);
    shown_ask_rows = static_cast<int32_t>(n);
    // From the highest of the shown asks down to the best ask at the bottom.
    shown_best_ask_whole = draw_rows(
        n, [n](size_t k) { return n - 1 - k; }, ask_rows, ask_texts(), largest, Palette::kRed, kAskBar);
    ImGui::EndChild();
  }
  if (layout.mid) {
    const float price = feed.current_price ? feed.current_price() : 0.0f;
    const int trend = mid_price_trend(price, bid_rows, ask_rows);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::SetWindowFontScale(1.2f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 4 * s);
    const ImVec4 col = trend > 0 ? Palette::kGreen : trend < 0 ? Palette::kRed : ImVec4(1, 1, 1, 1);
    ImGui::TextColored(col, "%s", format_price(price));
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Separator();
    ImGui::Spacing();
  }
  if (layout.bids) {
    ImGui::BeginChild("BidsPart", ImVec2(0, 0), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    const size_t n = std::min(static_cast<size_t>(layout.row_limit), bid_rows.size());
    const double largest = largest_amount(bid_rows, n);
    shown_bid_rows = static_cast<int32_t>(n);
    draw_rows(n, [](size_t k) { return k; }, bid_rows, bid_texts(), largest, Palette::kGreen, kBidBar);
    ImGui::EndChild();
  }
  ImGui::EndChild();
}
