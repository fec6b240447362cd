#include "views/ticker_rules.h"

#include <algorithm>
#include <cctype>
#include <cstring>

WatchlistChange compare_watchlists(const std::vector<std::string>& client, const std::vector<std::string>& app) {
  if (client == app) return WatchlistChange::None;
  if (client.size() != app.size()) return WatchlistChange::Membership;
  for (const std::string& symbol : app)
    if (std::find(client.begin(), client.end(), symbol) == client.end()) return WatchlistChange::Membership;
  return WatchlistChange::Reorder;
}

bool apply_reorder_drop(std::vector<std::string>& list, const void* payload, size_t payload_size,
                        int64_t target_index) {
  if (!payload || payload_size != sizeof(int64_t)) return false;
  int64_t from = 0;
  std::memcpy(&from, payload, sizeof from);
  const auto count = static_cast<int64_t>(list.size());
  if (from < 0 || from >= count || target_index < 0 || target_index >= count || from == target_index) return false;
  std::string moved = std::move(list[static_cast<size_t>(from)]);
  list.erase(list.begin() + from);
  list.insert(list.begin() + target_index, std::move(moved));
  return true;
}

CardLayout layout_cards(int32_t count, int32_t page_offset, float room, float card_step, float arrows_width) {
  CardLayout out;
  if (count <= 0 || card_step <= 0) return out;
  if (static_cast<float>(count) * card_step > room) {
    out.arrows = true;
    room -= arrows_width;
  }
  int32_t offset = std::clamp(page_offset, 0, count - 1);
  while (offset > 0 && static_cast<float>(count - offset + 1) * card_step <= room) --offset;
  int32_t n = 0;
  while (offset + n < count && static_cast<float>(n + 1) * card_step <= room) ++n;
  out.page_offset = offset;
  out.visible = n;
  return out;
}

std::string reselect_after_removal(const std::vector<std::string>& list, size_t removed_index) {
  if (list.empty()) return {};
  return removed_index < list.size() ? list[removed_index] : list.front();
}

bool picker_row_visible(const TickerInfo& row, const std::string& search, bool current_only,
                        const std::vector<std::string>& watchlist) {
  std::string needle = search;
  for (char& c : needle) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!needle.empty() && row.symbol.find(needle) == std::string::npos) return false;
  if (current_only && std::find(watchlist.begin(), watchlist.end(), row.symbol) == watchlist.end()) return false;
  return true;
}

bool compare_picker_rows(const TickerInfo& a, const TickerInfo& b, PickerColumn column, bool ascending) {
  const TickerInfo& lo = ascending ? a : b;
  const TickerInfo& hi = ascending ? b : a;
  switch (column) {
    case PickerColumn::Price:
      return lo.price < hi.price;
    case PickerColumn::Change:
      return lo.change_pct < hi.change_pct;
    case PickerColumn::Asset:
    default:
      return lo.symbol < hi.symbol;
  }
}
