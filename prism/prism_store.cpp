/*
 * Keeps candle series per symbol and timeframe in memory, each sorted by time, free of repeated
 * times and capped at kPrismSeriesCap, and saves them to and loads them from a binary file.
 * series_ is guarded by mutex_. Live candles go through pending_ under pending_mutex_ and reach
 * their series only when apply_pending runs, so queue_update never waits on mutex_. History
 * batches come in through merge. save streams the series through save_file_in_pieces, copying only
 * a few of them under the lock at a time.
 */
#include "prism/prism_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "market/timeframes.h"
#include "prism/prism_bin_reader.h"
#include "prism/prism_file_io.h"

namespace {

constexpr uint64_t kHeaderSize = 16;
constexpr uint64_t kBlockHeaderSize = 40;
constexpr uint64_t kSymbolField = 24;

void trim_to_cap(PrismSeries& s) {
  // Drops the oldest candles from the front, keeping the newest kPrismSeriesCap.
  if (s.candles.size() > kPrismSeriesCap)
    s.candles.erase(s.candles.begin(), s.candles.end() - static_cast<ptrdiff_t>(kPrismSeriesCap));
}

}  // namespace

int16_t normalise_timeframe(int64_t minutes) {
  for (int16_t m : kTimeframeMinutes)
    if (m == minutes) return m;
  // Any minute count not in kTimeframeMinutes becomes 5.
  return 5;
}

void PrismSeries::merge(const std::vector<Candle>& batch) {
  candles.insert(candles.end(), batch.begin(), batch.end());
  // Stable, so that of equal times the batch's candle (placed last) survives below.
  std::stable_sort(candles.begin(), candles.end(),
                   [](const Candle& a, const Candle& b) { return a.time < b.time; });
  size_t out = 0;
  // Of equal times the later candle survives: existing times 1, 2, 3 and a batch 3', 4 sort to 1,
  // 2, 3, 3', 4 and leave 1, 2, 3', 4.
  for (size_t i = 0; i < candles.size(); ++i) {
    if (out > 0 && candles[out - 1].time == candles[i].time)
      candles[out - 1] = candles[i];
    else
      candles[out++] = candles[i];
  }
  candles.resize(out);
  trim_to_cap(*this);
  // An empty series has last_time 0.
  last_time = candles.empty() ? 0 : candles.back().time;
}

bool PrismSeries::append_newer(const Candle& candle) {
  // Only strictly newer candles are appended; one at last_time, such as a repeat of the newest
  // bar, is dropped and false is returned.
  if (candle.time <= last_time) return false;
  candles.push_back(candle);
  last_time = candle.time;
  trim_to_cap(*this);
  return true;
}

PrismSeries& PrismStore::series(const std::string& symbol, int16_t timeframe) {
  // Callers hold mutex_; a missing series is created with its symbol and timeframe.
  auto [it, added] = series_.try_emplace(SeriesKey{symbol, static_cast<uint16_t>(timeframe)});
  if (added) {
    it->second.symbol = symbol;
    it->second.timeframe = timeframe;
  }
  return it->second;
}

void PrismStore::merge(const std::string& symbol, int16_t timeframe, const std::vector<Candle>& candles) {
  // An empty batch returns before any series is created.
  if (candles.empty()) return;
  std::lock_guard lock(mutex_);
  series(symbol, timeframe).merge(candles);
}

void PrismStore::queue_update(const std::string& symbol, int16_t timeframe, const Candle& candle) {
  std::lock_guard lock(pending_mutex_);
  pending_.push_back(CandleUpdate{symbol, timeframe, candle});
}

void PrismStore::apply_pending() {
  std::vector<CandleUpdate> updates;
  {
    std::lock_guard lock(pending_mutex_);
    // The queue is taken under pending_mutex_ alone and applied under mutex_ alone, so the two
    // locks are never held together.
    updates.swap(pending_);
  }
  if (updates.empty()) return;
  std::lock_guard lock(mutex_);
  for (const CandleUpdate& u : updates) series(u.symbol, u.timeframe).append_newer(u.candle);
}

std::vector<Candle> PrismStore::get_candles(const std::string& symbol, int16_t timeframe, int32_t n) const {
  std::lock_guard lock(mutex_);
  const PrismSeries* s = find(symbol, timeframe);
  if (!s || n <= 0) return {};
  // Returns the newest n candles, oldest first: with 500 candles and n = 300, the last 300 come
  // back.
  const size_t take = std::min(s->candles.size(), static_cast<size_t>(n));
  return std::vector<Candle>(s->candles.end() - static_cast<ptrdiff_t>(take), s->candles.end());
}

int64_t PrismStore::last_time(const std::string& symbol, int16_t timeframe) const {
  std::lock_guard lock(mutex_);
  const PrismSeries* s = find(symbol, timeframe);
  return s ? s->last_time : 0;
}

std::vector<std::string> PrismStore::symbols() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, s] : series_)
    if (std::find(out.begin(), out.end(), key.symbol) == out.end()) out.push_back(key.symbol);
  return out;
}

bool PrismStore::has_history(const std::string& symbol, int16_t timeframe) const {
  std::lock_guard lock(mutex_);
  const PrismSeries* s = find(symbol, timeframe);
  return s && s->candles.size() >= 300;
}

const PrismSeries* PrismStore::find(const std::string& symbol, int16_t timeframe) const {
  auto it = series_.find(SeriesKey{symbol, static_cast<uint16_t>(timeframe)});
  return it == series_.end() ? nullptr : &it->second;
}

bool PrismStore::save(const std::string& path, const std::string& tmp_path) {
  // The series to write, in map order. Each is copied under the lock when its turn comes, a few
  // megabytes at a time, and written outside it: saving never holds a second copy of the whole
  // store (80 MB at full size), and the lock is held only while copying.
  std::vector<SeriesKey> keys;
  {
    std::lock_guard lock(mutex_);
    keys.reserve(series_.size());
    // Empty series are left out of the file.
    for (const auto& [key, s] : series_)
      if (!s.candles.empty()) keys.push_back(key);
  }
  constexpr size_t kPieceBytes = 4 << 20;
  std::string data;
  size_t next_key = 0;
  bool header_written = false;
  auto next_piece = [&](std::string_view& piece) {
    // The first call always returns at least the header, so an empty store still writes a file.
    if (header_written && next_key >= keys.size()) return false;
    data.clear();
    if (!header_written) {
      const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
      put_raw(data, kPrismStoreMagic);
      put_raw(data, kPrismStoreVersion);
      put_raw(data, uint16_t{0});
      put_raw(data, now);
      header_written = true;
    }
    std::lock_guard lock(mutex_);
    // Series are added until the piece reaches 4 MiB (4,194,304 bytes); a single large series can
    // push it past that.
    for (; next_key < keys.size() && data.size() < kPieceBytes; ++next_key) {
      const auto it = series_.find(keys[next_key]);
      // A series emptied or dropped since the key list was made is skipped.
      if (it == series_.end() || it->second.candles.empty()) continue;
      const PrismSeries& s = it->second;
      put_symbol(data, s.symbol, kSymbolField);
      put_raw(data, s.timeframe);
      put_raw(data, uint16_t{0});
      put_raw(data, static_cast<uint32_t>(s.candles.size()));
      put_raw(data, s.last_time);
      data.append(reinterpret_cast<const char*>(s.candles.data()), s.candles.size() * sizeof(Candle));
    }
    // The view points into data, which the next call clears, so each piece must be used before the
    // next one is asked for.
    piece = data;
    return true;
  };
  return save_file_in_pieces("[PrismStore] ", path, next_piece, tmp_path);
}

bool PrismStore::load(const std::string& path) {
  std::vector<PrismBinBlock> blocks;
  if (!read_prism_bin(path, blocks)) return false;
  std::lock_guard lock(mutex_);
  // In file order: a second block for the same series replaces the first.
  for (PrismBinBlock& block : blocks) {
    // The timeframe is normalised first; a loaded series replaces the stored one instead of
    // merging with it, and series absent from the file stay as they are.
    PrismSeries& s = series(block.symbol, normalise_timeframe(block.timeframe));
    s.candles = std::move(block.candles);
    s.last_time = block.last_time;
  }
  return true;
}
