#include "tools/exchange-sim/sim_price_path.h"

#include <algorithm>
#include <cmath>

#include "tools/exchange-sim/sim_random.h"

namespace {

constexpr int64_t kMinuteMs = 60'000;
constexpr size_t kMaxSummaries = 200'000;  // about 23 years of hours for one symbol

// Smooth random curves of the hourly anchors: knot spacing in hours and amplitude in log price.
// The first two swing with the volatility regime.
struct Octave {
  int64_t hours;
  double amplitude;
};
constexpr Octave kOctaves[] = {{1, 0.0025}, {4, 0.005}, {16, 0.010}, {64, 0.022}, {256, 0.045}, {1024, 0.09}};
constexpr int kRegimeOctaves = 2;

constexpr double kMinuteVolatility = 0.0006;  // standard deviation of a calm minute's log move
constexpr int64_t kRegimeKnotHours = 6;
constexpr double kRegimeSwing = 0.45;        // log of the regime multiplier, at most
constexpr uint64_t kBurstPercent = 35;       // days with a burst of one to three hours

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A smooth random curve through values in [-1, 1] at every multiple of `period` (Catmull-Rom).
double smooth_noise(uint64_t key, int64_t t, int64_t period) {
  int64_t k = floor_div(t, period);
  double f = static_cast<double>(t - k * period) / static_cast<double>(period);
  auto knot = [&](int64_t i) { return 2 * sim_unit(key ^ sim_mix(static_cast<uint64_t>(i))) - 1; };
  double a = knot(k - 1), b = knot(k), c = knot(k + 1), d = knot(k + 2);
  double v = 0.5 * (2 * b + (c - a) * f + (2 * a - 5 * b + 4 * c - d) * f * f + (3 * b - a - 3 * c + d) * f * f * f);
  return std::clamp(v, -1.5, 1.5);
}

// A turning point of the price inside a minute: the price moves from one to the next in a line,
// with a small wiggle that vanishes at each of them.
struct Knot {
  int64_t t;
  double price;
};

}  // namespace

SimPricePath::SimPricePath(uint64_t s, double base_price, double tick_size, double step_size)
    : seed(s), log_base(std::log(base_price)), tick(tick_size), step(step_size) {
  volume_scale = 5 * (1 + 20 * sim_unit(seed ^ 0x5eedull)) * std::max(1.0, 100 / base_price);
}

double SimPricePath::regime(int64_t hour) const {
  double r = std::exp(kRegimeSwing * smooth_noise(seed ^ 0x7e61ull, hour, kRegimeKnotHours));
  uint64_t day = sim_mix(seed ^ 0xb0b5ull ^ sim_mix(static_cast<uint64_t>(floor_div(hour, 24))));
  if (day % 100 < kBurstPercent) {
    int64_t start = floor_div(hour, 24) * 24 + static_cast<int64_t>((day >> 8) % 24);
    int64_t length = 1 + static_cast<int64_t>((day >> 16) % 3);
    if (hour >= start && hour < start + length) r *= 2.0 + static_cast<double>((day >> 24) % 100) / 66.0;
  }
  return r;
}

double SimPricePath::anchor(int64_t hour) const {
  double calm = 0, swings = 0;
  for (size_t i = 0; i < std::size(kOctaves); ++i) {
    double v = kOctaves[i].amplitude * smooth_noise(seed ^ sim_mix(0xa11ull + i), hour, kOctaves[i].hours);
    (static_cast<int>(i) < kRegimeOctaves ? swings : calm) += v;
  }
  return log_base + calm + regime(hour) * swings;
}

double SimPricePath::round_price(double log_price) const {
  return std::max(std::round(std::exp(log_price) / tick) * tick, tick);
}

SimPricePath::HourMinutes SimPricePath::hour_minutes(int64_t hour) const {
  // A random walk over the hour's 60 minutes, pinned to the anchors at both ends.
  double from = anchor(hour), to = anchor(hour + 1);
  double swing = regime(hour);
  double sigma = kMinuteVolatility * swing;
  std::array<double, 61> walk{};
  int64_t first = hour * 60;
  for (int j = 0; j < 60; ++j)
    walk[j + 1] = walk[j] + sigma * sim_normal(seed ^ sim_mix(static_cast<uint64_t>(first + j)));
  std::array<double, 61> log_close{};
  for (int j = 0; j <= 60; ++j) {
    double share = j / 60.0;
    log_close[j] = from + share * (to - from) + walk[j] - share * walk[60];
  }
  log_close[60] = to;  // exactly the next hour's first open

  HourMinutes out;
  double open = round_price(log_close[0]);
  for (int j = 0; j < 60; ++j) {
    uint64_t h = sim_mix(seed ^ 0xc0ffeeull ^ sim_mix(static_cast<uint64_t>(first + j)));
    Candle& c = out[j];
    c.time = (first + j) * kMinuteMs;
    c.open = open;
    c.close = round_price(log_close[j + 1]);
    double move = std::abs(std::log(c.close / c.open));
    double wick_up = 0.4 * sigma * std::abs(sim_normal(h)), wick_down = 0.4 * sigma * std::abs(sim_normal(h >> 7));
    c.high = std::max(std::round(std::max(c.open, c.close) * std::exp(wick_up) / tick) * tick, std::max(c.open, c.close));
    c.low = std::min(std::max(std::round(std::min(c.open, c.close) * std::exp(-wick_down) / tick) * tick, tick),
                     std::min(c.open, c.close));
    double activity = swing * (0.4 + 1.2 * sim_unit(h ^ 0x55ull)) * (1 + 0.5 * move / sigma);
    c.volume = std::round(volume_scale * activity / step) * step;
    open = c.close;
  }
  return out;
}

SimPricePath::Memo& SimPricePath::memo() const {
  if (!memo_) memo_ = std::make_unique<Memo>();
  return *memo_;
}

Candle SimPricePath::minute(int64_t m) const {
  int64_t hour = floor_div(m, 60);
  auto& recent = memo().recent;
  if (recent[0].hour != hour) {
    std::swap(recent[0], recent[1]);
    if (recent[0].hour != hour) recent[0] = {hour, hour_minutes(hour)};
  }
  return recent[0].minutes[static_cast<size_t>(m - hour * 60)];
}

const SimPricePath::HourSummary& SimPricePath::hour_summary(int64_t hour) const {
  auto& summaries = memo().summaries;
  auto it = summaries.find(hour);
  if (it != summaries.end()) return it->second;
  if (summaries.size() >= kMaxSummaries) summaries.clear();
  HourMinutes minutes = hour_minutes(hour);
  HourSummary s{minutes[0].open, minutes[0].high, minutes[0].low, minutes[59].close, 0};
  for (const Candle& c : minutes) {
    s.high = std::max(s.high, c.high);
    s.low = std::min(s.low, c.low);
    s.volume += c.volume;
  }
  return summaries.emplace(hour, s).first->second;
}

double SimPricePath::price_at(int64_t ms) const {
  int64_t m = floor_div(ms, kMinuteMs);
  int64_t t = floor_div(ms - m * kMinuteMs, 1000) * 1000;  // the price moves on whole seconds
  Candle c = minute(m);
  if (t == 0) return c.open;
  // Open, the first extreme, the second, the close: which extreme comes first and when are drawn
  // from the minute's hash.
  uint64_t h = sim_mix(seed ^ 0x71c4ull ^ sim_mix(static_cast<uint64_t>(m)));
  bool high_first = h & 1;
  // On whole seconds, where the candle under way samples the price.
  int64_t t1 = 1000 * (5 + static_cast<int64_t>((h >> 1) % 25));
  int64_t t2 = t1 + 1000 * (5 + static_cast<int64_t>((h >> 20) % static_cast<uint64_t>((55'000 - t1) / 1000 - 4)));
  Knot knots[] = {{0, c.open}, {t1, high_first ? c.high : c.low}, {t2, high_first ? c.low : c.high}, {kMinuteMs, c.close}};
  size_t seg = 0;
  while (seg + 2 < std::size(knots) && t >= knots[seg + 1].t) ++seg;
  const Knot &a = knots[seg], &b = knots[seg + 1];
  double f = static_cast<double>(t - a.t) / static_cast<double>(b.t - a.t);
  double wiggle = 0.25 * (c.high - c.low) * 4 * f * (1 - f) * sim_normal(h ^ sim_mix(static_cast<uint64_t>(t / 1000)));
  double p = std::clamp(a.price + (b.price - a.price) * f + wiggle, c.low, c.high);
  return std::clamp(std::round(p / tick) * tick, c.low, c.high);
}

Candle SimPricePath::aggregate(int64_t open_ms, int64_t end_ms, int64_t now_ms) const {
  Candle out;
  out.time = open_ms;
  int64_t last = std::min(end_ms, now_ms);
  if (last < open_ms) return out;
  bool any = false;
  auto add = [&](double o, double hi, double lo, double cl, double v) {
    if (!any) {
      out.open = o;
      out.high = hi;
      out.low = lo;
      any = true;
    }
    out.high = std::max(out.high, hi);
    out.low = std::min(out.low, lo);
    out.close = cl;
    out.volume += v;
  };
  // Part of one minute (an interval shorter than a minute, or the minute under way): the price
  // at each second it covers and at its ends.
  auto add_part = [&](int64_t from, int64_t to) {
    Candle c = minute(floor_div(from, kMinuteMs));
    double o = price_at(from), cl = price_at(to);
    double hi = std::max(o, cl), lo = std::min(o, cl);
    for (int64_t s = floor_div(from, 1000) * 1000 + 1000; s < to; s += 1000) {
      double p = price_at(s);
      hi = std::max(hi, p);
      lo = std::min(lo, p);
    }
    double share = static_cast<double>(to - from) / kMinuteMs;
    add(o, hi, lo, cl, std::round(c.volume * share / step) * step);
  };

  int64_t t = open_ms;
  if (t != floor_div(t, kMinuteMs) * kMinuteMs) {  // begins inside a minute (24-hour windows, 1s candles)
    int64_t edge = std::min(last, (floor_div(t, kMinuteMs) + 1) * kMinuteMs);
    if (edge > t) add_part(t, edge);
    t = std::max(t, edge);
  }
  while (t + kMinuteMs <= last) {
    int64_t hour = floor_div(t, 60 * kMinuteMs);
    if (t == hour * 60 * kMinuteMs && t + 60 * kMinuteMs <= last) {
      const HourSummary& s = hour_summary(hour);
      add(s.open, s.high, s.low, s.close, s.volume);
      t += 60 * kMinuteMs;
    } else {
      Candle c = minute(floor_div(t, kMinuteMs));
      add(c.open, c.high, c.low, c.close, c.volume);
      t += kMinuteMs;
    }
  }
  if (t < last || !any) add_part(t, std::max(t, last));
  return out;
}
