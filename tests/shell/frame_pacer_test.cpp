// Frame pacing on a fake clock: a loop draws frames of a given length on a display that holds each
// swap to its next refresh (vsync) or returns at once, with input and new data at given times, and
// waits as the pacer says (asleep until `earliest`, then woken by the first event before `latest`).
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "shell/frame_pacer.h"
#include "shell/redraw.h"

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

struct Event {
  enum Kind { input, data } kind;
  double at;
};

// `count` events of one kind, `every` seconds apart from `from`.
std::vector<Event> series(Event::Kind kind, double from, double every, int count) {
  std::vector<Event> events;
  for (int i = 0; i < count; ++i) events.push_back({kind, from + i * every});
  return events;
}

struct Display {
  double refresh_hz;  // what the pacer is told
  bool vsync;
  double swaps_hz = 0;  // the rate vsync holds the swaps to, when not the told one

  double refresh() const { return 1.0 / (swaps_hz > 0 ? swaps_hz : refresh_hz > 0 ? refresh_hz : 60); }
};

struct Frames {
  std::vector<double> starts;  // when each frame began
  int waits_on_vsync = 0;      // swaps that vsync held and after which the pacer still asked for a sleep
  bool paced_swaps = false;    // the pacer judged at the end that vsync does not hold the swaps
};

// The window going to another monitor at `at`, which the loop then tells the pacer.
struct Move {
  double at = kNever;
  Display to{60, true};
};

// `animation` > 0: something drawn gets a new picture at every multiple of it.
Frames simulate(Display display, double frame_seconds, const std::vector<Event>& events, double until,
                double animation = 0, Move move = {}) {
  FramePacer pacer(display.refresh_hz);
  auto any_in = [&](Event::Kind kind, double after, double upto) {
    for (const Event& e : events)
      if (e.kind == kind && e.at > after && e.at <= upto) return true;
    return false;
  };
  Frames run;
  double now = 0.0123;  // not on a refresh
  double polled = -1;   // input up to here was seen by a frame
  while (now < until) {
    pacer.frame_began(now);
    run.starts.push_back(now);
    if (now >= move.at) {
      display = move.to;
      move.at = kNever;
      pacer.set_refresh_rate(display.refresh_hz);
    }
    const bool input = any_in(Event::input, polled, now);
    polled = now;
    double end = now + frame_seconds;
    if (display.vsync) end = std::ceil(end / display.refresh() - 1e-9) * display.refresh();
    FrameActivity activity;
    activity.input = input;
    activity.new_data = any_in(Event::data, now, end);
    if (animation > 0) {
      const double phase = std::fmod(now, animation);  // a frame on a picture's time may come out just short of it
      activity.changes_in = phase > animation - 1e-9 ? animation : animation - phase;
    }
    const NextFrame next = pacer.frame_ended(end, activity);
    if (display.vsync && next.earliest > end) ++run.waits_on_vsync;
    double begin = std::max(end, next.earliest);
    if (next.latest > begin) {  // what came while the frame was drawn wakes the wait at once
      double woken = next.latest;
      for (const Event& e : events)
        if (e.at > now && e.at < woken) woken = e.at;
      begin = std::max(begin, woken);
    }
    now = begin;
  }
  run.paced_swaps = pacer.paces_swaps();
  return run;
}

// The spans between frame starts that begin in [from, to).
std::vector<double> intervals(const Frames& run, double from, double to) {
  std::vector<double> out;
  for (size_t i = 0; i + 1 < run.starts.size(); ++i)
    if (run.starts[i] >= from && run.starts[i] < to) out.push_back(run.starts[i + 1] - run.starts[i]);
  return out;
}

// The interval of `seen` farthest from `expected` (`expected` itself when there is none).
double worst(const std::vector<double>& seen, double expected) {
  double far = expected;
  for (double interval : seen)
    if (std::fabs(interval - expected) > std::fabs(far - expected)) far = interval;
  return far;
}

// The first frame that begins at `at` or later.
double first_frame_from(const Frames& run, double at) {
  for (double start : run.starts)
    if (start >= at - 1e-9) return start;
  return kNever;
}

struct Span {
  double from, to;
  double interval;  // expected time between frame starts in [from, to)
};

struct Case {
  const char* name;
  Display display;
  double frame_seconds;
  std::vector<Event> events;
  std::vector<Span> spans;
  double woken_at = kNever;  // a frame begins at once (within a refresh) after this time
};

constexpr double k60 = 1.0 / 60;
const Display kNoVsync{60, false};
const Display kVsync{60, true};
// A user who moves the mouse all the time (events every 5 ms) until 3 s.
const std::vector<Event> kBusyUser = series(Event::input, 0, 0.005, 600);

TEST(FramePacer, HoldsFramesToTheRefreshAndDrawsSlowlyWhileNothingChanges) {
  const std::vector<Case> cases = {
      // Full rate while the user acts; without vsync the pacer keeps the refresh period by deadline.
      {"no vsync, 1 ms frames", kNoVsync, 0.001, kBusyUser, {{0.5, 2.5, k60}}},
      {"no vsync, 12 ms frames (a loaded machine)", kNoVsync, 0.012, kBusyUser, {{0.5, 2.5, k60}}},
      {"no vsync, 20 ms frames: every second refresh", kNoVsync, 0.020, kBusyUser, {{0.5, 2.5, 2 * k60}}},
      {"no vsync, 50 ms frames: no wait", kNoVsync, 0.050, kBusyUser, {{0.5, 2.5, 0.05}}},
      {"no vsync at 144 Hz", {144, false}, 0.002, kBusyUser, {{0.5, 2.5, 1.0 / 144}}},
      {"unknown refresh rate counts as 60", {0, false}, 0.002, kBusyUser, {{0.5, 2.5, k60}}},
      {"vsync, 3 ms frames", kVsync, 0.003, kBusyUser, {{0.5, 2.5, k60}}},
      {"vsync, 20 ms frames", kVsync, 0.020, kBusyUser, {{0.5, 2.5, 2 * k60}}},
      // Vsync at another rate than the told one (the window on another monitor, a rate reported
      // wrong): the swaps keep their own rate, with no wait after the one look at the start.
      {"vsync at 75 Hz, told 60", {60, true, 75}, 0.003, kBusyUser, {{0.5, 2.5, 1.0 / 75}}},
      {"vsync at 120 Hz, told 60", {60, true, 120}, 0.003, kBusyUser, {{0.5, 2.5, 1.0 / 120}}},
      {"vsync at 144 Hz, told 60", {60, true, 144}, 0.003, kBusyUser, {{0.5, 2.5, 1.0 / 144}}},
      {"vsync at 60 Hz, told 144", {144, true, 60}, 0.003, kBusyUser, {{0.5, 2.5, k60}}},
      {"vsync at 144 Hz, told 60, 10 ms frames: every second refresh", {60, true, 144}, 0.010, kBusyUser,
       {{0.5, 2.5, 2.0 / 144}}},
      // Nobody acts and nothing changes: ten frames a second, once start-up's second is over.
      {"idle, no vsync", kNoVsync, 0.002, {}, {{0.2, 0.9, k60}, {1.2, 5, 0.1}}},
      {"idle, vsync", kVsync, 0.002, {}, {{0.2, 0.9, k60}, {1.2, 5, 0.1}}},
      {"idle, no vsync, slow frames", kNoVsync, 0.030, {}, {{1.2, 5, 0.1}}},
      // Input wakes the idle loop at once; the full rate then holds for a second after the last input.
      {"a click while idle, no vsync", kNoVsync, 0.002, {{Event::input, 2.5432}},
       {{1.2, 2.4, 0.1}, {2.56, 3.5, k60}, {3.6, 5, 0.1}}, 2.5432},
      {"a click while idle, vsync", kVsync, 0.002, {{Event::input, 2.5432}},
       {{1.2, 2.4, 0.1}, {2.56, 3.5, k60}, {3.6, 5, 0.1}}, 2.5432},
      // New data from another thread is drawn at once, at most once a refresh; then idle again.
      {"one change while idle", kNoVsync, 0.002, {{Event::data, 2.5432}}, {{1.2, 2.4, 0.1}, {2.56, 5, 0.1}},
       2.5432},
      {"a stream changing every 50 ms", kNoVsync, 0.002, series(Event::data, 2, 0.05, 40),
       {{1.2, 1.85, 0.1}, {2.04, 3.9, 0.05}, {4.1, 5, 0.1}}, 2.0},
      {"a flood of changes, no vsync", kNoVsync, 0.002, series(Event::data, 2, 0.001, 2000),
       {{2.1, 3.9, k60}, {4.1, 5, 0.1}}},
      {"a flood of changes, vsync", kVsync, 0.002, series(Event::data, 2, 0.001, 2000),
       {{2.1, 3.9, k60}, {4.1, 5, 0.1}}},
  };
  for (const Case& c : cases) {
    const Frames run = simulate(c.display, c.frame_seconds, c.events, 5.5);
    for (const Span& span : c.spans) {
      const std::vector<double> seen = intervals(run, span.from, span.to);
      ASSERT_FALSE(seen.empty()) << c.name;
      EXPECT_NEAR(worst(seen, span.interval), span.interval, 1e-6)
          << c.name << ": frames from " << span.from << " s to " << span.to << " s";
    }
    if (c.woken_at < kNever) {
      EXPECT_LE(first_frame_from(run, c.woken_at) - c.woken_at, 1.0 / c.display.refresh_hz + 1e-9) << c.name;
    }
    // Where vsync holds the swaps, the pacer never adds a wait of its own; at another rate than
    // the told one, only the look that finds the swaps' own beat.
    if (c.display.vsync) {
      EXPECT_FALSE(run.paced_swaps) << c.name;
      EXPECT_LE(run.waits_on_vsync, c.display.swaps_hz > 0 ? 1 : 0) << c.name;
    }
  }
}

TEST(FramePacer, TakesTheRateOfTheMonitorTheWindowMovesTo) {
  struct MoveCase {
    const char* name;
    Display from, to;
    double frame_seconds;
  } cases[] = {
      {"vsync, 60 Hz to 144 Hz", kVsync, {144, true}, 0.003},
      {"vsync, 144 Hz to 60 Hz", {144, true}, kVsync, 0.003},
      {"no vsync, 60 Hz to 144 Hz", kNoVsync, {144, false}, 0.002},
      {"no vsync, 144 Hz to 60 Hz", {144, false}, kNoVsync, 0.002},
  };
  for (const MoveCase& c : cases) {
    const Frames run = simulate(c.from, c.frame_seconds, kBusyUser, 3, 0, {1.5, c.to});
    const double before = 1.0 / c.from.refresh_hz, after = 1.0 / c.to.refresh_hz;
    EXPECT_NEAR(worst(intervals(run, 0.5, 1.45), before), before, 1e-6) << c.name;
    EXPECT_NEAR(worst(intervals(run, 1.55, 2.9), after), after, 1e-6) << c.name;
    if (c.from.vsync) {
      EXPECT_EQ(run.waits_on_vsync, 0) << c.name;  // told each rate, it has nothing to look for
    }
  }
}

TEST(FramePacer, AnAnimationIsDrawnWhenItsNextPictureIsDue) {
  // A spinner with a new picture every 40 ms on an otherwise idle window: a frame at each picture,
  // not at the idle rate; one slower than the idle rate does not slow the idle frames down.
  for (const Display& display : {kNoVsync, kVsync}) {
    const Frames fast = simulate(display, 0.002, {}, 4, 0.04);
    int off_the_picture = 0;
    for (double start : fast.starts) off_the_picture += start > 1.2 && std::fabs(std::remainder(start, 0.04)) > 1e-6;
    EXPECT_EQ(off_the_picture, 0) << "vsync " << display.vsync;
    EXPECT_NEAR(worst(intervals(fast, 1.2, 3.5), 0.04), 0.04, 1e-6) << "vsync " << display.vsync;

    const Frames slow = simulate(display, 0.002, {}, 4, 0.5);
    const std::vector<double> idle = intervals(slow, 1.2, 3.5);
    EXPECT_LE(*std::max_element(idle.begin(), idle.end()), 0.1 + 1e-6) << "vsync " << display.vsync;
  }
}

// The loop's side of new data: a request from another thread makes the wake-up descriptor readable
// at once (the idle loop waits on it), stays pending until the next frame takes it, and many
// requests in between are one.
TEST(RedrawRequest, WakesTheWaitingLoopAtOnceUntilAFrameTakesIt) {
  ASSERT_GE(redraw_wake_fd(), 0);
  auto readable = [](int timeout_ms) {
    pollfd watched{redraw_wake_fd(), POLLIN, 0};
    return poll(&watched, 1, timeout_ms) == 1;
  };
  take_redraw_request();
  EXPECT_FALSE(redraw_requested());
  EXPECT_FALSE(readable(0));

  std::thread data([] {
    for (int i = 0; i < 100; ++i) request_redraw();
  });
  EXPECT_TRUE(readable(10'000));  // returns as soon as the first request is made
  data.join();
  EXPECT_TRUE(redraw_requested());

  take_redraw_request();
  EXPECT_FALSE(redraw_requested());
  EXPECT_FALSE(readable(0));
  request_redraw();
  EXPECT_TRUE(readable(0));
  take_redraw_request();

  // An animation's next picture: the soonest asked for in a frame, then nothing until asked again.
  EXPECT_EQ(take_redraw_within(), kNever);
  redraw_within(0.3);
  redraw_within(0.04);
  redraw_within(0.1);
  EXPECT_DOUBLE_EQ(take_redraw_within(), 0.04);
  EXPECT_EQ(take_redraw_within(), kNever);
}

}  // namespace
