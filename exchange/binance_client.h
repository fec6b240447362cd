#pragma once
// The one object through which the application talks to the exchange: pooled REST connections,
// market data with its caches, the combined websocket stream, chart history and account data.
// Its fields are guarded by the mutex of their group; code outside the client reads them through
// the methods under "Reads for other threads", which take that lock and copy, and polls the
// atomic counters.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>


#include "market/candle.h"
#include "exchange/market_types.h"
#include "exchange/request_budget.h"
#include "exchange/rest_connection.h"
#include "shell/thread_pool.h"

class ConnectionLease;
class ExchangeClock;
class PrismBridge;
class StreamMessageReader;
class WaitInterrupt;
struct StreamDepth;
struct StreamKline;
struct StreamTicker;

// The chart's market as the client streams it: read together under candle_mutex.
struct ChartMarket {
  std::string symbol;
  std::string interval;
  std::vector<std::string> watchlist;
};

// The account group as a callback of BinanceClient::with_account sees it, under account_mutex.
struct AccountView {
  const std::vector<Balance>& balances;  // USDT apart, in `usdt`
  const std::vector<Order>& orders;      // newest first
  const std::map<std::string, std::vector<size_t>>& order_index;
  double usdt;
  const std::string& account_name;
  bool local_simulation;
};

// Balances of the active account, copied together.
struct AccountFunds {
  double usdt = 0;
  std::vector<Balance> balances;
};

class BinanceClient {
 public:
  BinanceClient();
  ~BinanceClient();
  BinanceClient(const BinanceClient&) = delete;
  BinanceClient& operator=(const BinanceClient&) = delete;

  // ---- Account group (account_mutex; recursive: account operations call each other) ----
  std::vector<Balance> balances;
  std::vector<Order> orders;  // newest first
  // Per symbol, the positions in `orders` of that symbol's orders, in list order; rebuilt
  // under account_mutex whenever `orders` changes.
  std::map<std::string, std::vector<size_t>> order_index;
  mutable std::recursive_mutex account_mutex;

  std::atomic<float> current_price{0};  // last price of the chart symbol

  // ---- Candle group (candle_mutex) ----
  std::vector<Candle> candles;  // open times, oldest first
  Candle live_candle;
  bool live_valid = false;
  mutable std::mutex candle_mutex;
  std::string symbol = "BTCUSDT";
  std::string interval = "1h";

  // ---- Tickers (ticker_mutex) ----
  std::map<std::string, TickerQuote> ticker_map;
  std::map<std::string, TickerQuote> price_snapshot;  // strategy runner thread only
  mutable std::mutex ticker_mutex;
  std::vector<std::string> watchlist = {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT"};  // candle_mutex

  // ---- Symbol filter and price-step caches ----
  std::map<std::string, SymbolInfo> symbol_info_cache;
  mutable std::mutex symbol_info_mutex;
  std::map<std::string, std::vector<double>> price_step_cache;
  mutable std::mutex price_step_mutex;

  // ---- Order book of the chart symbol (book_mutex) ----
  std::map<double, double, std::greater<double>> bids;  // highest first
  std::map<double, double> asks;                        // lowest first
  mutable std::mutex book_mutex;
  int64_t last_update_id = 0;  // the book's version; 0 = none
  std::string book_symbol;     // the symbol the book's content belongs to

  std::atomic<int32_t> history_generation{0};
  std::atomic<bool> resubscribe{false};
  std::atomic<bool> running{true};
  std::atomic<bool> book_active{false};
  std::atomic<uint32_t> update_counter{0};

  // ---- Keys and endpoints (account_mutex) ----
  std::string api_key;
  std::string secret;
  std::string account_name;
  bool local_simulation = false;
  double usdt = 0;
  // "host" or "host:port"; set from the settings by set_account (empty = the settings' value).
  std::string rest_host;
  std::string stream_host;
  std::atomic<int32_t> account_generation{0};
  std::atomic<bool> save_pending{false};

  // ---- All-symbols ticker list ----
  std::vector<TickerInfo> all_tickers;  // sorted by symbol
  int64_t all_tickers_time = 0;         // steady clock, ns
  mutable std::mutex all_tickers_mutex;

  // ---- Notifications to the strategy system (set by the shell; may stay empty) ----
  std::function<void()> wake_runner;
  // Called with (strategy name, order id), never while account_mutex is held.
  std::function<void(const std::string&, int64_t)> forget_order;

  // Time bounds of network work. Every REST call ends within rest_timeout; the stream gives up a
  // read after stream_read_timeout (retried once before reconnecting).
  std::chrono::milliseconds rest_timeout{10000};
  std::chrono::milliseconds stream_connect_timeout{10000};
  std::chrono::milliseconds stream_read_timeout{15000};
  // Reconnection back-off of the stream after a connection failed or ended against our will (a
  // hand-over after the server's shutdown notice included, the old connection read on meanwhile):
  // doubling from the first delay up to the longest, with jitter; a connection that stayed up
  // `stream_stable_after` starts the schedule again. Resubscriptions reconnect at once.
  std::chrono::milliseconds stream_backoff_first{1000};
  std::chrono::milliseconds stream_backoff_longest{60000};
  std::chrono::milliseconds stream_stable_after{60000};
  // A book's snapshot that keeps failing is asked for again at growing intervals, from the
  // spacing of snapshots (a second) up to this, with jitter; a load that fills the book, or a new
  // want of the book (shown, a new chart symbol), starts again from the second.
  std::chrono::milliseconds snapshot_retry_longest{60000};
  // A symbol's filters that could not be read are asked for again after this pause, or later
  // while the exchange holds requests back.
  std::chrono::milliseconds symbol_info_retry{10000};

  // The signal engines' bridge fed with closed candles and backfills and holding the stored chart
  // history. The application attaches its one bridge at start-up, before the client thread
  // starts; without one the client keeps no stored history and feeds no engine.
  void attach_prism(PrismBridge* bridge) { prism = bridge; }

  // ---- Reads for other threads: each takes the lock of its group and copies ----
  // Lock order when a caller nests them (with_account): account_mutex, then candle_mutex, then
  // ticker_mutex or book_mutex.
  ChartMarket chart_market() const;
  std::string chart_symbol() const;
  // Replaces the chart symbol, interval and watch list together (start-up, before any history
  // is loaded); the caller resubscribes the stream (set_account or sync_history does).
  void set_chart_market(const ChartMarket& market);
  // Replaces the watch list alone (the ticker bar's hand-over); the caller decides whether the
  // stream must be rebuilt (request_resubscribe).
  void set_watchlist(const std::vector<std::string>& list);
  // The account switch: takes the watch list and moves the chart to the market's symbol and
  // interval as a symbol change does (sync_history), so that no candle, book level or price of
  // the previous symbol stays with the new one.
  void switch_chart_market(const ChartMarket& market);
  // The chart series (open times, oldest first) and the still-open candle.
  void copy_candles(std::vector<Candle>& out, Candle& live, bool& valid) const;
  // The order book of the chart symbol and its version (the last applied update id; 0 = none).
  int64_t book_version() const;
  void copy_book(std::map<double, double, std::greater<double>>& bid_levels, std::map<double, double>& ask_levels,
                 int64_t& version) const;
  // Live ticker quotes: every streamed symbol, or one (nullopt without a ticker yet).
  std::map<std::string, TickerQuote> ticker_quotes() const;
  std::optional<TickerQuote> ticker_quote(const std::string& symbol) const;
  // The ticker price of a symbol, else current_price when it is the chart symbol; 0 = none.
  double live_price(const std::string& symbol) const;
  // current_price when `symbol` is the chart symbol; 0 otherwise.
  double chart_price(const std::string& symbol) const;
  // The orders of one symbol, in list order (newest first), and all orders.
  std::vector<Order> orders_of(const std::string& symbol) const;
  std::vector<Order> order_list() const;
  AccountFunds funds() const;
  // The owning strategy's name of an order; "" when unknown or without one.
  std::string order_strategy(int64_t order_id) const;
  std::string active_account() const;
  bool is_local_simulation() const;
  // Runs `fn(const AccountView&)` under account_mutex and returns its result: for readers that
  // need several account fields consistent or would rather not copy the whole list. `fn` must
  // not call into the strategy system (the Lua engine's lock comes before account_mutex).
  template <class Fn>
  decltype(auto) with_account(Fn&& fn) const {
    std::lock_guard lock(account_mutex);
    return fn(AccountView{balances, orders, order_index, usdt, account_name, local_simulation});
  }

  // ---- For white-box tests only: seed or inspect a group's fields directly ----
  // Each holds that group's lock for the caller's scope (the account one may start unlocked,
  // for a test that probes whether the lock is free). The program uses the reads above.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> test_lock_account() const {
    return std::unique_lock(account_mutex);
  }
  [[nodiscard]] std::unique_lock<std::recursive_mutex> test_lock_account(std::defer_lock_t) const {
    return std::unique_lock(account_mutex, std::defer_lock);
  }
  [[nodiscard]] std::unique_lock<std::mutex> test_lock_candles() const { return std::unique_lock(candle_mutex); }
  [[nodiscard]] std::unique_lock<std::mutex> test_lock_tickers() const { return std::unique_lock(ticker_mutex); }
  [[nodiscard]] std::unique_lock<std::mutex> test_lock_book() const { return std::unique_lock(book_mutex); }
  [[nodiscard]] std::unique_lock<std::mutex> test_lock_all_tickers() const {
    return std::unique_lock(all_tickers_mutex);
  }

  // ---- REST transport ----
  // Waits at most rest_timeout for a pooled connection; nullptr when none came back in time.
  std::unique_ptr<RestConnection> acquire_connection();
  void release_connection(std::unique_ptr<RestConnection> connection);
  std::string sign(const std::string& query);
  HttpResponse signed_request(const std::string& verb, const std::string& path, const std::string& query);

  // ---- Market data ----
  // The exchange's clock in Unix ms, as far as the client knows it: what it judges the
  // exchange's periods and its request window by.
  int64_t exchange_now_ms() const;
  // Takes a reading of the exchange's time when one is due and waits for it, at most rest_timeout:
  // start-up's, so that its back-fill goes by the exchange's clock. Calls never wait for one: a
  // due reading is taken in the background while the one before (or the machine's clock) stands.
  void await_exchange_clock();
  // `answered` (when given) tells whether the exchange answered with a readable page: false when
  // the request was refused, rate-limited, held back by the client, timed out or unreadable.
  std::vector<Candle> fetch_klines(const std::string& symbol, const std::string& interval, int64_t start,
                                   int64_t end, bool* answered = nullptr);
  // For the signal engines' store: fetch_klines, and a symbol whose fetch got no answer is owed a
  // mend of its stored series (see queue_store_mend).
  CandleFetcher candle_fetcher();
  SymbolInfo symbol_info(const std::string& symbol);
  // The defaults' steps (1e-8 ... 1e-2) when the filters could not be read; only steps made from
  // read filters are kept.
  std::vector<double> price_steps(const std::string& symbol);
  // For the UI thread, which never waits on the network: the symbol's filters or steps once they
  // were read, else nullopt while a thread of the client's fetches them (started here unless one
  // runs or a failed fetch waits for its retry).
  std::optional<SymbolInfo> symbol_info_if_known(const std::string& symbol);
  std::optional<std::vector<double>> price_steps_if_known(const std::string& symbol);
  std::vector<TickerInfo> fetch_tickers();
  std::vector<TickerInfo> tickers();
  void load_depth_snapshot(const std::string& symbol);

  // ---- Core and stream ----
  void init();  // client thread, once, before run()
  void run();   // client thread; returns after stop()
  void stop();  // ends run() and every network wait at once (running = false, resubscribe = true)
  // Asks the stream to rebuild its list; a read in progress notices at once.
  void request_resubscribe();
  // Why the client holds back its requests or its stream (rate limit, ban, reconnect back-off);
  // "" while all is well. For the Market page.
  std::string network_notice() const;
  void set_ob_active(bool on);
  // The stream connection as the pages show it. `reason` says why the last attempt to connect
  // failed; it is cleared once a connection is open again.
  struct ConnectionState {
    bool connected = false;
    std::string host;
    std::string reason;
  };
  ConnectionState connection_state() const;
  void snapshot_prices();
  std::vector<std::string> balance_assets();
  // The combined stream's target for the current chart symbol, interval, watch list and balances.
  std::string build_stream_target();
  // Handles one text message of the combined stream (client thread).
  void handle_stream_message(std::string_view text);

  // ---- Chart history ----
  void sync_history(const std::string& symbol, const std::string& interval);
  void load_history(const std::string& symbol, const std::string& interval, int32_t generation);
  void page_history(const std::string& symbol, const std::string& interval, int32_t generation);
  bool load_older(unsigned count);
  // load_older on a thread of the client's, for the UI thread; nothing when one runs already.
  // True when started.
  bool request_older(unsigned count);
  bool loading_older() const { return older_in_flight.load(); }

  // ---- Account ----
  // Any record with title, api_key, secret and testnet (the shell's Account).
  template <class AccountRecord>
  void set_account(const AccountRecord& account) {
    set_account(AccountKeys{account.title, account.api_key, account.secret, account.testnet});
  }
  void set_account(const AccountKeys& account);
  void sync_account(int32_t generation);
  void sync_orders(int32_t generation);
  void merge_order_meta();  // account_mutex held
  void rebuild_order_index();  // account_mutex held

  // ---- Local simulation of test accounts and the account files ----
  // Orders are simulated on test accounts only. Every change is written to the account's file
  // before an operation reports success; when the file can't be written the change is undone
  // and the operation fails. A refusal's reason goes to `reason` when given.
  bool place_local_market_order(const std::string& symbol, const std::string& side, double amount, double price,
                                const std::string& strategy_name, uint64_t strategy_id, double base, double level,
                                int64_t parent_order_id, std::string* reason = nullptr);
  bool place_local_limit_order(const std::string& symbol, const std::string& side, double amount, double price,
                               const std::string& strategy_name, uint64_t strategy_id, double base, double level,
                               int64_t parent_order_id, std::string* reason = nullptr);
  // Fills the active limit orders of `symbol` that `last_price` reached; true when any filled.
  bool fill_limit_orders(const std::string& symbol, float last_price);
  bool cancel_local_order(int64_t order_id);
  // Removes the finished orders; active limit orders stay (their reservations remain cancellable).
  bool clear_local_orders();
  // Cancels the active orders, then sets USDT and every asset to 1000 free.
  bool reset_local_balances();
  bool mark_order_handled(int64_t order_id, const std::string& strategy_name);
  bool assign_strategy_ids(const std::vector<std::pair<std::string, uint64_t>>& ids);
  bool rename_strategy_by_id(uint64_t strategy_id, const std::string& new_name);
  bool rename_strategy(const std::string& old_name, const std::string& new_name);
  void load_local_state();
  bool save_local_state();
  // Why the test account's file could not be read (it was kept aside); empty when it was fine.
  std::string local_state_error;   // account_mutex
  std::string kept_meta_path;      // account_mutex: an unreadable "_meta.bin" that could not be moved aside
  // Positions in `orders` of the active orders, rebuilt with order_index.
  std::vector<size_t> active_positions;  // account_mutex

  // ---- Counters for tests and measurements ----
  std::atomic<uint64_t> stream_connections{0};  // websocket handshakes completed
  std::atomic<uint64_t> stream_messages{0};     // messages read
  std::atomic<uint64_t> depth_applied{0};       // depth diffs applied to the book
  std::atomic<uint64_t> depth_reloads{0};       // snapshots reloaded after a sequence gap
  std::atomic<uint64_t> clock_readings{0};      // readings of the exchange's time ended (taken or not)
  // This many of the next short-lived threads fail to start, as when the system has none left
  // (tests of that failure).
  std::atomic<int> failing_thread_starts{0};
  // Called on a pool worker after a diff was applied, with its event time ("E", Unix ms; 0 when
  // absent) and the steady-clock time (ns) its message was read. Measurements only; empty by default.
  std::function<void(int64_t, int64_t)> on_depth_applied;

 private:
  struct DepthQueue;
  struct CatchUpQueue;

  // A public GET on a leased connection; false when the request was not answered (or no
  // connection could be leased).
  bool public_get(ConnectionLease& connection, const std::string& target, HttpResponse& out);
  // Starts a reading of the exchange's time on a thread of its own when one is due (never taken,
  // grown old), or `again` (a signed request refused for its timestamp: one sent after the
  // refusal). Never waits. Returns the number of the reading that answers the need: the one
  // under way, the one started, or the last one ended when none is due.
  uint64_t refresh_exchange_clock(bool again = false);
  // Waits until reading number `reading` has ended (true), `deadline` passed or stop().
  bool wait_exchange_clock(uint64_t reading, std::chrono::steady_clock::time_point deadline);
  // The readings' thread body: one reading, and one more while `clock_read_again` was asked.
  void run_clock_readings();
  // One request for the exchange's time into exchange_clock (taken, or failed).
  void read_exchange_clock();
  // symbol_info's lookup and request; true when the filters were read (they are then cached).
  bool read_symbol_info(const std::string& symbol, SymbolInfo& info);
  // Starts read_symbol_info on a thread unless the symbol's last try is too recent.
  void fetch_symbol_info_async(const std::string& symbol);
  std::string rest_endpoint();
  std::string stream_endpoint();
  void notify_runner();
  void forget_orders(const std::vector<std::pair<std::string, int64_t>>& pairs);

  // Stream handlers. `text` is followed by kStreamMessagePadding readable bytes.
  void handle_padded_message(std::string_view text);
  void on_kline_1m(const StreamKline& k);
  void on_chart_kline(const StreamKline& k);
  void on_ticker(const StreamTicker& t);
  void on_depth(StreamDepth& d);
  void drain_depth();
  // Asks for the book's snapshot (spaced from the one before) unless one is under way;
  // `after_gap` when the book lost its sequence rather than never had one.
  void request_depth_reload(const std::string& symbol, bool after_gap);
  // load_depth_snapshot on a new thread (on the pool when none can be started) after `delay`;
  // takes over the caller's count in snapshots_in_flight.
  void spawn_snapshot(const std::string& symbol, std::chrono::milliseconds delay);
  // The book of `symbol` is wanted (start-up, the book shown, a new chart symbol): its snapshot
  // is asked for now when the symbol's depth stream is open, else when it opens.
  void want_depth_snapshot(const std::string& symbol);
  // The stream's connection carrying `symbol`'s depth stream is open ("" = none is).
  void note_depth_stream(const std::string& symbol);
  // After a snapshot load has ended: asks for the book still wanted, or the shown book out of
  // sequence, if its stream is open.
  void take_up_wanted_snapshot();
  // The book is shown for chart symbol `symbol` and holds no snapshot in sequence: none yet, or
  // a gap in its diffs (candle_mutex and book_mutex held).
  bool shown_book_out_of_sequence(const std::string& symbol) const;
  // Whether a load of `symbol`'s book that waited to be sent is still wanted: the chart shows the
  // symbol, its depth stream is open, and the book is shown or its want stands.
  bool snapshot_still_wanted(const std::string& symbol);
  void backfill_async(std::vector<std::string> symbols);
  // The delay after `failures` failures in a row: doubling from `first` up to `longest`, with
  // jitter (the stream's reconnects, a book's snapshot that keeps failing).
  std::chrono::milliseconds backoff_delay(int failures, std::chrono::milliseconds first,
                                          std::chrono::milliseconds longest);
  // Waits (stop() ends it at once), showing `why` in network_notice meanwhile.
  void pause(std::chrono::milliseconds length, const std::string& why);
  // Stream thread: the closed minutes of the streamed symbols that a connection missed since the
  // newest one handed on, up to the minute under way, are fetched and handed on by a catch-up.
  void fill_minute_gaps(const std::string& target);
  // Stream thread, never waiting on the exchange: the closed minutes of `symbol` that opened
  // after `after` and before `before` (open times) are fetched and handed on off the stream's
  // thread, one catch-up of a symbol after another. The symbol's live minutes are held from now
  // until its catch-up has handed them on, so that they go after the fetched ones.
  void queue_minute_catch_up(const std::string& symbol, int64_t after, int64_t before);
  // Stream thread, at a closed minute of `symbol`: when a fetch for its stored series got no
  // answer since its last mend, the symbol is back-filled again (off the stream's thread), which
  // asks for the periods its store lacks. At most one is queued at a time: one try a minute.
  void queue_store_mend(const std::string& symbol);
  // A catch-up's thread: runs the symbol's queued catch-ups and mends in order.
  void run_catch_ups(const std::string& symbol);
  // A symbol that missed more than one request returns is back-filled first, as at start-up.
  void catch_up_minutes(const std::string& symbol, int64_t after, int64_t before);
  // The closed minutes of one symbol after `after` and before `before`, page by page; a request
  // that got no answer owes the symbol a mend.
  void hand_on_missed_minutes(const std::string& symbol, int64_t after, int64_t before);
  // A fetch for the symbol's stored series got no answer.
  void owe_store_mend(const std::string& symbol);
  // The open time of the newest minute the store holds of the symbol; 0 when none.
  int64_t newest_stored_minute(const std::string& symbol);
  // After a back-fill of these symbols (start-up's, before the first connection): the newest
  // minute handed on of each is at least the newest one the store holds.
  void take_up_stored_minutes(const std::vector<std::string>& symbols);
  // Back-fills the symbols into the signal engines' bridge, one thread per symbol, all joined.
  void backfill_together(const std::vector<std::string>& symbols);
  void apply_live_candle_rule(int64_t period_ms, int64_t now_ms);  // candle_mutex held
  // The store's newest candles of the chart series, as open times; empty when it has none. Never
  // called under candle_mutex: the store may still be loading from disk.
  std::vector<Candle> stored_history(const std::string& symbol, const std::string& interval);
  // True while a history request may write the chart's list: no newer request was made and the
  // chart still shows the market it loads (candle_mutex held).
  bool owns_chart(const std::string& symbol, const std::string& interval, int32_t generation) const;
  void merge_page_candle(const Candle& candle);                                  // candle_mutex held
  // Puts another list in place of `candles` (a new market's empty one, a store seed), with no
  // live candle yet; candle_mutex held.
  void replace_candle_list(std::vector<Candle> list);
  // Which list `candles` is: changes whenever the list is replaced, not when candles join it at
  // either end. A page of older candles joins only the list it was fetched for (candle_mutex).
  uint64_t candle_list_id = 0;

  // Hooks into the signal engines' bridge (no-ops without one).
  void prism_push_candle(const std::string& symbol, const Candle& candle);
  void prism_backfill(const std::string& symbol);
  void prism_start_io();
  // The bridge judges which periods have ended by the exchange's clock.
  void prism_use_exchange_clock();
  std::vector<Candle> prism_stored_candles(const std::string& symbol, int minutes, size_t count);
  void prism_merge(const std::string& symbol, int minutes, const std::vector<Candle>& candles);

  PrismBridge* prism = nullptr;

  // The exchange's clock. Shared: the bridge's clock reads it and may outlive the client.
  std::shared_ptr<ExchangeClock> exchange_clock;
  // The readings of the exchange's time, one at a time on a thread of their own.
  std::mutex clock_reading_mutex;  // guards the fields below
  std::condition_variable clock_reading_ended;
  bool clock_reading_under_way = false;
  bool clock_read_again = false;     // one more reading after the one under way
  uint64_t clock_readings_started = 0;
  uint64_t clock_readings_ended = 0;

  // The catch-ups of minutes the stream missed and the mends of stored series.
  std::unique_ptr<CatchUpQueue> catch_ups;

  // Wakes the client's network waits when stop() or a resubscription wants them to look again.
  std::unique_ptr<WaitInterrupt> wake_waits;

  // The exchange's limits, per host.
  RequestBudget rest_budget{"the REST host"};
  RequestBudget stream_budget{"the stream host"};
  mutable std::mutex backoff_mutex;
  std::string backoff_notice;  // backoff_mutex
  void note_connection(bool connected, const std::string& host, const std::string& reason);
  mutable std::mutex connection_mutex;
  ConnectionState connection;  // connection_mutex

  std::deque<std::unique_ptr<RestConnection>> rest_pool;
  std::mutex pool_mutex;
  std::condition_variable pool_cond;
  std::mutex signed_mutex;
  std::unique_ptr<RestConnection> signed_connection;

  std::unique_ptr<DepthQueue> depth_queue;
  std::atomic<int> snapshots_in_flight{0};
  std::atomic<bool> older_in_flight{false};  // request_older's thread runs
  // Per symbol, when its filters may be fetched again (symbol_info_mutex).
  std::map<std::string, std::chrono::steady_clock::time_point> symbol_info_next_try;
  std::atomic<int64_t> depth_reload_last_ms{0};  // steady ms at which the last snapshot load ended
  std::atomic<int> depth_failed_loads{0};  // snapshot loads in a row that got no readable book
  // Counts the wants of a book (want_depth_snapshot): a load waiting to be sent gives way to a
  // want that came meanwhile.
  std::atomic<uint64_t> depth_wants{0};

  // Short-lived threads (syncs, history, snapshots, backfills); the destructor waits for them.
  // False when the thread could not be started, or the destructor has begun: the work is dropped.
  bool spawn(std::function<void()> work);
  std::mutex spawned_mutex;
  std::condition_variable spawned_cond;
  int spawned_running = 0;     // spawned_mutex
  bool spawn_refused = false;  // spawned_mutex: set by the destructor before it waits

  // Client thread: the reader of stream messages and a padded copy for messages handed in from
  // elsewhere (handle_stream_message).
  std::unique_ptr<StreamMessageReader> stream_reader;
  std::string padded_message;

  // Client thread: the newest closed minute (open time) streamed per symbol, and whether the
  // server announced its shutdown.
  std::map<std::string, int64_t> last_closed_minute;
  bool server_going_down = false;

  // The stream list of the open connection and the watch list it carried.
  std::string stream_target;
  std::set<std::string> streamed_watchlist;

  // The last simulated order id handed out: ids stay unique within one millisecond.
  int64_t last_local_order_id = 0;  // account_mutex
  int64_t next_local_order_id(int64_t now_ms);
  // A new simulated order at the front of `orders` (newest first), with a fresh id and time.
  Order& insert_local_order(const std::string& symbol, const std::string& side, double amount, double price,
                            const std::string& strategy_name, uint64_t strategy_id, double base, double level,
                            int64_t parent_order_id);
  bool commit_or_undo(double old_usdt, std::vector<Balance> old_balances, std::vector<Order> old_orders,
                      std::string* reason);

  std::unique_ptr<Core::ThreadPool> pool;  // last: stopped and joined first
};

// Candle cache files: raw 48-byte records, oldest first.
void write_candle_cache(const std::string& path, const std::vector<Candle>& candles);
void read_candle_cache(const std::string& path, std::vector<Candle>& candles);

// Writes the account's new test file with the default simulated state (never replaces one).
void create_local_account_file(const std::string& title);
