#pragma once
// The SIGNALS window of the Prism page: a log of the PRISM signals the engine publishes with a
// direction (a failure that repeats one logged in the last ten minutes is left out) and a log of
// BARMAN's events, shown one at a time, newest first, filtered.
//
// Engine workers log signals (add_signal) while the UI thread draws: the logs are guarded by one
// mutex, and a frame copies the rows it needs under it and draws from the copy, so a worker never
// waits for a frame's drawing.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "prism/results_hub.h"
#include "prism/signal_lines.h"

namespace Prism {
class Engine;
}
class BarmanEngine;
struct AppState;

inline constexpr size_t kPrismLogCap = 200;
inline constexpr size_t kBarmanLogCap = 500;

// The rows of one frame, copied from the logs.
struct SignalsRows {
  uint64_t generation = 0;  // of the logs when copied
  bool prism_log_empty = true;
  bool barman_log_empty = true;
  std::vector<std::shared_ptr<const PrismLogEntry>> prism;    // every entry, oldest first
  std::vector<std::shared_ptr<const BarmanLogEntry>> barman;  // every entry, oldest first
};

class PrismWindow {
 public:
  PrismWindow();
  ~PrismWindow();  // releases the subscription
  PrismWindow(const PrismWindow&) = delete;
  PrismWindow& operator=(const PrismWindow&) = delete;

  // Start-up: subscribes add_signal to every signal the engine publishes (a previous
  // subscription is released first); without an engine nothing is subscribed. BARMAN's events
  // are taken from `barman` while the window is drawn (none without it).
  void init(Prism::Engine* engine, BarmanEngine* barman);
  // Ends the subscription; call before the engine goes away. No call of add_signal runs once
  // this returns.
  void release_subscription();
  bool subscribed() const { return subscription_.active(); }

  // Engine workers: logs one signal (see the class comment).
  void add_signal(const Prism::PrismSignal& signal);
  // UI thread, at the start of a frame: moves BARMAN's new events into the log.
  void take_barman_events();
  // Appends events as take_barman_events does (tests and benchmarks feed it directly).
  void add_barman_events(const std::vector<BarmanEvent>& events);

  // Copies the logs when they changed since `rows` was taken (a copy of shared rows: cheap).
  void copy_rows(SignalsRows& rows) const;
  size_t prism_count() const;
  size_t barman_count() const;

  // The whole window (drawing code, defined with the windows): BARMAN's events, then the frame.
  void render(AppState& state);

  // Unix seconds for logged_at; tests set their own clock.
  void set_clock(std::function<int64_t()> now_seconds);

  uint32_t loading_texture = 0;  // "loading.png" strip; 0 = none
  int32_t loading_width = 0;
  int32_t loading_height = 0;

 private:
  int64_t now() const;

  mutable std::mutex mutex_;  // guards the logs and generation_
  std::deque<std::shared_ptr<const PrismLogEntry>> prism_log_;   // oldest first
  std::deque<std::shared_ptr<const BarmanLogEntry>> barman_log_;
  uint64_t generation_ = 0;  // bumped by every change of a log
  SubscriptionHandle subscription_;
  BarmanEngine* barman_ = nullptr;
  std::function<int64_t()> clock_;
  SignalsRows rows_;  // UI thread: the copy the last frame drew from
};
