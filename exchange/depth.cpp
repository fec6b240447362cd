#include <chrono>
#include <utility>
#include <vector>

#include "exchange/binance_client.h"
#include "exchange/connection_lease.h"
#include "exchange/depth_queue.h"
#include "exchange/json_fields.h"
#include "exchange/symbols.h"
#include "net/wait.h"
#include "shell/redraw.h"

namespace {
constexpr size_t kMaxLevels = 5000;
constexpr int64_t kReloadSpacingMs = 1000;
// Diffs kept while waiting for a snapshot (minutes of a normal stream), and otherwise the most
// recent ones, applied or not (seconds of a normal stream): they bridge a new snapshot that shows
// the book a little behind the stream.
constexpr size_t kMaxBuffered = 2000;
constexpr size_t kRecentDiffs = 50;

template <class Map>
void apply_levels(Map& side, const BookLevels& levels) {
  for (const auto& [price, qty] : levels) {
    if (qty != 0)
      side[price] = qty;
    else
      side.erase(price);
  }
  if (side.size() > kMaxLevels) side.erase(std::next(side.begin(), kMaxLevels), side.end());
}

enum class DiffResult { applied, stale, gap, unreadable };

// One diff against the book whose last applied id is `last_id`: already contained (u <= id),
// applicable (it starts at or before id + 1), or beyond a gap.
template <class Bids, class Asks>
DiffResult apply_diff(Bids& bids, Asks& asks, int64_t& last_id, const DepthDiff& diff) {
  if (diff.final_id <= last_id) return DiffResult::stale;
  if (diff.first_id > 0 && diff.first_id > last_id + 1) return DiffResult::gap;
  if (!diff.levels_readable) return DiffResult::unreadable;
  apply_levels(bids, diff.bids);
  apply_levels(asks, diff.asks);
  last_id = diff.final_id;
  return DiffResult::applied;
}

void buffer_diff(std::deque<DepthDiff>& buffered, DepthDiff diff, size_t limit) {
  buffered.push_back(std::move(diff));
  while (buffered.size() > limit) buffered.pop_front();
}

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void BinanceClient::load_depth_snapshot(const std::string& sym) {
  if (!is_valid_symbol(sym)) return;
  ++snapshots_in_flight;
  struct InFlight {
    std::atomic<int>& count;
    ~InFlight() { --count; }
  } in_flight{snapshots_in_flight};

  std::map<double, double, std::greater<double>> new_bids;
  std::map<double, double> new_asks;
  int64_t id = 0;
  {
    ConnectionLease connection(*this);
    try {
      HttpResponse res;
      if (!public_get(connection, "/api/v3/depth?symbol=" + sym + "&limit=1000", res) || res.status != 200) {
        ++depth_failed_loads;
        return;
      }
      auto body = nlohmann::json::parse(res.body);
      id = integer_field(body.at("lastUpdateId"));
      for (const auto& row : body.at("bids")) {
        double price = decimal_field(row.at(0)), qty = decimal_field(row.at(1));
        if (all_finite({price, qty})) new_bids[price] = qty;
      }
      for (const auto& row : body.at("asks")) {
        double price = decimal_field(row.at(0)), qty = decimal_field(row.at(1));
        if (all_finite({price, qty})) new_asks[price] = qty;
      }
    } catch (...) {
      // A snapshot that does not read whole leaves the book as it was.
      connection->mark_broken();
      ++depth_failed_loads;
      return;
    }
  }
  std::lock_guard candle_lock(candle_mutex);
  if (symbol != sym) return;  // the chart moved on: this book belongs to another symbol
  std::lock_guard book_lock(book_mutex);
  bids = std::move(new_bids);
  asks = std::move(new_asks);
  last_update_id = id;
  book_symbol = sym;
  depth_failed_loads = 0;
  // The buffered diffs the snapshot does not contain yet are applied now, in order. When the
  // first of them starts beyond the snapshot, the snapshot is older than the buffer: another is
  // asked for once this load has ended (take_up_wanted_snapshot), or by the next diff.
  auto& q = *depth_queue;
  q.gap = false;
  if (q.wanted == sym) q.wanted.clear();
  std::deque<DepthDiff> kept;
  while (!q.buffered.empty()) {
    DepthDiff diff = std::move(q.buffered.front());
    q.buffered.pop_front();
    if (diff.symbol != sym) continue;
    DiffResult r = q.gap ? DiffResult::gap : apply_diff(bids, asks, last_update_id, diff);
    if (r == DiffResult::gap) q.gap = true;
    if (r == DiffResult::applied) ++depth_applied;
    if (r == DiffResult::gap || r == DiffResult::applied) kept.push_back(std::move(diff));
  }
  q.buffered = std::move(kept);
}

void BinanceClient::set_ob_active(bool on) {
  bool was = book_active.exchange(on);
  if (was && !on) {
    // A book left hidden is no longer wanted: a load of it that fails is not asked for again.
    // Showing it again clears it and asks anew.
    std::lock_guard lock(book_mutex);
    depth_queue->wanted.clear();
    return;
  }
  if (was || !on) return;
  const std::string sym = chart_symbol();
  {
    // The diffs buffered while the book was hidden stay: they bridge a snapshot taken a little
    // behind the stream.
    std::lock_guard lock(book_mutex);
    bids.clear();
    asks.clear();
    last_update_id = 0;
    book_symbol.clear();
  }
  want_depth_snapshot(sym);
}

void BinanceClient::want_depth_snapshot(const std::string& sym) {
  bool open = false;
  {
    std::lock_guard lock(book_mutex);
    auto& q = *depth_queue;
    q.wanted = sym;
    open = q.streaming == sym;
  }
  // A book wanted anew is asked for a second after the last load, not after the grown delay of
  // failures before; a load still waiting to be sent gives way to this want (and is taken up
  // again after it, spaced from the last load, after any ban).
  depth_failed_loads = 0;
  ++depth_wants;
  wake_waits->interrupt();
  // Before its stream is open the snapshot would be older than the first diff buffered: the
  // stream's opening asks for it (note_depth_stream).
  if (open) request_depth_reload(sym, false);
}

void BinanceClient::note_depth_stream(const std::string& sym) {
  bool wanted = false, after_gap = false;
  {
    std::lock_guard candle_lock(candle_mutex);
    std::lock_guard lock(book_mutex);
    auto& q = *depth_queue;
    q.streaming = sym;
    // Besides a want, a shown book out of sequence: a reload its gap asked for may have found the
    // stream down and sent nothing, and a quiet book sends no diff that would ask again.
    wanted = !sym.empty() && (q.wanted == sym || shown_book_out_of_sequence(sym));
    after_gap = q.gap;
  }
  if (wanted) request_depth_reload(sym, after_gap);
}

void BinanceClient::on_depth(StreamDepth& d) {
  DepthDiff diff;
  diff.read_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
  diff.symbol = d.symbol;
  diff.first_id = d.first_id;
  diff.final_id = d.final_id;
  diff.event_ms = d.event_ms;
  diff.bids = std::move(d.bids);
  diff.asks = std::move(d.asks);
  diff.levels_readable = d.levels_readable;
  auto& q = *depth_queue;
  bool start = false;
  {
    std::lock_guard lock(q.mutex);
    q.diffs.push_back(std::move(diff));
    if (!q.draining) q.draining = start = true;
  }
  if (!start) return;
  try {
    pool->enqueue([this] { drain_depth(); });
  } catch (...) {
    std::lock_guard lock(q.mutex);
    q.draining = false;
    throw;
  }
}

void BinanceClient::drain_depth() {
  auto& q = *depth_queue;
  for (;;) {
    DepthDiff diff;
    {
      std::lock_guard lock(q.mutex);
      if (q.diffs.empty()) {
        q.draining = false;
        return;
      }
      diff = std::move(q.diffs.front());
      q.diffs.pop_front();
    }
    std::string chart;
    {
      std::lock_guard lock(candle_mutex);
      chart = symbol;
    }
    if (diff.symbol != chart) continue;  // a diff of a symbol the chart has left

    bool reload = false, after_gap = false;
    bool applied = false;
    int64_t event_ms = 0, read_ns = 0;
    {
      std::lock_guard lock(book_mutex);
      if (!book_active) {
        buffer_diff(q.buffered, std::move(diff), kRecentDiffs);
        continue;
      }
      if (book_symbol != diff.symbol || last_update_id == 0 || q.gap) {
        // No snapshot in sequence yet: keep the diff for it; ask for one unless it is coming.
        after_gap = q.gap;
        buffer_diff(q.buffered, std::move(diff), kMaxBuffered);
        reload = true;
      } else {
        switch (apply_diff(bids, asks, last_update_id, diff)) {
          case DiffResult::applied:
            ++depth_applied;
            applied = true;
            event_ms = diff.event_ms;
            read_ns = diff.read_ns;
            buffer_diff(q.buffered, std::move(diff), kRecentDiffs);
            break;
          case DiffResult::gap:
            // Updates were missed: the book would go silently stale.
            q.gap = true;
            buffer_diff(q.buffered, std::move(diff), kMaxBuffered);
            reload = after_gap = true;
            break;
          case DiffResult::stale:       // already contained in the snapshot or applied
          case DiffResult::unreadable:  // dropped; the gap it leaves brings the next snapshot
            break;
        }
      }
    }
    if (reload) request_depth_reload(chart, after_gap);
    if (applied) request_redraw();
    if (applied && on_depth_applied) on_depth_applied(event_ms, read_ns);
  }
}

void BinanceClient::request_depth_reload(const std::string& sym, bool after_gap) {
  if (!running) return;
  // One snapshot at a time: the diffs that come meanwhile are buffered for it, and a book asked
  // for meanwhile for another symbol is taken up when it has ended (spawn_snapshot).
  int idle = 0;
  if (!snapshots_in_flight.compare_exchange_strong(idle, 1)) return;
  // Every snapshot, the first one after a gap included, is asked for at least the spacing after
  // the one before has ended: a snapshot behind the stream is followed by one that has had time
  // to catch up, and a book that keeps losing its sequence does not flood the exchange with its
  // heaviest request.
  // While loads keep failing (the route answers with errors or unreadable bodies) the spacing
  // grows to a minute or so, whoever asks: the retries of a quiet book and the diffs of a moving
  // one alike. The first retry keeps the usual second.
  int64_t spacing = kReloadSpacingMs;
  if (int failed = depth_failed_loads.load(); failed > 0)
    spacing = std::max(spacing, backoff_delay(failed, std::chrono::milliseconds(kReloadSpacingMs),
                                              snapshot_retry_longest)
                                    .count());
  int64_t now = steady_ms();
  int64_t last = depth_reload_last_ms.load();
  int64_t due = last == 0 ? now : std::max(now, last + spacing);
  // While the exchange holds requests back (its Retry-After, or the minute's weight used up) the
  // load waits until it may be sent: sent sooner it would only be refused.
  due = std::max(due, now + rest_budget.wait_left().count());
  if (after_gap) ++depth_reloads;
  spawn_snapshot(sym, std::chrono::milliseconds(due - now));
}

void BinanceClient::spawn_snapshot(const std::string& sym, std::chrono::milliseconds delay) {
  // The caller's count in snapshots_in_flight is held until the load has ended, so that diffs
  // arriving before the load runs do not ask for a second snapshot.
  // A load that waited (the spacing, a ban, the back-off of failures) looks again before it is
  // sent: the chart may have moved on or the book been hidden meanwhile, or the book been wanted
  // anew. It then sends nothing and the book still wanted, if any, is asked for in its place.
  const uint64_t wants = depth_wants.load();
  auto load = [this, sym, delay, wants] {
    {
      struct Done {
        BinanceClient& client;
        bool sent = false;
        ~Done() {
          if (sent) client.depth_reload_last_ms = steady_ms();
          --client.snapshots_in_flight;
        }
      } done{*this};
      auto superseded = [this, &sym, wants] { return depth_wants != wants || !snapshot_still_wanted(sym); };
      if (delay > std::chrono::milliseconds(0))
        sleep_until(std::chrono::steady_clock::now() + delay, [&] { return !running || superseded(); },
                    wake_waits.get());
      if (!running) return;
      if (!superseded()) {
        done.sent = true;
        load_depth_snapshot(sym);
      }
    }
    take_up_wanted_snapshot();
  };
  bool queued = false;
  try {
    queued = spawn(load);
    // Stopped, a load would only be cut short, and the refusal is then the destructor's: the pool,
    // about to run its last tasks, is given none.
    if (!queued && running) {
      // No thread could be started (the system has none left): a worker of the pool, running
      // already, takes the load, so that a book no diff asks for is still loaded.
      pool->enqueue([load] {
        load();
        request_redraw();
      });
      queued = true;
    }
  } catch (...) {
    // The pool refuses work only once the client is going away.
  }
  if (!queued) --snapshots_in_flight;
}

void BinanceClient::take_up_wanted_snapshot() {
  // A book still wanted when a load has ended is asked for again, spaced like every snapshot:
  // the load failed (a quiet book sends no diff that would ask again), or was of a symbol the
  // chart has left, or the book was wanted anew while it was ending. A load that filled the book
  // after the want has cleared it.
  // The shown book left out of sequence is asked for too: its load may have sent nothing while the
  // stream was down, and the stream's reopening, finding that load under way, did not ask.
  std::string sym;
  bool after_gap = false;
  {
    std::lock_guard candle_lock(candle_mutex);
    std::lock_guard lock(book_mutex);
    const auto& q = *depth_queue;
    if (q.streaming.empty() || q.streaming != symbol) return;
    if (q.wanted != symbol && !shown_book_out_of_sequence(symbol)) return;
    sym = symbol;
    after_gap = q.gap;
  }
  request_depth_reload(sym, after_gap);
}

bool BinanceClient::shown_book_out_of_sequence(const std::string& sym) const {
  // The diffs of such a book ask for its snapshot as they come (drain_depth); a quiet one sends none.
  return book_active && symbol == sym && (book_symbol != sym || last_update_id == 0 || depth_queue->gap);
}

bool BinanceClient::snapshot_still_wanted(const std::string& sym) {
  // Loads asked for by the want (start-up, the book shown, a new chart symbol, and their retries)
  // need the want to stand; those asked for by the diffs of the shown book need it shown.
  std::lock_guard candle_lock(candle_mutex);
  std::lock_guard lock(book_mutex);
  const auto& q = *depth_queue;
  return symbol == sym && q.streaming == sym && (q.wanted == sym || book_active);
}
