// Local simulation of test accounts: market orders fill at once, limit orders reserve funds and
// fill when a streamed price reaches them; cancel, clear and reset; the account's "_test.bin".
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "exchange/account_files.h"
#include "exchange/binance_client.h"
#include "market/base_asset.h"
#include "shell/files.h"
#include "shell/platform.h"

namespace {

constexpr double kTolerance = kLocalMatchTolerance;

// Unix milliseconds on the machine's clock; it gives an order its time and the floor for its id.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// The pointer points into the vector, so any later balance_of that appends an entry invalidates
// it.
Balance* find_balance(std::vector<Balance>& balances, const std::string& asset) {
  for (auto& b : balances)
    if (b.asset == asset) return &b;
  return nullptr;
}

// An asset never held gets a zero entry here, so buying a new asset adds its balance row.
Balance& balance_of(std::vector<Balance>& balances, const std::string& asset) {
  if (Balance* b = find_balance(balances, asset)) return *b;
  balances.push_back({asset, 0, 0});
  return balances.back();
}

// Writes the reason only when the caller asked for one, and always returns false so a caller can
// return its result directly.
bool refuse(std::string* reason, std::string why) {
  if (reason) *reason = std::move(why);
  return false;
}

// The checks both order kinds make first; "" when the order may go ahead.
std::string order_refusal(bool simulated, const std::string& side, double amount) {
  // The account kind is checked first, so a real account gets this message whatever its side or
  // amount.
  if (!simulated) return "Orders are simulated on test accounts only.";
  if (side != "BUY" && side != "SELL") return "The side must be BUY or SELL.";
  if (!positive_finite(amount)) return "The amount must be a positive number.";
  return "";
}

}  // namespace

// Ids follow the millisecond clock but always rise: two orders placed at the same moment 1000 get
// 1000 and then 1001, and a clock that moves back still gets the last id plus one.
int64_t BinanceClient::next_local_order_id(int64_t now) {
  last_local_order_id = std::max(now, last_local_order_id + 1);
  return last_local_order_id;
}

// New orders go to the front, so the list runs newest first and every older order's position
// shifts by one. The reference returned is only good until the vector changes again, and callers
// set filled or active through it before committing.
Order& BinanceClient::insert_local_order(const std::string& s, const std::string& side, double amount, double price,
                                         const std::string& strategy_name, uint64_t strategy_id, double base,
                                         double level, int64_t parent_order_id) {
  Order o;
  o.time = now_ms();
  o.order_id = next_local_order_id(o.time);
  o.symbol = s;
  o.side = side;
  o.price = price;
  o.amount = amount;
  o.strategy_name = strategy_name;
  o.strategy_id = strategy_id;
  o.base = base;
  o.level = level;
  o.parent_order_id = parent_order_id;
  return *orders.insert(orders.begin(), std::move(o));
}

// Writes the account file; when that fails, puts the previous state back so that memory and
// file never disagree about what happened.
bool BinanceClient::commit_or_undo(double old_usdt, std::vector<Balance> old_balances, std::vector<Order> old_orders,
                                   std::string* reason) {
  // Inserting at the front or dropping orders moves positions, and fill_limit_orders reads orders
  // by the positions in active_positions, so the index is rebuilt before the save and again after
  // an undo.
  rebuild_order_index();
  if (save_local_state()) return true;
  usdt = old_usdt;
  balances = std::move(old_balances);
  orders = std::move(old_orders);
  rebuild_order_index();
  std::fprintf(stderr, "[Simulation] Could not write the account file; the change was undone\n");
  return refuse(reason, "The account file could not be written; nothing was changed.");
}

bool BinanceClient::place_local_market_order(const std::string& s, const std::string& side, double amount,
                                             double price, const std::string& strategy_name, uint64_t strategy_id,
                                             double base, double level, int64_t parent_order_id,
                                             std::string* reason) {
  std::lock_guard lock(account_mutex);
  if (std::string why = order_refusal(local_simulation, side, amount); !why.empty()) return refuse(reason, why);
  if (!std::isfinite(price)) return refuse(reason, "The price must be a number.");
  // A price not above zero means the order takes the current price: the chart symbol's live price
  // first, then the ticker map's entry, then the chart's last candle close.
  if (price <= 0) {
    // The chart symbol, its price and its candles are read under one hold: a switch sets the new
    // symbol's price under this lock, and between two holds it would price this order.
    std::lock_guard candle_lock(candle_mutex);
    const bool of_chart = s == symbol;
    const float current = current_price.load();
    if (of_chart && current > 0) {
      price = current;
    } else {
      std::lock_guard ticker_lock(ticker_mutex);
      if (auto it = ticker_map.find(s); it != ticker_map.end()) price = it->second.price;
    }
    // The candle close is used only for the chart symbol, since the candles belong to it alone.
    if (price <= 0 && of_chart && !candles.empty()) price = candles.back().close;
    if (!positive_finite(price)) return refuse(reason, "No current price is known for " + s + ".");
  }

  // Full copies of the account are taken before any change, so that commit_or_undo can restore it
  // when the file cannot be written.
  const double old_usdt = usdt;
  std::vector<Balance> old_balances = balances;
  std::vector<Order> old_orders = orders;
  const std::string asset = symbol_base_asset(s);
  double cost = price * amount;
  if (side == "BUY") {
    // With 100 USDT at price 10, an amount of 10.000000005 costs 100.00000005. It is short by
    // 5e-8, below the tolerance, so the amount becomes 10, the cost becomes 100 and the USDT
    // balance ends at 0.
    if (cost > usdt) {
      if (cost - usdt >= kTolerance) return refuse(reason, "Not enough USDT.");
      amount = usdt / price;
      cost = usdt;
    }
    usdt -= cost;
    balance_of(balances, asset).free += amount;
  } else {
    Balance* b = find_balance(balances, asset);
    if (!b) return refuse(reason, "There is no " + asset + " balance to sell.");
    // A small shortfall sells the whole free balance, and the cost is worked out again from the
    // trimmed amount.
    if (amount > b->free) {
      if (amount - b->free >= kTolerance) return refuse(reason, "Not enough " + asset + ".");
      amount = b->free;
      cost = price * amount;
    }
    b->free -= amount;
    usdt += cost;
  }
  // A market order is recorded as filled at once and never becomes active, so fill_limit_orders
  // never looks at it.
  insert_local_order(s, side, amount, price, strategy_name, strategy_id, base, level, parent_order_id).filled = true;
  if (!commit_or_undo(old_usdt, std::move(old_balances), std::move(old_orders), reason)) return false;
  // Only reached after the save succeeded; an undone order asks for nothing.
  request_resubscribe();  // a new asset may need its streams
  return true;
}

bool BinanceClient::place_local_limit_order(const std::string& s, const std::string& side, double amount,
                                            double price, const std::string& strategy_name, uint64_t strategy_id,
                                            double base, double level, int64_t parent_order_id,
                                            std::string* reason) {
  std::lock_guard lock(account_mutex);
  if (std::string why = order_refusal(local_simulation, side, amount); !why.empty()) return refuse(reason, why);
  if (!positive_finite(price)) return refuse(reason, "The limit price must be a positive number.");

  const double old_usdt = usdt;
  std::vector<Balance> old_balances = balances;
  std::vector<Order> old_orders = orders;
  const std::string asset = symbol_base_asset(s);
  // A buy reserves its USDT by taking it off the balance now. A cancel refunds target_price times
  // amount, which equals the reservation, even when the amount was trimmed to usdt / price.
  if (side == "BUY") {
    double cost = amount * price;
    if (usdt < cost) {
      if (cost - usdt >= kTolerance) return refuse(reason, "Not enough USDT.");
      cost = usdt;
      amount = usdt / price;
    }
    usdt -= cost;  // reserved until the order fills or is canceled
  } else {
    Balance* b = find_balance(balances, asset);
    if (!b) return refuse(reason, "There is no " + asset + " balance to sell.");
    // A sell moves the asset from free to locked. A fill releases the lock, and a cancel moves it
    // back to free.
    if (amount > b->free && amount - b->free >= kTolerance) return refuse(reason, "Not enough " + asset + ".");
    amount = std::min(amount, b->free);
    b->free -= amount;
    b->locked += amount;
  }
  Order& o = insert_local_order(s, side, amount, price, strategy_name, strategy_id, base, level, parent_order_id);
  // The limit is kept in target_price; price is set to it again when the order fills.
  o.target_price = price;
  o.active = true;
  return commit_or_undo(old_usdt, std::move(old_balances), std::move(old_orders), reason);
}

// Called with each streamed price of a symbol. It returns true only when at least one order filled
// and the account file was written.
bool BinanceClient::fill_limit_orders(const std::string& s, float p) {
  std::vector<std::pair<std::string, int64_t>> filled;
  {
    std::lock_guard lock(account_mutex);
    if (!local_simulation || active_positions.empty()) return false;
    const double old_usdt = usdt;
    std::vector<Balance> old_balances;
    std::vector<Order> old_orders;
    // The copies for an undo are made only at the first fill, so a price that fills nothing copies
    // nothing.
    bool copied = false;
    for (size_t pos : active_positions) {
      Order& o = orders[pos];
      if (!o.active || o.symbol != s || !(o.target_price > 0)) continue;
      // Single precision on both sides, as the streamed price arrives.
      const float limit = static_cast<float>(o.target_price);
      // A buy fills at or below its limit and a sell at or above it. A limit of 100.05 is compared
      // as the float nearest to it, the same rounding the streamed price went through.
      const bool reached = (o.side == "BUY" && p <= limit) || (o.side == "SELL" && p >= limit);
      if (!reached) continue;
      if (!copied) {
        old_balances = balances;
        old_orders = orders;
        copied = true;
      }
      o.active = false;
      o.price = o.target_price;
      const std::string asset = symbol_base_asset(o.symbol);
      // A buy's USDT was taken at placement, so only the asset is credited. A sell is credited at
      // its limit, not at the streamed price, and its lock is released, never dropping below zero.
      if (o.side == "BUY") {
        balance_of(balances, asset).free += o.amount;
      } else {
        usdt += o.target_price * o.amount;
        Balance& b = balance_of(balances, asset);
        b.locked = std::max(0.0, b.locked - o.amount);
      }
      o.filled = true;
      // Only strategy orders are collected, to be handed to forget_orders once the lock is
      // released.
      if (!o.strategy_name.empty()) filled.emplace_back(o.strategy_name, o.order_id);
    }
    if (!copied) return false;
    // A fill that can't be written is undone and tried again with the next price.
    if (!commit_or_undo(old_usdt, std::move(old_balances), std::move(old_orders), nullptr)) return false;
  }
  forget_orders(filled);  // never under account_mutex: the Lua engine's lock comes first
  return true;
}

bool BinanceClient::cancel_local_order(int64_t order_id) {
  std::lock_guard lock(account_mutex);
  if (!local_simulation) return false;
  // Only an active order can be canceled; an unknown id, or an order already filled or canceled,
  // returns false and writes nothing.
  auto it = std::find_if(orders.begin(), orders.end(), [&](const Order& o) { return o.order_id == order_id; });
  if (it == orders.end() || !it->active) return false;
  const double old_usdt = usdt;
  std::vector<Balance> old_balances = balances;
  std::vector<Order> old_orders = orders;
  it->active = false;
  it->canceled = true;
  if (it->side == "BUY") {
    usdt += it->target_price * it->amount;
  } else {
    Balance& b = balance_of(balances, symbol_base_asset(it->symbol));
    b.free += it->amount;
    b.locked -= it->amount;
  }
  return commit_or_undo(old_usdt, std::move(old_balances), std::move(old_orders), nullptr);
}

bool BinanceClient::clear_local_orders() {
  std::vector<std::pair<std::string, int64_t>> cleared;
  {
    std::lock_guard lock(account_mutex);
    if (!local_simulation) return false;
    // Every filled or canceled order is dropped and the active ones are kept with their
    // reservations. USDT and balances stay as they are, so their current values serve as the state
    // to restore.
    std::vector<Order> old_orders = orders;
    std::vector<Order> kept;
    for (auto& o : orders) {
      if (o.active) {
        kept.push_back(std::move(o));
      } else if (!o.strategy_name.empty()) {
        cleared.emplace_back(o.strategy_name, o.order_id);
      }
    }
    orders = std::move(kept);
    if (!commit_or_undo(usdt, balances, std::move(old_orders), nullptr)) return false;
  }
  forget_orders(cleared);
  return true;
}

bool BinanceClient::reset_local_balances() {
  std::lock_guard lock(account_mutex);
  if (!local_simulation) return false;
  const double old_usdt = usdt;
  std::vector<Balance> old_balances = balances;
  std::vector<Order> old_orders = orders;
  // Open orders are canceled first: their reservations are gone with the reset, so a later fill
  // must not credit funds that were never reserved.
  for (auto& o : orders)
    if (o.active) {
      o.active = false;
      o.canceled = true;
    }
  // USDT and every asset already listed are set to 1000 free with nothing locked. An asset not in
  // the list stays absent, and no refund is made, since the balances are overwritten anyway.
  usdt = 1000;
  for (auto& b : balances) {
    b.free = 1000;
    b.locked = 0;
  }
  return commit_or_undo(old_usdt, std::move(old_balances), std::move(old_orders), nullptr);
}

// Returns false for an unknown id or a failed save. A strategy name is filled in only when the
// order has none, so an existing name is never replaced.
bool BinanceClient::mark_order_handled(int64_t order_id, const std::string& strategy_name) {
  std::lock_guard lock(account_mutex);
  auto it = std::find_if(orders.begin(), orders.end(), [&](const Order& o) { return o.order_id == order_id; });
  if (it == orders.end()) return false;
  std::vector<Order> old_orders = orders;
  it->handled = true;
  if (!strategy_name.empty() && it->strategy_name.empty()) it->strategy_name = strategy_name;
  return commit_or_undo(usdt, balances, std::move(old_orders), nullptr);
}

// Only orders that have a name but no id yet are touched, and the first pair with the same name
// wins. When nothing changes, the result is true and no file is written.
bool BinanceClient::assign_strategy_ids(const std::vector<std::pair<std::string, uint64_t>>& ids) {
  std::lock_guard lock(account_mutex);
  std::vector<Order> old_orders = orders;
  bool changed = false;
  for (auto& o : orders) {
    if (o.strategy_id != 0 || o.strategy_name.empty()) continue;
    for (const auto& [name, id] : ids)
      if (name == o.strategy_name) {
        o.strategy_id = id;
        changed = true;
        break;
      }
  }
  return !changed || commit_or_undo(usdt, balances, std::move(old_orders), nullptr);
}

// An id of 0 or an empty name is refused. Orders that already carry the new name are not counted,
// so a rename that changes nothing returns true without writing.
bool BinanceClient::rename_strategy_by_id(uint64_t strategy_id, const std::string& new_name) {
  if (strategy_id == 0 || new_name.empty()) return false;
  std::lock_guard lock(account_mutex);
  std::vector<Order> old_orders = orders;
  bool changed = false;
  for (auto& o : orders)
    if (o.strategy_id == strategy_id && o.strategy_name != new_name) {
      o.strategy_name = new_name;
      changed = true;
    }
  return !changed || commit_or_undo(usdt, balances, std::move(old_orders), nullptr);
}

// Matches by the name alone, so orders of any id that share the old name are all renamed.
bool BinanceClient::rename_strategy(const std::string& old_name, const std::string& new_name) {
  if (old_name.empty() || new_name.empty() || old_name == new_name) return false;
  std::lock_guard lock(account_mutex);
  std::vector<Order> old_orders = orders;
  bool changed = false;
  for (auto& o : orders)
    if (o.strategy_name == old_name) {
      o.strategy_name = new_name;
      changed = true;
    }
  return !changed || commit_or_undo(usdt, balances, std::move(old_orders), nullptr);
}

void BinanceClient::load_local_state() {
  std::lock_guard lock(account_mutex);
  local_state_error.clear();
  const std::string path = account_file_path(account_name, "_test.bin");
  SimulatedState state;
  std::string text, error;
  // A missing file means a new test account: the defaults are used and saved right away.
  if (!file_exists(path)) {
    // A new test account: the default state, written at once.
    usdt = state.usdt;
    balances = state.balances;
    orders.clear();
    last_local_order_id = 0;
    rebuild_order_index();
    save_local_state();
    return;
  }
  if (!read_file(path, text)) {
    error = "it could not be read";
  } else if (parse_test_state(text, state, error)) {
    error.clear();
  }
  if (!error.empty()) {
    // Never replaced silently: the file is kept aside for the user and the defaults are used.
    std::string aside = keep_aside(path);
    local_state_error = "The simulated account file could not be loaded (" + error + "); " +
                        (aside.empty() ? std::string("it was left in place") : "it was kept as " + aside) + ".";
    std::fprintf(stderr, "[Simulation] %s\n", local_state_error.c_str());
    // The defaults replace a partly parsed state but are not written here. The file kept aside
    // therefore stays, and a new file appears only at the next successful commit.
    state = SimulatedState{};
  }
  usdt = state.usdt;
  balances = std::move(state.balances);
  orders = std::move(state.orders);
  last_local_order_id = 0;
  // Continuing from the highest stored id keeps new ids above every loaded one, even when the
  // machine's clock is behind them.
  for (const auto& o : orders) last_local_order_id = std::max(last_local_order_id, o.order_id);
  rebuild_order_index();
}

// Writes the default simulated state for a new account title in a single atomic write. An empty
// title is ignored, and a failure is only logged.
void create_local_account_file(const std::string& title) {
  if (title.empty()) return;
  const std::string path = account_file_path(title, "_test.bin");
  if (file_exists(path)) return;  // an existing file is never replaced
  SimulatedState state;
  if (!write_file_atomic(path, test_state_text(state.usdt, state.balances, state.orders)))
    std::fprintf(stderr, "[Simulation] Could not create the simulated account file\n");
}
