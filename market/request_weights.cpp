/*
 * Splits a target at its first '?' into path and query, then maps the path, together with the
 * symbol and limit parameters, to a fixed weight; any path not listed weighs 1.
 */
#include "market/request_weights.h"

#include <charconv>
#include <cstdint>

namespace {
// Finds query parameter `name` (the whole name, not a prefix) and gives its value.
bool query_value(std::string_view query, std::string_view name, std::string_view& value) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    size_t eq = part.find('=');
    // With no '=' the whole part is the name and the value is empty, so a bare "symbol" still
    // counts as present.
    if (part.substr(0, eq) == name) {
      value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      return true;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}
}  // namespace

int request_weight(std::string_view target) {
  size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  std::string_view value;
  bool one_symbol = query_value(query, "symbol", value);
  if (path == "/api/v3/depth") {
    int64_t limit = 100;
    // A limit that does not read leaves 100 in place, which weighs 5; a limit of 1000 falls in the
    // third band and weighs 50, and anything above 1000 weighs 250.
    if (query_value(query, "limit", value)) std::from_chars(value.data(), value.data() + value.size(), limit);
    if (limit <= 100) return 5;
    if (limit <= 500) return 25;
    if (limit <= 1000) return 50;
    return 250;
  }
  if (path == "/api/v3/klines") return 2;
  if (path == "/api/v3/exchangeInfo" || path == "/api/v3/account" || path == "/api/v3/allOrders") return 20;
  // Without a symbol parameter the weight is 80 rather than the one-symbol weight.
  if (path == "/api/v3/ticker/24hr") return one_symbol ? 2 : 80;
  if (path == "/api/v3/openOrders") return one_symbol ? 6 : 80;
  return 1;
}
