#pragma once
// The base asset of a symbol quoted in USDT ("BTCUSDT" -> "BTC").
#include <string>
#include <string_view>

// For display: a symbol ending in "USDT" whose first "USDT" is that ending loses it; anything
// else stays whole. Ring-buffer result: valid until the same thread makes three more calls.
const char* base_asset(std::string_view symbol);

// For balances: without a trailing "USDT" when longer than four characters.
std::string symbol_base_asset(const std::string& symbol);
