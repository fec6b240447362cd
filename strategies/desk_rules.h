#pragma once
// The trading desk's rules, apart from drawing: which strategies and orders it lists, the price
// it pre-fills, whether the balances cover the order being typed, and the checks a manual order
// passes before it reaches the client.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchange/market_types.h"
#include "strategies/algo_window.h"

// A strategy as the desk lists it, copied under the editor's worker_mutex.
struct DeskStrategy {
  int64_t instance_id = 0;  // confirmations find the strategy again by it
  std::string title;
  int32_t side = 0;  // 0 SELL strategy, otherwise BUY
  bool running = false;
  bool runnable = false;  // passes the run checks of the Strategies page
};

// The strategies trading `symbol` that are not being deleted, in the editor's order.
std::vector<DeskStrategy> desk_strategies(const std::vector<AlgoWindow>& strategies, const std::string& symbol);

// The order table's rows from the symbol's orders (newest first). Without a listed strategy,
// every order. Otherwise the orders that concern one: active ones, not canceled ones of a
// strategy's input side (BUY for a SELL strategy, SELL for a BUY one), and those carrying a
// strategy's title. Each order once, in the client's order.
std::vector<Order> desk_order_rows(const std::vector<Order>& symbol_orders, const std::vector<DeskStrategy>& listed);

// The price text the form is pre-filled with: "%.2f" from 1, "%.6f" from 0.001, else "%.8f".
std::string desk_price_prefill(double price);

// A number typed into the form: blanks around it allowed, an empty text is 0; nullopt for
// anything else that is not one finite decimal number.
std::optional<double> parse_desk_number(const char* text);

// Whether the balances cover the typed order, recomputed each frame, with the tolerance the
// client's simulation trims within (kLocalMatchTolerance). `price` is the typed price, or the
// current price when that is not above 0 (a market order, or a text that is no number);
// `max_amount` is the slider's full scale: USDT / price for BUY (0 without a price), the free
// base asset for SELL.
struct DeskCoverage {
  double price = 0;
  double amount = 0;
  double max_amount = 0;
  bool covered = false;
};
DeskCoverage desk_coverage(bool buy, const char* price_text, const char* amount_text, double current_price,
                           double usdt, double base_free);

// The amount text the slider writes at `fraction` of `max_amount`: as format_amount (eight
// decimals), but rounded down, so that the full scale never asks for more than is there.
std::string desk_slider_amount(double max_amount, double fraction);

// A manual order as OPEN ORDER reads it from the texts: refused with its message before the
// client is asked, or a market order (price 0) or a limit order at the typed price.
struct DeskOrder {
  enum class Kind { Refused, Market, Limit } kind = Kind::Refused;
  double price = 0;
  double amount = 0;
  std::string message;  // why it was refused
};
DeskOrder check_desk_order(const char* price_text, const char* amount_text);

// The message under OPEN ORDER after the client answered. A refusal for want of balance reads
// "Not enough USDT" (BUY) or "Not enough asset balance" (SELL); any other refusal keeps the
// client's own reason, so that a failed write is not passed off as a balance problem.
std::string desk_result_message(bool buy, bool market, bool placed, const std::string& reason);
