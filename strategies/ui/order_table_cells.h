#pragma once
// Cells that the order tables share: the trading desk's, the run log's and the Portfolio page's
// order history. UI thread only; each draws into the current table row.
#include <cstdint>
#include <vector>

struct AppState;
class BinanceClient;
struct Order;

// "Side" (green for "BUY", red otherwise), "Price" and "Amount" in three columns from `first_column`.
void order_side_price_amount_cells(const Order& order, int first_column);

// CANCEL for an active order of a test account, filling its cell, one text line high. A click asks
// "CANCEL ORDER?" (YES cancels) unless the user chose "Don't ask anymore" for it; then the id joins
// `cancel_now`, which the caller cancels once the table is drawn, with no account lock held.
// `hover_tip`, when given, shows while the button is hovered.
void cancel_order_button(BinanceClient& client, AppState& state, int64_t order_id, std::vector<int64_t>& cancel_now,
                         const char* hover_tip = nullptr);
