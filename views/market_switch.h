#pragma once
// Switching the chart's interval or symbol: the new value is stored at once, the history load
// runs on a short thread, one switch at a time (a second one while it runs is dropped).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct AppState;

enum class MarketField { Symbol, Interval };

// Stores a new symbol or interval into the account at `index` of the account list and writes
// the list (the shell binds this to its accounts store). Called for an active index >= 0; the
// writer ignores an index past the end of the list.
using AccountMarketWriter = std::function<void(int32_t index, MarketField field, const std::string& value)>;

// The exchange client as a switch sees it.
struct MarketSwitchTarget {
  // The client's current symbol and interval, read under its candle lock.
  std::function<void(std::string& symbol, std::string& interval)> market;
  // Reloads the chart history for a symbol and interval.
  std::function<void(const std::string& symbol, const std::string& interval)> sync_history;
};

class MarketSwitch {
 public:
  // Claims the switch; false when one is running (the request is then dropped).
  bool try_begin();
  // Runs `job` on a detached thread and releases the switch when it returns. A job whose
  // switch was superseded meanwhile does not run, so it can't undo the newer change.
  void launch(std::function<void()> job);
  // A newer market change happened elsewhere (an account switch reloading history): a
  // switch thread that has not yet reached the client drops its work.
  void supersede();
  // True while a switch runs; the ticker bar reads it.
  bool busy() const { return market_switch_busy.load(); }
  // Blocks until no switch runs (tests; the program never waits).
  void wait_idle();
  // Called first on every switch thread, before it checks whether it was superseded; tests use
  // it to hold a thread back. Empty in the program.
  std::function<void()> thread_start_hook;

 private:
  std::atomic<bool> market_switch_busy{false};  // set by try_begin, cleared when the job returns
  std::mutex mutex_;               // held while a job checks its generation and reaches the client
  std::condition_variable idle_;
  uint64_t generation_ = 0;
};

// Both run on the UI thread. Equal values and requests during a running switch change nothing.
void change_interval(const std::string& interval, AppState& state, const MarketSwitchTarget& client,
                     const AccountMarketWriter& save_account, MarketSwitch& sw);
void on_symbol_change(const std::string& symbol, AppState& state, bool& chart_fit_request,
                      const MarketSwitchTarget& client, const AccountMarketWriter& save_account,
                      MarketSwitch& sw);
