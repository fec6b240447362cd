// The client's calls into the signal engines' bridge.
#include "exchange/binance_client.h"

void BinanceClient::prism_push_candle(const std::string&, const Candle&) {}
void BinanceClient::prism_backfill(const std::string&) {}
void BinanceClient::prism_start_io() {}
std::vector<Candle> BinanceClient::prism_stored_candles(const std::string&, int, size_t) { return {}; }
void BinanceClient::prism_merge(const std::string&, int, const std::vector<Candle>&) {}
