#pragma once
// The Market page's price and volume chart: which candles are visible, how the view follows new
// candles, keeps its bar count across interval changes, fits on request and asks for older
// history. The window-free decisions live here (views/chart_view.cpp); `render` and the
// plotters draw through the plotting layer (views/ui/chart_view_render.cpp).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "market/candle.h"
#include "views/trade_overlay.h"

// Plot-independent decisions of one frame (steps 2-8 of a render).
struct ChartFramePlan {
  double interval_s = 60;   // I
  double newest = 0;        // H, the newest candle's open time in seconds
  bool rising = true;       // newest candle closed at or above its open
  bool set_x = false;
  double x_lo = 0, x_hi = 1;    // E, F
  bool set_y = false;
  double y_lo = 0, y_hi = 1;
  double volume_max = 1;
};

class ChartView {
 public:
  double x_min = 0, x_max = 1;
  double y_min = 0, y_max = 1;
  float plot_size[2] = {100, 100};
  bool fit_pending = true;
  std::vector<double> vis_time, vis_open, vis_high, vis_low, vis_close, vis_volume;
  std::string interval;
  double interval_s = 0;
  double last_time = 0;
  int32_t candle_count = 0;
  double last_load_request = -1.0;

  // Draws the chart into the current layout cell (UI thread, once per frame).
  void render(const std::string& symbol, const std::vector<Candle>& candles, const std::string& interval_label,
              float price, const std::function<void()>& load_more, bool& fit_request, double& span,
              float pane_ratios[2], const TradeOverlay* overlay);

  // ---- the decisions `render` takes, reachable without a window ----
  // Chooses the x range, copies the visible candles and works out the y and volume ranges.
  // `candles` must not be empty. `scale` is the UI scale (the 24-pixel price margin scales).
  ChartFramePlan plan_frame(const std::vector<Candle>& candles, const std::string& interval_label,
                            bool& fit_request, double& span, float scale);
  // Bookkeeping after drawing (the plot's final limits already stored in x_min/x_max): writes
  // the drawn span back, remembers this frame, and asks for older candles near the left edge
  // at most once per 0.5 s of `now` (GUI seconds). True when `load_more` was due.
  bool finish_frame(const std::vector<Candle>& candles, const std::string& interval_label,
                    const ChartFramePlan& plan, bool& fit_request, double& span, double now,
                    const std::function<void()>& load_more);

  // Index into vis_* of the candle nearest to time t (the later one on a tie); -1 when none.
  int nearest_visible(double t) const;
  // Indices into vis_* of the highest high and lowest low within [lo, hi]; -1 when none.
  void visible_extremes(double lo, double hi, int& high_idx, int& low_idx) const;
  int visible_count() const { return static_cast<int>(vis_time.size()); }
  // A candle time (Unix seconds) in local time as "%Y/%m/%d %H:%M", for the hover label. Kept
  // from the last call while the time and the local zone are the same: the hover label is asked
  // for every frame, and every strftime call makes the C library look at the zone file again.
  const char* candle_time_label(double t);

 private:
  void copy_visible(const std::vector<Candle>& candles, size_t lo, size_t hi);

  double label_time_ = 0;
  uint64_t label_zone_ = 0;
  bool label_valid_ = false;
  char label_[32] = "";
};

// "%.6f" below 1.0, else "%.2f".
const char* chart_price_format(double price);

// Pixel padding that keeps `margin_px` free above and below [low, high] in a plot `height_px`
// tall. A range that is not positive is spread to 0.001 of the price (or a tiny positive
// range for a price of zero), so the result is always a finite positive number.
double price_padding(double low, double high, double height_px, double margin_px);

// Top-left corner of a price label `w` x `h` pixels meant to be centred at (cx, cy), moved just
// enough to lie wholly inside the plot area [left, right] x [top, bottom]: a label at the plot's
// edge is never cut (a label wider than the plot keeps its left end visible).
struct LabelCorner {
  float x = 0, y = 0;
};
LabelCorner label_inside_plot(float cx, float cy, float w, float h, float left, float top, float right, float bottom);
