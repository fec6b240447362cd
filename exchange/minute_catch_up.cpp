// Minutes the stream missed and stored series a refused fetch left short: fetched off the stream's
// thread, which reads on meanwhile.
#include "exchange/minute_catch_up.h"

#include <algorithm>
#include <vector>

#include "exchange/exchange_clock.h"
#include "exchange/symbols.h"

void BinanceClient::fill_minute_gaps(const std::string& target) {
  // A closed minute the stream could not deliver while it was away is fetched and handed on as if
  // it had been streamed; nothing is asked while no minute was missed. The minute under way, and
  // every one closing from now on, the stream delivers (or the next closed minute finds missing).
  if (!prism) return;
  const int64_t under_way = exchange_clock->surely_passed_now() / 60'000 * 60'000;
  for (auto& [sym, last_open] : last_closed_minute) {
    if (target.find(to_lower_ascii(sym) + "@kline_1m") == std::string::npos) continue;
    if (last_open + 60'000 >= under_way) continue;
    queue_minute_catch_up(sym, last_open, under_way);
    last_open = under_way - 60'000;  // handed on by the catch-up
  }
}

void BinanceClient::queue_minute_catch_up(const std::string& sym, int64_t after, int64_t before) {
  if (!prism || !running) return;
  CatchUpQueue::Job job{false, after, before, prism->hold_minutes(sym)};
  bool start = false;
  {
    std::lock_guard lock(catch_ups->mutex);
    catch_ups->jobs[sym].push_back(std::move(job));
    start = catch_ups->working.insert(sym).second;
  }
  if (start && !spawn([this, sym] { run_catch_ups(sym); })) {
    // No thread for it: the queued jobs are dropped (their holds end) and the symbol's store is
    // mended at its next closed minute.
    std::deque<CatchUpQueue::Job> dropped;
    std::lock_guard lock(catch_ups->mutex);
    dropped.swap(catch_ups->jobs[sym]);
    catch_ups->working.erase(sym);
    catch_ups->owed.insert(sym);
  }
}

void BinanceClient::queue_store_mend(const std::string& sym) {
  if (!prism || !running) return;
  bool start = false;
  {
    std::lock_guard lock(catch_ups->mutex);
    if (!catch_ups->owed.count(sym)) return;
    std::deque<CatchUpQueue::Job>& queued = catch_ups->jobs[sym];
    if (std::any_of(queued.begin(), queued.end(), [](const CatchUpQueue::Job& j) { return j.mend; })) return;
    queued.push_back(CatchUpQueue::Job{true});
    start = catch_ups->working.insert(sym).second;
  }
  if (start && !spawn([this, sym] { run_catch_ups(sym); })) {
    std::lock_guard lock(catch_ups->mutex);
    catch_ups->jobs[sym].clear();  // the symbol stays owed: tried again at its next closed minute
    catch_ups->working.erase(sym);
  }
}

void BinanceClient::run_catch_ups(const std::string& sym) {
  for (;;) {
    CatchUpQueue::Job job;
    std::deque<CatchUpQueue::Job> dropped;  // when stopping; their holds end outside the lock
    {
      std::lock_guard lock(catch_ups->mutex);
      auto queued = catch_ups->jobs.find(sym);
      if (queued == catch_ups->jobs.end() || queued->second.empty() || !running) {
        if (queued != catch_ups->jobs.end()) {
          dropped.swap(queued->second);
          catch_ups->jobs.erase(queued);
        }
        catch_ups->working.erase(sym);
        return;
      }
      job = std::move(queued->second.front());
      queued->second.pop_front();
      if (job.mend) catch_ups->owed.erase(sym);  // a fetch of this mend that gets no answer owes it again
    }
    try {
      if (job.mend)
        prism_backfill(sym);  // asks for what the store lacks; the engines get only newer periods
      else
        catch_up_minutes(sym, job.after, job.before);
    } catch (...) {
      owe_store_mend(sym);  // what the job was to bring is asked for at the next closed minute
    }
    // The job's hold ends as it goes: the minutes it handed on go before those it held.
  }
}

void BinanceClient::catch_up_minutes(const std::string& sym, int64_t after, int64_t before) {
  // Away longer than one request reaches (a machine asleep, a network down for hours), minutes
  // alone would leave the periods of every longer timeframe in the break unstored: the symbol is
  // back-filled as at start-up, every timeframe up to its newest closed period and the engines
  // handed the periods they have not had, and only the minutes after that back-fill are handed on
  // here.
  if ((before - (after + 60'000)) / 60'000 > kCandlesPerRequest) {
    prism_backfill(sym);
    after = std::max(after, newest_stored_minute(sym));
  }
  hand_on_missed_minutes(sym, after, before);
}

void BinanceClient::hand_on_missed_minutes(const std::string& sym, int64_t after, int64_t before) {
  // Page by page; a request that got no answer owes the symbol a mend, one that brings nothing new
  // (a market that did not trade) ends the catch-up.
  int64_t last_open = after;
  while (running) {
    const int64_t from = last_open + 60'000;
    if (from >= before) return;  // `before` opened after its predecessors had all closed
    bool answered = false;
    const std::vector<Candle> page = fetch_klines(sym, "1m", from, before - 1, &answered);
    if (!answered) {
      owe_store_mend(sym);
      return;
    }
    bool moved = false;
    for (const Candle& c : page) {
      if (c.time <= last_open || c.time >= before) continue;
      Candle stamped = c;
      stamped.time += 59'999;  // the last millisecond of the minute, as the stream hands it on
      prism_push_candle(sym, stamped);
      last_open = c.time;
      moved = true;
    }
    if (!moved || static_cast<int64_t>(page.size()) < kCandlesPerRequest) return;
  }
}

void BinanceClient::owe_store_mend(const std::string& sym) {
  std::lock_guard lock(catch_ups->mutex);
  catch_ups->owed.insert(sym);
}

int64_t BinanceClient::newest_stored_minute(const std::string& sym) {
  const std::vector<Candle> newest = prism_stored_candles(sym, 1, 1);
  return newest.empty() ? 0 : newest.back().time - 60'000;  // stored as its period end
}

void BinanceClient::take_up_stored_minutes(const std::vector<std::string>& symbols) {
  // A back-fill stored the closed minutes up to its own time; a minute that closed after it is
  // missed like one a reconnect missed.
  for (const std::string& sym : symbols) {
    const int64_t stored = newest_stored_minute(sym);
    if (stored == 0) continue;  // nothing stored to take up from
    int64_t& last = last_closed_minute[sym];
    last = std::max(last, stored);
  }
}
