#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "exchange/account_files.h"
#include "exchange/binance_client.h"
#include "exchange/json_fields.h"
#include "exchange/symbols.h"
#include "shell/file_names.h"
#include "shell/files.h"
#include "shell/platform.h"

namespace {
nlohmann::json order_to_json(const Order& o, bool with_target) {
  nlohmann::json j;
  j["active"] = o.active;
  j["amount"] = o.amount;
  if (!std::isnan(o.base)) j["base"] = o.base;
  j["canceled"] = o.canceled;
  j["filled"] = o.filled;
  j["handled"] = o.handled;
  if (!std::isnan(o.level)) j["level"] = o.level;
  j["orderId"] = o.order_id;
  j["parent_order_id"] = o.parent_order_id;
  j["price"] = o.price;
  j["side"] = o.side;
  j["strategy_id"] = o.strategy_id;
  j["strategy_name"] = o.strategy_name;
  j["symbol"] = o.symbol;
  if (with_target) j["target_price"] = o.target_price;
  j["time"] = o.time;
  return j;
}

// Text that is not UTF-8 (a strategy name typed in another encoding) is written with replacement
// characters: the writer would otherwise throw after the change it saves was made in memory.
std::string pretty_text(const nlohmann::json& doc) {
  return doc.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool carries_metadata(const Order& o) { return !o.strategy_name.empty() || o.handled || !std::isnan(o.base); }

// A number member, or NaN when it is absent or holds no number.
double number_or_nan(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return std::nan("");
  return it->get<double>();
}
}  // namespace

std::string account_file_path(const std::string& title, const char* suffix) {
  return exe_dir() + account_file_stem(title) + suffix;
}

std::string test_state_text(double usdt, const std::vector<Balance>& balances, const std::vector<Order>& orders) {
  nlohmann::json doc;
  doc["usdt"] = usdt;
  doc["balances"] = nlohmann::json::array();
  for (const auto& b : balances) doc["balances"].push_back({{"asset", b.asset}, {"free", b.free}, {"locked", b.locked}});
  doc["orders"] = nlohmann::json::array();
  for (const auto& o : orders) doc["orders"].push_back(order_to_json(o, true));
  return pretty_text(doc);
}

std::string meta_state_text(const std::vector<Order>& orders) {
  nlohmann::json doc;
  doc["orders"] = nlohmann::json::array();
  for (const auto& o : orders)
    if (carries_metadata(o)) doc["orders"].push_back(order_to_json(o, false));
  return doc["orders"].empty() ? std::string() : pretty_text(doc);
}

namespace {
// Once the new file is moved into place the save has happened: a failed flush of the folder only
// means it might not survive a power cut. That is said, not reported as a failure, since the
// caller would undo in memory a change the file already holds.
bool write_account_file(const std::string& path, const std::string& text) {
  WriteFailure failure;
  if (write_file_atomic(path, text, 0644, "", &failure)) return true;
  if (failure.step != WriteStep::sync_folder) return false;
  std::fprintf(stderr, "[Simulation] %s\n", describe_write_failure(failure, path, path + ".tmp").c_str());
  return true;
}
}  // namespace

bool BinanceClient::save_local_state() {
  std::lock_guard lock(account_mutex);
  if (account_name.empty()) return true;
  if (local_simulation)
    return write_account_file(account_file_path(account_name, "_test.bin"), test_state_text(usdt, balances, orders));
  std::string text = meta_state_text(orders);
  if (text.empty()) return true;  // an existing file stays as it was
  const std::string path = account_file_path(account_name, "_meta.bin");
  if (path == kept_meta_path) return false;
  return write_account_file(path, text);
}

void BinanceClient::merge_order_meta() {
  std::lock_guard lock(account_mutex);
  const std::string path = account_file_path(account_name, "_meta.bin");
  if (path == kept_meta_path) return;  // unreadable and left in place: reported once
  // An unreadable or malformed file is never treated as "no metadata": the next save would
  // replace the user's strategy links. It is moved aside, or else never written over.
  auto keep_meta_aside = [&](const std::string& reason) {
    const std::string aside = keep_aside(path);
    if (aside.empty()) kept_meta_path = path;
    local_state_error = "The order metadata file could not be read (" + reason + "); " +
                        (aside.empty() ? std::string("it is left in place and will not be overwritten")
                                       : "it was kept as " + aside) + ".";
    std::fprintf(stderr, "[Simulation] %s\n", local_state_error.c_str());
  };
  std::string text, reason;
  const FileRead read = read_whole_file(path, text, &reason);
  if (read == FileRead::unreadable) {
    keep_meta_aside(reason);
    return;
  }
  if (read != FileRead::ok || text.empty()) return;
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("orders") || !doc["orders"].is_array()) {
    keep_meta_aside("it is not a JSON object with an order list");
    return;
  }
  bool appended = false;
  bool malformed = false;
  try {
    for (const auto& entry : doc["orders"]) {
      int64_t id = stored_integer<int64_t>(entry, "orderId", 0);
      auto it = std::find_if(orders.begin(), orders.end(), [id](const Order& o) { return o.order_id == id; });
      if (it != orders.end()) {
        it->handled = entry.value("handled", false);
        it->strategy_name = entry.value("strategy_name", std::string());
        it->strategy_id = stored_integer<uint64_t>(entry, "strategy_id", 0);
        double base = number_or_nan(entry, "base");
        double level = number_or_nan(entry, "level");
        if (!std::isnan(base)) it->base = base;
        if (!std::isnan(level)) it->level = level;
        it->parent_order_id = stored_integer<int64_t>(entry, "parent_order_id", 0);
      } else if (!local_simulation) {
        Order o;
        o.order_id = id;
        o.symbol = entry.value("symbol", std::string());
        o.side = entry.value("side", std::string());
        o.price = entry.value("price", 0.0);
        o.amount = entry.value("amount", 0.0);
        o.time = stored_integer<int64_t>(entry, "time", 0);
        o.active = entry.value("active", false);
        o.filled = entry.value("filled", false);
        o.canceled = entry.value("canceled", false);
        o.handled = entry.value("handled", false);
        o.strategy_name = entry.value("strategy_name", std::string());
        o.strategy_id = stored_integer<uint64_t>(entry, "strategy_id", 0);
        o.parent_order_id = stored_integer<int64_t>(entry, "parent_order_id", 0);
        o.base = number_or_nan(entry, "base");
        o.level = number_or_nan(entry, "level");
        if (!is_valid_symbol(o.symbol)) continue;
        orders.push_back(std::move(o));
        appended = true;
      }
    }
  } catch (...) {
    // A member of the wrong type ends the merge; what was merged stays, and the file is kept.
    malformed = true;
  }
  if (appended)
    std::stable_sort(orders.begin(), orders.end(), [](const Order& a, const Order& b) { return a.time > b.time; });
  rebuild_order_index();
  if (malformed) keep_meta_aside("a member holds a value of the wrong type");
}

namespace {
// A number member: its value, or the default when it is absent or holds no number.
double number_or(const nlohmann::json& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}
}  // namespace

bool parse_test_state(const std::string& text, SimulatedState& out, std::string& error) {
  size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos || text[first] != '{') {
    error = "it is empty or not a JSON object";
    return false;
  }
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "it is not valid JSON";
    return false;
  }
  SimulatedState state;
  state.balances.clear();
  try {
    state.usdt = number_or(doc, "usdt", 10000);
    if (auto it = doc.find("balances"); it != doc.end())
      for (const auto& e : *it)
        state.balances.push_back({e.value("asset", std::string()), number_or(e, "free", 0), number_or(e, "locked", 0)});
    if (auto it = doc.find("orders"); it != doc.end())
      for (const auto& e : *it) {
        Order o;
        o.order_id = stored_integer<int64_t>(e, "orderId", 0);
        o.symbol = e.value("symbol", std::string());
        o.side = e.value("side", std::string());
        o.price = number_or(e, "price", 0);
        o.amount = number_or(e, "amount", 0);
        o.target_price = number_or(e, "target_price", 0);
        o.time = stored_integer<int64_t>(e, "time", 0);
        o.active = e.value("active", false);
        o.filled = e.value("filled", false);
        o.canceled = e.value("canceled", false);
        o.handled = e.value("handled", false);
        o.strategy_name = e.value("strategy_name", std::string());
        o.strategy_id = stored_integer<uint64_t>(e, "strategy_id", 0);
        o.base = number_or(e, "base", std::nan(""));
        o.level = number_or(e, "level", std::nan(""));
        o.parent_order_id = stored_integer<int64_t>(e, "parent_order_id", 0);
        if (!o.symbol.empty()) state.orders.push_back(std::move(o));
      }
  } catch (const std::exception&) {
    error = "a member holds a value of the wrong type";
    return false;
  }
  out = std::move(state);
  return true;
}
