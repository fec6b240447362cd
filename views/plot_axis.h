#pragma once
// Window-free half of the chart's plotting layer: plot<->pixel mapping, tick choice and tick
// labels, and the row shares of a subplot grid. The drawing half lives in views/ui/plot/.
#include <functional>
#include <string>
#include <vector>

// One axis range in plot units. A range that is empty or reversed is widened by `sane()`.
struct PlotRange {
  double min = 0;
  double max = 1;
  double size() const { return max - min; }
  bool contains(double v) const { return v >= min && v <= max; }
};

// Plot area in pixels and the x/y ranges drawn into it. Pixel y grows downwards, plot y upwards.
// Everything is double so that Unix-second times (~1.7e9) keep sub-pixel precision.
struct PlotTransform {
  double left = 0, top = 0, right = 1, bottom = 1;
  PlotRange x;
  PlotRange y;

  double x_to_pixel(double v) const;
  double y_to_pixel(double v) const;
  double pixel_to_x(double px) const;
  double pixel_to_y(double py) const;
};

// Smallest span an axis may have; limits closer than this are spread about their middle.
inline constexpr double kMinAxisSpan = 1e-9;
PlotRange sane_range(PlotRange r);

struct PlotTick {
  double value = 0;
  std::string label;
};

// Measures a label in pixels (the font's text width in the GUI; a fixed width per character in tests).
using LabelWidth = std::function<float(const std::string&)>;

// Linear ticks on 1-2-5 steps, at least `min_spacing_px` apart. Labels use `format` when given
// (printf, one double), otherwise just enough decimals for the step.
std::vector<PlotTick> linear_ticks(PlotRange range, double length_px, double min_spacing_px,
                                   const char* format = nullptr);
double nice_linear_step(double span, int max_ticks);

// Time ticks for an axis in Unix seconds: steps from one second to centuries, placed on round
// local-time boundaries (minutes, hours, local midnights, first days of months and years) and
// labelled on a 24-hour clock. The smallest step whose labels keep `gap_px` apart is chosen.
std::vector<PlotTick> time_ticks(PlotRange range, double length_px, const LabelWidth& width,
                                 double gap_px);

// Row shares of a subplot grid after dragging the splitter under row `row` by `delta_px`
// (the rows share `total_px`). Shares stay at least `min_share` and keep their sum.
void drag_row_split(float* ratios, int rows, int row, double delta_px, double total_px,
                    float min_share = 0.05f);
// Ratios scaled so they sum to 1 (equal shares when the input is unusable).
void normalize_ratios(float* ratios, int rows);

// New x range after panning by `dx_px` pixels over a plot `width_px` wide.
PlotRange pan_range(PlotRange r, double dx_px, double width_px);
// New x range after `wheel` notches about the plot value under the mouse (positive = zoom in).
PlotRange zoom_range(PlotRange r, double anchor, double wheel);
