// The client's calls into the signal engines' bridge; each does nothing without a bridge.
#include "exchange/binance_client.h"
#include "exchange/exchange_clock.h"
#include "prism/prism_bridge.h"

void BinanceClient::prism_push_candle(const std::string& sym, const Candle& c) {
  if (prism) prism->push_candle(sym, c.open, c.high, c.low, c.close, c.volume, c.time);
}

void BinanceClient::prism_backfill(const std::string& sym) {
  if (prism) prism->backfill(sym, candle_fetcher());
}

void BinanceClient::prism_use_exchange_clock() {
  // A period counts as ended once it surely has on the exchange's clock, as a kline counts as
  // closed (fetch_klines).
  if (prism) prism->set_clock([clock = exchange_clock] { return clock->surely_passed_now(); });
}

void BinanceClient::prism_start_io() {
  if (prism) prism->start_io(candle_fetcher());
}

std::vector<Candle> BinanceClient::prism_stored_candles(const std::string& sym, int minutes, size_t count) {
  if (!prism) return {};
  return prism->store().get_candles(sym, static_cast<int16_t>(minutes), static_cast<int32_t>(count));
}

void BinanceClient::prism_merge(const std::string& sym, int minutes, const std::vector<Candle>& list) {
  if (prism) prism->store().merge(sym, static_cast<int16_t>(minutes), list);
}
