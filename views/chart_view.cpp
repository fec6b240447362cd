/*
 * Plans and finishes each frame of the candle chart's view. plan_frame picks the time range,
 * keeping the same bar count across an interval change, fitting on request, or scrolling one bar
 * when a new candle arrives near the right edge. It then copies the candles around that range into
 * the visible arrays and derives padded price and volume limits. finish_frame records the span,
 * interval and newest time that the next plan_frame compares against, and asks for older candles
 * near the left edge. The visible arrays also serve nearest-candle and extreme lookups, and the
 * time label is cached.
 */
#include "views/chart_view.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "market/timeframes.h"
#include "views/local_zone.h"

// Prices under 1 get six decimals, so 0.000123 does not print as 0.00.
const char* chart_price_format(double price) { return price < 1.0 ? "%.6f" : "%.2f"; }

// Returns the price margin that takes margin_px of the plot. With low 100, high 110, a 424 px plot
// and a 24 px margin, usable is 376 px and the pad is 10/376*24 ≈ 0.638.
double price_padding(double low, double high, double height_px, double margin_px) {
  double range = high - low;
  // A flat range falls back to 0.1% of the price, e.g. 50 for a high of 50,000; a NaN range fails
  // the comparison and lands here too.
  if (!(range > 0)) range = 0.001 * std::abs(high);
  // A price of zero (or garbage) still gets a positive range: the axis must never collapse.
  if (!(range > 0) || !std::isfinite(range)) range = 1e-8;
  const double usable = height_px - 2 * margin_px;
  // A plot no taller than both margins gets the whole range as its pad.
  if (!(usable > 0)) return range;
  return range / usable * margin_px;
}

void ChartView::copy_visible(const std::vector<Candle>& candles, size_t lo, size_t hi) {
  // Times become seconds as doubles; every array gets hi - lo entries, with index 0 holding candle
  // lo.
  const size_t n = hi - lo;
  for (auto* v : {&vis_time, &vis_open, &vis_high, &vis_low, &vis_close, &vis_volume}) v->resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Candle& c = candles[lo + i];
    vis_time[i] = static_cast<double>(c.time) / 1000.0;
    vis_open[i] = c.open;
    vis_high[i] = c.high;
    vis_low[i] = c.low;
    vis_close[i] = c.close;
    vis_volume[i] = c.volume;
  }
}

ChartFramePlan ChartView::plan_frame(const std::vector<Candle>& candles, const std::string& interval_label,
                                     bool& fit_request, double& span, float scale) {
  ChartFramePlan plan;
  // candles must not be empty: back() here and the fallback copy below both read it.
  const Candle& newest = candles.back();
  const double I = static_cast<double>(interval_seconds(interval_label));
  const double H = static_cast<double>(newest.time) / 1000.0;
  plan.interval_s = I;
  plan.newest = H;
  plan.rising = newest.close >= newest.open;

  const bool same_interval = interval_label == interval;
  // A new candle counts only within the same interval and after a frame has been recorded.
  const bool new_candle = same_interval && candle_count > 0 && H > last_time;
  // A pending fit becomes this frame's fit request and is consumed.
  if (fit_pending) {
    fit_request = true;
    fit_pending = false;
  }

  double E = x_min, F = x_max;
  // Example: a 100-hour span at 1h switched to 4h becomes 400 hours, so the same 100 bars show. A
  // right edge 3 bars past the last 1h candle stays 3 bars (12 hours) past the newest 4h one. Any
  // fit request is dropped.
  if (!same_interval && interval_s > 0 && span > 0) {
    // Same number of bars, and the right edge the same number of bars from the newest candle.
    const double new_span = span / interval_s * I;
    F = (x_max - last_time) / interval_s * I + H;
    E = F - new_span;
    span = new_span;
    fit_request = false;
    plan.set_x = true;
  } else if (fit_request) {
    // A fit keeps the current span, or 200 bars when none is known, and ends 5 bars past the
    // newest candle.
    if (span <= 0) span = 200 * I;
    F = H + 5 * I;
    E = F - span;
    plan.set_x = true;
  } else if (new_candle && x_max - last_time >= 0 && x_max - last_time <= 10 * I) {
    E = x_min + I;
    F = x_max + I;
    plan.set_x = true;
  }
  plan.x_lo = E;
  plan.x_hi = F;

  // Candles within two bars outside the range go to the plotters (bisection over open times).
  auto seconds_of = [](const Candle& c) { return static_cast<double>(c.time) / 1000.0; };
  // Both bisections need candles sorted by open time; the extra two bars let candles at the edges
  // be drawn.
  const auto lo_it = std::partition_point(candles.begin(), candles.end(),
                                          [&](const Candle& c) { return seconds_of(c) < E - 2 * I; });
  const auto hi_it = std::partition_point(candles.begin(), candles.end(),
                                          [&](const Candle& c) { return seconds_of(c) <= F + 2 * I; });
  const size_t lo = static_cast<size_t>(lo_it - candles.begin());
  const size_t hi = static_cast<size_t>(hi_it - candles.begin());
  // When no candle is near the range, only the newest one is copied, so the visible arrays are
  // never empty.
  if (lo < hi)
    copy_visible(candles, lo, hi);
  else
    copy_visible(candles, candles.size() - 1, candles.size());

  // The extremes count only candles inside E..F, not those in the two-bar margin.
  double high = 0, low = 0, vol = 0;
  bool any = false;
  for (size_t i = 0; i < vis_time.size(); ++i) {
    if (vis_time[i] < E || vis_time[i] > F) continue;
    if (!any || vis_high[i] > high) high = vis_high[i];
    if (!any || vis_low[i] < low) low = vis_low[i];
    vol = std::max(vol, vis_volume[i]);
    any = true;
  }
  const double margin = 24.0 * scale;
  // Price limits are set only when a candle lies in range and the plot is taller than both
  // margins; otherwise plan.set_y stays false.
  if (any && plot_size[1] > 2 * margin) {
    const double pad = price_padding(low, high, plot_size[1], margin);
    plan.set_y = true;
    plan.y_lo = low - pad;
    plan.y_hi = high + pad;
  }
  // Volume gets 10% headroom; zero or NaN volume gives 1, so the axis keeps a range.
  plan.volume_max = vol * 1.1;
  if (!(plan.volume_max > 0)) plan.volume_max = 1.0;
  return plan;
}

bool ChartView::finish_frame(const std::vector<Candle>& candles, const std::string& interval_label,
                             const ChartFramePlan& plan, bool& fit_request, double& span, double now,
                             const std::function<void()>& load_more) {
  // Records what this frame showed, so the next plan_frame can detect an interval change or a new
  // candle.
  span = x_max - x_min;
  fit_request = false;
  interval = interval_label;
  interval_s = plan.interval_s;
  last_time = plan.newest;
  candle_count = static_cast<int32_t>(candles.size());
  const double first = static_cast<double>(candles.front().time) / 1000.0;
  // Older candles are requested when the left edge is within 20 bars of the oldest loaded one. At
  // most one request is made per 0.5 of now's units, and a negative last_load_request means no
  // request has been made yet.
  if ((last_load_request < 0 || now - last_load_request > 0.5) && x_min <= first + 20 * plan.interval_s) {
    last_load_request = now;
    if (load_more) load_more();
    return true;
  }
  return false;
}

// Returns the index of the visible candle closest to t, or -1 when there is none; a tie goes to
// the later candle.
int ChartView::nearest_visible(double t) const {
  if (vis_time.empty()) return -1;
  const auto it = std::lower_bound(vis_time.begin(), vis_time.end(), t);
  const int idx = static_cast<int>(it - vis_time.begin());
  if (idx == 0) return 0;
  if (idx == visible_count()) return idx - 1;
  return t - vis_time[idx - 1] < vis_time[idx] - t ? idx - 1 : idx;
}

// Finds the indices of the highest high and the lowest low within lo..hi; the first one wins ties,
// and both stay -1 when no candle is in range.
void ChartView::visible_extremes(double lo, double hi, int& high_idx, int& low_idx) const {
  high_idx = low_idx = -1;
  for (int i = 0; i < visible_count(); ++i) {
    if (vis_time[i] < lo || vis_time[i] > hi) continue;
    if (high_idx < 0 || vis_high[i] > vis_high[high_idx]) high_idx = i;
    if (low_idx < 0 || vis_low[i] < vis_low[low_idx]) low_idx = i;
  }
}

// The label is reformatted only when t or local_zone_stamp changes; the returned buffer is
// overwritten by the next call for another time.
const char* ChartView::candle_time_label(double t) {
  const uint64_t zone = local_zone_stamp();
  if (label_valid_ && label_time_ == t && label_zone_ == zone) return label_;
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // strftime returns 0 when the text does not fit, which leaves an empty label.
  if (std::strftime(label_, sizeof label_, "%Y/%m/%d %H:%M", &tm) == 0) label_[0] = '\0';
  label_time_ = t;
  label_zone_ = zone;
  label_valid_ = true;
  return label_;
}

// Centres the label on (cx, cy), then clamps it inside the plot. For example, w 40 at cx 10 with
// left 0 and right 200 gives x = max(0, min(-10, 160)) = 0.
LabelCorner label_inside_plot(float cx, float cy, float w, float h, float left, float top, float right,
                              float bottom) {
  // Right and bottom first, so that left and top win when the label is larger than the plot.
  const float x = std::max(left, std::min(cx - 0.5f * w, right - w));
  const float y = std::max(top, std::min(cy - 0.5f * h, bottom - h));
  return {x, y};
}
