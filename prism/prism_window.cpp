/*
 * Collects the SIGNALS window's two logs. add_signal runs on engine threads through the
 * subscription that init makes, take_barman_events runs on the UI thread, and copy_rows hands a
 * frame shared pointers to the entries. Each entry is built before mutex_ is taken and appended
 * under it, and every change bumps generation_ so copy_rows can skip logs that have not changed.
 */
#include "prism/prism_window.h"

#include <ctime>

#include "market/base_asset.h"
#include "prism/barman.h"
#include "prism/engine.h"
#include "shell/format.h"
#include "shell/redraw.h"

PrismWindow::PrismWindow() : clock_([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

PrismWindow::~PrismWindow() { release_subscription(); }

void PrismWindow::init(Prism::Engine* engine, BarmanEngine* barman) {
  // Releasing first means a second init never leaves an older subscription feeding this window,
  // even when the new engine is null.
  release_subscription();
  barman_ = barman;
  if (!engine) return;
  // The callback captures this, so the subscription must end before the window is destroyed; the
  // destructor releases it.
  subscription_ = engine->subscribe(Prism::SignalFilter{}, [this](const Prism::PrismSignal& s) { add_signal(s); });
}

void PrismWindow::release_subscription() { subscription_.release(); }

void PrismWindow::set_clock(std::function<int64_t()> now_seconds) { clock_ = std::move(now_seconds); }

int64_t PrismWindow::now() const { return clock_(); }

void PrismWindow::add_signal(const Prism::PrismSignal& signal) {
  if (signal.direction == 0) return;
  // The copy is made before the lock: the lock covers only the repeat test and the append.
  auto entry = std::make_shared<PrismLogEntry>();
  entry->signal = signal;
  entry->base = base_asset(signal.symbol);
  std::lock_guard lock(mutex_);
  const int64_t at = now();
  // Only failures are checked against the whole log (up to 200 entries); a passed signal is always
  // logged.
  if (!signal.passed)
    for (const auto& earlier : prism_log_)
      if (repeats_failure(*earlier, signal, at)) return;
  entry->logged_at = at;
  prism_log_.push_back(std::move(entry));
  // One append can go over the cap by at most one entry, so a single pop keeps the log at 200.
  if (prism_log_.size() > kPrismLogCap) prism_log_.pop_front();
  ++generation_;
  request_redraw();  // published on an engine thread
}

void PrismWindow::take_barman_events() {
  if (!barman_) return;
  const std::vector<BarmanEvent> events = barman_->take_events();
  if (!events.empty()) add_barman_events(events);
}

void PrismWindow::add_barman_events(const std::vector<BarmanEvent>& events) {
  std::vector<std::shared_ptr<const BarmanLogEntry>> entries;
  entries.reserve(events.size());
  // One timestamp, read outside the lock, serves the whole batch.
  const int64_t at = now();
  for (const BarmanEvent& e : events) {
    auto entry = std::make_shared<BarmanLogEntry>();
    entry->event = e;
    entry->logged_at = at;
    entry->base = base_asset(e.symbol);
    entries.push_back(std::move(entry));
  }
  std::lock_guard lock(mutex_);
  for (auto& entry : entries) barman_log_.push_back(std::move(entry));
  while (barman_log_.size() > kBarmanLogCap) barman_log_.pop_front();
  ++generation_;
}

void PrismWindow::copy_rows(SignalsRows& rows) const {
  std::lock_guard lock(mutex_);
  // Generation 0 never skips, so a first copy always runs, even before anything is logged.
  if (rows.generation == generation_ && generation_ != 0) return;
  rows.generation = generation_;
  rows.prism.assign(prism_log_.begin(), prism_log_.end());
  rows.barman.assign(barman_log_.begin(), barman_log_.end());
  rows.prism_log_empty = prism_log_.empty();
  rows.barman_log_empty = barman_log_.empty();
}

size_t PrismWindow::prism_count() const {
  std::lock_guard lock(mutex_);
  return prism_log_.size();
}

size_t PrismWindow::barman_count() const {
  std::lock_guard lock(mutex_);
  return barman_log_.size();
}
