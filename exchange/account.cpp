/*
 * Keeps the account's balances and order list in step with the exchange. set_account swaps in the
 * new keys and clears the old state under account_mutex, bumps account_generation, then spawns one
 * task that runs sync_account and then sync_orders with that generation. Each sync checks the
 * generation again under the lock before it stores anything, so the results of an account already
 * replaced are dropped. After each change to orders, order_index and active_positions are rebuilt.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "exchange/binance_client.h"
#include "exchange/json_fields.h"
#include "exchange/symbols.h"
#include "shell/service_config.h"

namespace {
// An order entry of the exchange; false when a number is not finite or the symbol is unusable.
bool convert_order(const nlohmann::json& e, Order& o) {
  // at() throws on a missing member; sync_orders catches it, ending the whole sync with the old
  // orders kept.
  o.order_id = integer_field(e.at("orderId"));
  o.symbol = e.at("symbol").get<std::string>();
  o.side = e.at("side").get<std::string>();
  o.price = decimal_field(e.at("price"));
  double executed = decimal_field(e.at("executedQty"));
  // With no limit price, the average comes from the quote total: 300 quote over 3 executed gives a
  // price of 100.
  if (o.price == 0 && executed > 0) {
    double quote = decimal_field(e.at("cummulativeQuoteQty"));
    // Some historical orders report a negative quote total: no average price comes from it.
    if (quote >= 0) o.price = quote / executed;
  }
  o.amount = decimal_field(e.at("origQty"));
  o.time = integer_field(e.at("time"));
  return all_finite({o.price, o.amount}) && is_valid_symbol(o.symbol);
}
}  // namespace

// Both indexes hold positions into orders, so they must be rebuilt after every replacement, append
// or sort of that vector.
void BinanceClient::rebuild_order_index() {
  std::lock_guard lock(account_mutex);
  order_index.clear();
  active_positions.clear();
  for (size_t i = 0; i < orders.size(); ++i) {
    order_index[orders[i].symbol].push_back(i);
    if (orders[i].active) active_positions.push_back(i);
  }
}

void BinanceClient::set_account(const AccountKeys& account) {
  int32_t gen = 0;
  {
    // One step under the lock: no save can land between the old account and the new one.
    std::lock_guard lock(account_mutex);
    // A pending save is written before the fields change, so it lands in the old account's file.
    if (save_pending.exchange(false)) save_local_state();
    api_key = account.api_key;
    secret = account.secret;
    account_name = account.title;
    local_simulation = account.testnet;
    rest_host = service_config().rest_host;
    stream_host = service_config().stream_host;
    // The spawned task and both syncs compare against this value to learn whether the account has
    // changed since.
    gen = ++account_generation;
    balances.clear();
    orders.clear();
    usdt = 0;
    rebuild_order_index();
    if (local_simulation) load_local_state();
  }
  request_resubscribe();
  if (account.title.empty()) return;  // no account: nothing to sync
  spawn([this, gen] {
    // Another set_account may have run before the task started.
    if (account_generation != gen) return;
    sync_account(gen);
    sync_orders(gen);
  });
}

void BinanceClient::sync_account(int32_t gen) {
  {
    std::lock_guard lock(account_mutex);
    if (local_simulation) return;
  }
  HttpResponse res = signed_request("GET", "/api/v3/account", "");
  // A failed request or a newer account leaves the current balances as they are.
  if (res.status != 200 || account_generation != gen) return;
  auto body = nlohmann::json::parse(res.body, nullptr, false);
  if (body.is_discarded()) return;
  std::vector<Balance> fresh;
  double fresh_usdt = 0;
  try {
    for (const auto& entry : body.at("balances")) {
      double free = decimal_field(entry.at("free"));
      double locked = decimal_field(entry.at("locked"));
      std::string asset = entry.at("asset").get<std::string>();
      if (!all_finite({free, locked}) || !is_valid_asset(asset)) continue;
      // Empty balances are dropped, and USDT goes into usdt rather than into the list.
      if (free > 0 || locked > 0) {
        if (asset == "USDT")
          fresh_usdt = free + locked;
        else
          fresh.push_back({asset, free, locked});
      }
    }
  } catch (...) {
    // An entry that does not read ends the list; what came before it stays.
  }
  {
    std::lock_guard lock(account_mutex);
    if (account_generation != gen) return;
    balances = std::move(fresh);
    usdt = fresh_usdt;
  }
  request_resubscribe();
}

void BinanceClient::sync_orders(int32_t gen) {
  {
    std::lock_guard lock(account_mutex);
    if (local_simulation) return;
  }
  std::vector<Order> list;
  try {
    HttpResponse res = signed_request("GET", "/api/v3/openOrders", "");
    if (res.status == 200) {
      if (account_generation != gen) return;
      // Parsing without a callback throws on bad JSON, which leaves the old orders.
      for (const auto& e : nlohmann::json::parse(res.body)) {
        Order o;
        if (!convert_order(e, o)) continue;
        o.active = true;
        o.filled = e.at("status").get<std::string>() == "FILLED";
        list.push_back(std::move(o));
      }
    }
    // The history covers BTCUSDT, ETHUSDT and each held asset paired with USDT, without
    // duplicates: a SOL balance adds SOLUSDT.
    std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT"};
    {
      std::lock_guard lock(account_mutex);
      for (const auto& b : balances) {
        std::string s = b.asset + "USDT";
        if (is_valid_symbol(s) && std::find(symbols.begin(), symbols.end(), s) == symbols.end()) symbols.push_back(s);
      }
    }
    for (const auto& s : symbols) {
      if (account_generation != gen) return;
      HttpResponse hist = signed_request("GET", "/api/v3/allOrders", "symbol=" + s + "&limit=500");
      if (hist.status != 200) continue;
      for (const auto& e : nlohmann::json::parse(hist.body)) {
        const std::string& status = e.at("status").get_ref<const std::string&>();
        // Open orders already came from openOrders.
        if (status == "NEW" || status == "PARTIALLY_FILLED") continue;
        Order o;
        if (!convert_order(e, o)) continue;
        o.active = false;
        o.filled = status == "FILLED";
        // Every other final status ends the order without a fill (EXPIRED_IN_MATCH: expired by
        // self-trade prevention).
        o.canceled = status == "CANCELED" || status == "EXPIRED" || status == "EXPIRED_IN_MATCH" ||
                     status == "REJECTED";
        list.push_back(std::move(o));
      }
    }
  } catch (...) {
    return;  // the old orders stay
  }
  // Newest first; the stable sort keeps an open order ahead of a history entry with the same time.
  std::stable_sort(list.begin(), list.end(), [](const Order& a, const Order& b) { return a.time > b.time; });
  std::lock_guard lock(account_mutex);
  if (account_generation != gen) return;
  orders = std::move(list);
  // Saved strategy metadata is laid onto the fresh list before the index is built over its final
  // order.
  merge_order_meta();
  rebuild_order_index();
}
