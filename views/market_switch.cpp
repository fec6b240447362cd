/*
 * Runs one market switch at a time on a detached thread. try_begin claims the busy flag; launch
 * starts the job, and the thread clears the flag when it ends, whether or not the job ran. Each
 * launch and each supersede bump a generation under the mutex, and a thread runs its job only if
 * no newer bump happened. The two operations save the new value to the state and the account
 * before launching the client's history sync.
 */
#include "views/market_switch.h"

#include <thread>

#include "shell/app_state.h"

bool MarketSwitch::try_begin() {
  bool expected = false;
  // Only one caller can move the flag from false to true; the others get false and must not
  // launch.
  return market_switch_busy.compare_exchange_strong(expected, true);
}

void MarketSwitch::launch(std::function<void()> job) {
  uint64_t gen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gen = ++generation_;
  }
  std::thread([this, gen, hook = thread_start_hook, job = std::move(job)] {
    if (hook) hook();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The job runs holding the mutex, so supersede and wait_idle block until it ends.
      if (gen == generation_ && job) job();
    }
    // Released and announced under the lock so that wait_idle() can't miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    market_switch_busy.exchange(false);
    idle_.notify_all();
  }).detach();
}

void MarketSwitch::supersede() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
}

void MarketSwitch::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !market_switch_busy.load(); });
}

namespace {

void store_in_account(const AppState& state, const AccountMarketWriter& save, MarketField field,
                      const std::string& value) {
  if (save && state.active_account >= 0) save(state.active_account, field, value);
}

}  // namespace

void change_interval(const std::string& interval, AppState& state, const MarketSwitchTarget& client,
                     const AccountMarketWriter& save_account, MarketSwitch& sw) {
  if (interval == state.interval) return;
  // A busy switch drops this request entirely; the state stays unchanged, so the caller may ask
  // again.
  if (!sw.try_begin()) return;
  state.interval = interval;
  state.save();
  store_in_account(state, save_account, MarketField::Interval, interval);
  sw.launch([client, interval] {
    std::string symbol, current_interval;
    if (client.market) client.market(symbol, current_interval);
    // Syncs the new interval with the symbol the client currently charts.
    if (client.sync_history) client.sync_history(symbol, interval);
  });
}

void on_symbol_change(const std::string& symbol, AppState& state, bool& chart_fit_request,
                      const MarketSwitchTarget& client, const AccountMarketWriter& save_account,
                      MarketSwitch& sw) {
  if (symbol == state.symbol) return;
  if (!sw.try_begin()) return;
  state.symbol = symbol;
  state.save();
  chart_fit_request = true;
  store_in_account(state, save_account, MarketField::Symbol, symbol);
  sw.launch([client, symbol] {
    std::string current_symbol, interval;
    if (client.market) client.market(current_symbol, interval);
    // Syncs the new symbol with the interval the client currently charts.
    if (client.sync_history) client.sync_history(symbol, interval);
  });
}
