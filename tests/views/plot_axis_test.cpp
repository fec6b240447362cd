// Plot<->pixel mapping, tick choice and labels, splitter shares, pan and zoom.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "tests/views/local_zone_guard.h"
#include "views/local_zone.h"
#include "views/plot_axis.h"

namespace {

using test::LocalZone;

std::tm local(double t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

const LabelWidth kSevenPx = [](const std::string& s) { return 7.0f * static_cast<float>(s.size()); };

constexpr double kNow = 1765700000;  // 2025-12-14 08:13:20 UTC

TEST(PlotTransform, RoundTripsAtUnixSecondMagnitudes) {
  struct Case {
    double span;
    double width;
  };
  for (const Case c : {Case{1, 1000}, Case{60, 800}, Case{86400, 1200}, Case{86400.0 * 365 * 3, 600}}) {
    PlotTransform t{100, 20, 100 + c.width, 420, {kNow, kNow + c.span}, {40000, 45000}};
    for (double px = 100; px <= 100 + c.width; px += c.width / 7) {
      EXPECT_NEAR(t.x_to_pixel(t.pixel_to_x(px)), px, 1e-3) << c.span;
    }
    for (double f : {0.0, 0.25, 0.5, 1.0}) {
      const double v = kNow + f * c.span;
      EXPECT_NEAR(t.pixel_to_x(t.x_to_pixel(v)), v, c.span * 1e-9 + 1e-6) << c.span;
    }
  }
  // One second across 1000 pixels at 1.7e9: half a second is half the width (float would lose it).
  PlotTransform t{0, 0, 1000, 100, {kNow, kNow + 1}, {0, 1}};
  EXPECT_NEAR(t.x_to_pixel(kNow + 0.5), 500.0, 1e-3);
  EXPECT_NEAR(t.x_to_pixel(kNow + 0.001), 1.0, 1e-3);
}

TEST(PlotTransform, YGrowsUpAndDegenerateRangesStayFinite) {
  PlotTransform t{0, 10, 200, 110, {0, 1}, {100, 200}};
  EXPECT_DOUBLE_EQ(t.y_to_pixel(200), 10);
  EXPECT_DOUBLE_EQ(t.y_to_pixel(100), 110);
  EXPECT_DOUBLE_EQ(t.pixel_to_y(60), 150);
  for (PlotRange r : {PlotRange{5, 5}, PlotRange{0, 0}, PlotRange{kNow, kNow}, PlotRange{7, 3},
                      PlotRange{NAN, 1}}) {
    PlotTransform d{0, 0, 100, 100, r, r};
    EXPECT_TRUE(std::isfinite(d.x_to_pixel(r.max))) << r.min;
    EXPECT_TRUE(std::isfinite(d.y_to_pixel(r.max))) << r.min;
    EXPECT_TRUE(std::isfinite(d.pixel_to_x(50))) << r.min;
    EXPECT_GT(sane_range(r).size(), 0);
  }
}

TEST(LinearTicks, OneTwoFiveStepsAndLabels) {
  struct Case {
    PlotRange range;
    double length, spacing;
    const char* format;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {{0, 100}, 400, 80, nullptr, {"0", "20", "40", "60", "80", "100"}},
      {{0.5, 1.7}, 300, 50, nullptr, {"0.6", "0.8", "1.0", "1.2", "1.4", "1.6"}},
      {{-3, 3}, 120, 40, nullptr, {"-2", "0", "2"}},
      {{43010, 43490}, 500, 100, "%.0f", {"43100", "43200", "43300", "43400"}},
      {{0.000123, 0.000127}, 400, 100, nullptr, {"0.000123", "0.000124", "0.000125", "0.000126", "0.000127"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const PlotTick& t : linear_ticks(c.range, c.length, c.spacing, c.format)) got.push_back(t.label);
    EXPECT_EQ(got, c.labels) << c.range.min << ".." << c.range.max;
  }
  EXPECT_DOUBLE_EQ(nice_linear_step(10, 4), 5);
  EXPECT_DOUBLE_EQ(nice_linear_step(10, 6), 2);
  EXPECT_DOUBLE_EQ(nice_linear_step(0.07, 1), 0.1);
}

// Every span: ticks inside the range, ascending, labels far enough apart not to overlap.
void expect_readable(const std::vector<PlotTick>& ticks, PlotRange r, double length) {
  ASSERT_GE(ticks.size(), 2u) << r.size();
  for (size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_TRUE(r.contains(ticks[i].value));
    if (i == 0) continue;
    const double dist = (ticks[i].value - ticks[i - 1].value) / r.size() * length;
    const double half_widths = (kSevenPx(ticks[i].label) + kSevenPx(ticks[i - 1].label)) / 2;
    EXPECT_GE(dist, half_widths + 12) << ticks[i - 1].label << " / " << ticks[i].label;
  }
}

TEST(TimeTicks, SecondsAlignedAndLabelledOnA24HourClock) {
  LocalZone zone("UTC0");
  const PlotRange r{kNow, kNow + 60};
  const auto ticks = time_ticks(r, 600, kSevenPx, 12);
  std::vector<std::string> labels;
  for (const auto& t : ticks) labels.push_back(t.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"08:13:20", "08:13:30", "08:13:40", "08:13:50", "08:14:00",
                                              "08:14:10", "08:14:20"}));
  expect_readable(ticks, r, 600);
}

TEST(TimeTicks, HoursFollowLocalTimeWithTheDateAtMidnight) {
  // Half-hour offset: ticks on whole UTC hours would be wrong here.
  LocalZone zone("IST-5:30");
  const PlotRange r{kNow, kNow + 86400};
  const auto ticks = time_ticks(r, 1200, kSevenPx, 12);
  expect_readable(ticks, r, 1200);
  const std::regex hour("[0-2][0-9]:00");
  int dates = 0;
  for (const auto& t : ticks) {
    const std::tm tm = local(t.value);
    EXPECT_EQ(tm.tm_min, 0) << t.label;
    EXPECT_EQ(tm.tm_sec, 0) << t.label;
    if (tm.tm_hour == 0) {
      EXPECT_EQ(t.label, "15 Dec");
      ++dates;
    } else {
      EXPECT_TRUE(std::regex_match(t.label, hour)) << t.label;
    }
  }
  EXPECT_EQ(dates, 1);
  bool afternoon = false;
  for (const auto& t : ticks) afternoon |= t.label == "14:00";
  EXPECT_TRUE(afternoon) << "24-hour labels";
}

TEST(TimeTicks, DaysMonthsAndYearsStartOnLocalBoundaries) {
  LocalZone zone("IST-5:30");
  struct Case {
    double span, length;
    const char* what;
  };
  for (const Case c : {Case{30 * 86400.0, 1000, "days"}, Case{3 * 365 * 86400.0, 1000, "months"},
                       Case{60 * 365 * 86400.0, 800, "years"}, Case{400 * 365 * 86400.0, 600, "centuries"}}) {
    const PlotRange r{kNow - c.span, kNow};
    const auto ticks = time_ticks(r, c.length, kSevenPx, 12);
    expect_readable(ticks, r, c.length);
    for (const auto& t : ticks) {
      const std::tm tm = local(t.value);
      EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 0) << c.what << " " << t.label;
      if (c.span > 365 * 86400.0) {
        EXPECT_EQ(tm.tm_mday, 1) << c.what << " " << t.label;
      }
      if (c.span > 10 * 365 * 86400.0) {
        EXPECT_EQ(tm.tm_mon, 0) << c.what;
        EXPECT_EQ(t.label, std::to_string(tm.tm_year + 1900));
      }
    }
  }
}

// The zone is read once and again only by the once-a-second check (local_zone_stamp): working
// out ticks must not read it again, as mktime does on every call (a stat of /etc/localtime each
// time, a dozen per frame while the chart moves). A TZ set since the last load is not seen yet.
TEST(TimeTicks, TicksUseTheZoneLoadedLastWithoutReadingItAgain) {
  LocalZone zone("UTC0");
  setenv("TZ", "IST-5:30", 1);  // not loaded: ticks on half hours would mean it was read again
  for (double span : {86400.0, 30 * 86400.0, 3 * 365 * 86400.0}) {
    const auto ticks = time_ticks(PlotRange{kNow - span, kNow}, 1000, kSevenPx, 12);
    ASSERT_FALSE(ticks.empty()) << span;
    for (const auto& t : ticks) EXPECT_EQ(std::fmod(t.value, 3600.0), 0.0) << span << " " << t.label;
  }
}

TEST(LocalZone, LocalDatesToUnixSecondsAcrossClockChanges) {
  LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* what;
    int year, month, day, hour, min;
    double unix;
  };
  const Case cases[] = {
      {"before the spring change", 2025, 2, 30, 1, 30, 1743294600},
      {"skipped by the spring change: as after it", 2025, 2, 30, 2, 30, 1743298200},
      {"twice in the autumn: the first", 2025, 9, 26, 2, 30, 1761438600},
      {"month 12 is January of the next year", 2025, 12, 1, 0, 0, 1767222000},
      {"30 February is 2 March", 2025, 1, 30, 12, 0, 1740913200},
      {"day 0 is the last day of the month before", 2025, 2, 0, 0, 0, 1740697200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(local_to_unix(c.year, c.month, c.day, c.hour, c.min, 0), c.unix) << c.what;
}

TEST(TimeTicks, NarrowAxisStillNeverOverlaps) {
  LocalZone zone("UTC0");
  for (double span : {60.0, 3600.0, 86400.0, 86400.0 * 7, 86400.0 * 365}) {
    const PlotRange r{kNow, kNow + span};
    const auto ticks = time_ticks(r, 150, kSevenPx, 12);
    for (size_t i = 1; i < ticks.size(); ++i) {
      const double dist = (ticks[i].value - ticks[i - 1].value) / span * 150;
      EXPECT_GE(dist, (kSevenPx(ticks[i].label) + kSevenPx(ticks[i - 1].label)) / 2 + 12) << span;
    }
  }
}

TEST(SubplotRows, SplitterKeepsSharesSummingToOne) {
  struct Case {
    float r0, r1;
    double delta_px;
    float want0;
  };
  const Case cases[] = {
      {0.75f, 0.25f, 0, 0.75f},
      {0.75f, 0.25f, 100, 0.85f},     // 100 of 1000 px down: upper row grows
      {0.75f, 0.25f, -250, 0.5f},
      {0.75f, 0.25f, 900, 0.95f},     // clamped: the lower row keeps its minimum share
      {0.75f, 0.25f, -5000, 0.05f},
  };
  for (const Case& c : cases) {
    float r[2] = {c.r0, c.r1};
    drag_row_split(r, 2, 0, c.delta_px, 1000);
    EXPECT_NEAR(r[0], c.want0, 1e-5) << c.delta_px;
    EXPECT_NEAR(r[0] + r[1], 1.0f, 1e-6) << c.delta_px;
  }
  float bad[2] = {0, -1};
  normalize_ratios(bad, 2);
  EXPECT_FLOAT_EQ(bad[0], 0.5f);
  EXPECT_FLOAT_EQ(bad[1], 0.5f);
  float unnormalised[2] = {3, 1};
  normalize_ratios(unnormalised, 2);
  EXPECT_FLOAT_EQ(unnormalised[0], 0.75f);
}

TEST(PanZoom, PanMovesByPixelsAndZoomKeepsTheAnchor) {
  const PlotRange r{kNow, kNow + 1000};
  const PlotRange panned = pan_range(r, -100, 500);   // dragged left: later times come in
  EXPECT_NEAR(panned.min, kNow + 200, 1e-6);
  EXPECT_NEAR(panned.size(), 1000, 1e-6);
  const double anchor = kNow + 250;
  const PlotRange in = zoom_range(r, anchor, 1);
  EXPECT_LT(in.size(), r.size());
  EXPECT_NEAR((anchor - in.min) / in.size(), 0.25, 1e-9);
  const PlotRange out = zoom_range(r, anchor, -1);
  EXPECT_GT(out.size(), r.size());
  EXPECT_NEAR((anchor - out.min) / out.size(), 0.25, 1e-9);
}

}  // namespace
