#include "views/plot_axis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "views/local_zone.h"

double PlotTransform::x_to_pixel(double v) const {
  const PlotRange r = sane_range(x);
  return left + (v - r.min) / r.size() * (right - left);
}

double PlotTransform::y_to_pixel(double v) const {
  const PlotRange r = sane_range(y);
  return bottom - (v - r.min) / r.size() * (bottom - top);
}

double PlotTransform::pixel_to_x(double px) const {
  const PlotRange r = sane_range(x);
  const double w = right - left;
  return w == 0 ? r.min : r.min + (px - left) / w * r.size();
}

double PlotTransform::pixel_to_y(double py) const {
  const PlotRange r = sane_range(y);
  const double h = bottom - top;
  return h == 0 ? r.min : r.min + (bottom - py) / h * r.size();
}

PlotRange sane_range(PlotRange r) {
  if (!std::isfinite(r.min) || !std::isfinite(r.max)) return PlotRange{0, 1};
  if (r.max < r.min) std::swap(r.min, r.max);
  // Relative floor as well: at 1.7e9 a span of 1e-9 is below one ulp.
  const double floor_span = std::max(kMinAxisSpan, std::abs(r.min) * 1e-12);
  if (r.size() < floor_span) {
    const double mid = r.min + (r.max - r.min) / 2;
    r.min = mid - floor_span / 2;
    r.max = mid + floor_span / 2;
  }
  return r;
}

// ---- linear ticks -------------------------------------------------------------------------

double nice_linear_step(double span, int max_ticks) {
  if (!(span > 0) || max_ticks < 1) return 1;
  const double raw = span / max_ticks;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / mag;
  const double nice = norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10;
  return nice * mag;
}

std::vector<PlotTick> linear_ticks(PlotRange range, double length_px, double min_spacing_px,
                                   const char* format) {
  std::vector<PlotTick> out;
  range = sane_range(range);
  const int max_ticks = std::max(1, static_cast<int>(length_px / std::max(1.0, min_spacing_px)));
  const double step = nice_linear_step(range.size(), max_ticks);
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  const double first = std::ceil(range.min / step - 1e-9);
  char buf[64];
  for (int i = 0; i <= max_ticks + 1; ++i) {
    double v = (first + i) * step;
    if (v > range.max + step * 1e-9) break;
    if (std::abs(v) < step * 1e-9) v = 0;  // no "-0"
    if (format)
      std::snprintf(buf, sizeof buf, format, v);
    else
      std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    out.push_back({v, buf});
  }
  return out;
}

// ---- time ticks ---------------------------------------------------------------------------

namespace {

enum class StepUnit { Second, Day, Month, Year };

struct TimeStep {
  StepUnit unit;
  int count;           // seconds (below a day), days, months or years
  double approx_s;     // rough length, to skip steps that are far too dense
};

constexpr double kDay = 86400.0;
constexpr std::array<TimeStep, 33> kTimeSteps = {{
    {StepUnit::Second, 1, 1},       {StepUnit::Second, 2, 2},       {StepUnit::Second, 5, 5},
    {StepUnit::Second, 10, 10},     {StepUnit::Second, 15, 15},     {StepUnit::Second, 30, 30},
    {StepUnit::Second, 60, 60},     {StepUnit::Second, 120, 120},   {StepUnit::Second, 300, 300},
    {StepUnit::Second, 600, 600},   {StepUnit::Second, 900, 900},   {StepUnit::Second, 1800, 1800},
    {StepUnit::Second, 3600, 3600}, {StepUnit::Second, 7200, 7200}, {StepUnit::Second, 10800, 10800},
    {StepUnit::Second, 21600, 21600}, {StepUnit::Second, 43200, 43200},
    {StepUnit::Day, 1, kDay},       {StepUnit::Day, 2, 2 * kDay},   {StepUnit::Day, 7, 7 * kDay},
    {StepUnit::Month, 1, 30 * kDay}, {StepUnit::Month, 2, 61 * kDay}, {StepUnit::Month, 3, 91 * kDay},
    {StepUnit::Month, 6, 182 * kDay},
    {StepUnit::Year, 1, 365 * kDay}, {StepUnit::Year, 2, 730 * kDay}, {StepUnit::Year, 5, 1826 * kDay},
    {StepUnit::Year, 10, 3652 * kDay}, {StepUnit::Year, 20, 7305 * kDay},
    {StepUnit::Year, 50, 18262 * kDay}, {StepUnit::Year, 100, 36524 * kDay},
    {StepUnit::Year, 200, 73048 * kDay}, {StepUnit::Year, 500, 182621 * kDay},
}};

std::tm local_tm(double t) {
  std::time_t tt = static_cast<std::time_t>(std::floor(t));
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Unix seconds of a local date and time; the day may run past the month. Not through mktime,
// which would read the zone again for each of the dozens of ticks an axis tries.
double local_time(int year, int month, int day, int hour = 0, int min = 0, int sec = 0) {
  return local_to_unix(year, month, day, hour, min, sec);
}

int days_in_month(int year, int month) {
  return static_cast<int>(std::lround((local_time(year, month + 1, 1, 12) - local_time(year, month, 1, 12)) / kDay));
}

std::string format_local(double t, const char* fmt) {
  std::tm tm = local_tm(t);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

std::string label_for(double t, const TimeStep& step) {
  switch (step.unit) {
    case StepUnit::Second: {
      std::tm tm = local_tm(t);
      if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0) return format_local(t, "%d %b");
      return format_local(t, step.count < 60 ? "%H:%M:%S" : "%H:%M");
    }
    case StepUnit::Day: return format_local(t, "%d %b");
    case StepUnit::Month: {
      std::tm tm = local_tm(t);
      return format_local(t, tm.tm_mon == 0 ? "%Y" : "%b");
    }
    case StepUnit::Year: return format_local(t, "%Y");
  }
  return {};
}

// Tick times of one step inside [lo, hi], at most `cap` of them (false when there would be more).
bool place_ticks(const TimeStep& step, double lo, double hi, size_t cap, std::vector<double>& out) {
  out.clear();
  const std::tm first = local_tm(lo);
  const int y0 = first.tm_year + 1900;
  auto push = [&](double t) {
    if (t >= lo && t <= hi) out.push_back(t);
    return out.size() <= cap;
  };
  switch (step.unit) {
    case StepUnit::Second: {
      // Walk local days so that ticks restart at every local midnight.
      int y = y0, m = first.tm_mon, d = first.tm_mday;
      for (double midnight = local_time(y, m, d); midnight <= hi; midnight = local_time(y, m, ++d)) {
        const double next = local_time(y, m, d + 1);
        double k = std::max(0.0, std::ceil((lo - midnight) / step.count));
        for (double t = midnight + k * step.count; t < next && t <= hi; t = midnight + (++k) * step.count)
          if (!push(t)) return false;
      }
      return true;
    }
    case StepUnit::Day: {
      int y = y0, m = first.tm_mon;
      for (double month_start = local_time(y, m, 1); month_start <= hi; month_start = local_time(y, ++m, 1)) {
        const int len = days_in_month(y, m);
        for (int d = 1; d <= len; d += step.count) {
          // Skip a tick that would crowd the next month's first day.
          if (d > 1 && d + step.count > len + 1) break;
          if (!push(local_time(y, m, d))) return false;
        }
      }
      return true;
    }
    case StepUnit::Month: {
      int y = y0, m = first.tm_mon - first.tm_mon % step.count;
      for (double t = local_time(y, m, 1); t <= hi; m += step.count, t = local_time(y, m, 1))
        if (!push(t)) return false;
      return true;
    }
    case StepUnit::Year: {
      int y = y0 - ((y0 % step.count) + step.count) % step.count;
      for (double t = local_time(y, 0, 1); t <= hi; y += step.count, t = local_time(y, 0, 1))
        if (!push(t)) return false;
      return true;
    }
  }
  return true;
}

}  // namespace

std::vector<PlotTick> time_ticks(PlotRange range, double length_px, const LabelWidth& width,
                                 double gap_px) {
  std::vector<PlotTick> out;
  range = sane_range(range);
  // Beyond what the C library's calendar handles well: no ticks rather than nonsense.
  if (range.min < -1e11 || range.max > 1e11 || !(length_px > 0)) return out;
  const double px_per_s = length_px / range.size();
  std::vector<double> times;
  for (const TimeStep& step : kTimeSteps) {
    if (step.approx_s * px_per_s < 8.0) continue;  // far too dense to carry any label
    const size_t cap = static_cast<size_t>(length_px / 8.0) + 2;
    if (!place_ticks(step, range.min, range.max, cap, times)) continue;
    std::vector<PlotTick> ticks;
    ticks.reserve(times.size());
    float widest = 0;
    for (double t : times) {
      ticks.push_back({t, label_for(t, step)});
      widest = std::max(widest, width(ticks.back().label));
    }
    double closest = length_px;
    for (size_t i = 1; i < times.size(); ++i) closest = std::min(closest, (times[i] - times[i - 1]) * px_per_s);
    if (closest >= widest + gap_px || (step.unit == StepUnit::Year && step.count == 500)) return ticks;
  }
  return out;
}

// ---- subplot rows, pan and zoom -----------------------------------------------------------

void normalize_ratios(float* ratios, int rows) {
  if (rows <= 0) return;
  double sum = 0;
  bool usable = true;
  for (int i = 0; i < rows; ++i) {
    if (!(ratios[i] > 0) || !std::isfinite(ratios[i])) usable = false;
    sum += ratios[i];
  }
  for (int i = 0; i < rows; ++i)
    ratios[i] = usable && sum > 0 ? static_cast<float>(ratios[i] / sum) : 1.0f / static_cast<float>(rows);
}

void drag_row_split(float* ratios, int rows, int row, double delta_px, double total_px, float min_share) {
  if (row < 0 || row + 1 >= rows || !(total_px > 0)) return;
  const float pair = ratios[row] + ratios[row + 1];
  const float lo = std::min(min_share, pair / 2);
  float upper = ratios[row] + static_cast<float>(delta_px / total_px);
  upper = std::clamp(upper, lo, pair - lo);
  ratios[row] = upper;
  ratios[row + 1] = pair - upper;
}

PlotRange pan_range(PlotRange r, double dx_px, double width_px) {
  if (!(width_px > 0)) return r;
  const double shift = -dx_px / width_px * r.size();
  return PlotRange{r.min + shift, r.max + shift};
}

PlotRange zoom_range(PlotRange r, double anchor, double wheel) {
  r = sane_range(r);
  const double factor = std::pow(1.25, -wheel);
  const double t = (anchor - r.min) / r.size();
  double span = r.size() * factor;
  span = std::clamp(span, 1e-3, 1e12);
  const double lo = anchor - t * span;
  return PlotRange{lo, lo + span};
}
