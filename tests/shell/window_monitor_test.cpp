#include "shell/window_monitor.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowMonitor, TheMonitorHoldingMostOfTheWindow) {
  const ScreenRect left{-1920, 0, 1920, 1080};  // a second screen left of the primary
  const ScreenRect primary{0, 0, 2560, 1440};
  const ScreenRect above{0, -1080, 1920, 1080};
  const std::vector<ScreenRect> three = {primary, left, above};
  struct Case {
    const char* name;
    std::vector<ScreenRect> monitors;
    ScreenRect window;
    int expected;
  } cases[] = {
      {"one monitor", {primary}, {100, 100, 1600, 900}, 0},
      {"maximised on the second screen", three, {-1920, 0, 1920, 1040}, 1},
      {"across two, most on the left one", three, {-1500, 200, 1600, 900}, 1},
      {"across two, most on the primary", three, {-100, 200, 1600, 900}, 0},
      {"across three", three, {-300, -300, 1000, 1000}, 0},
      {"mostly above", three, {100, -1000, 800, 900}, 2},
      {"an even split goes to the first listed", three, {-800, 100, 1600, 900}, 0},
      {"off every screen", three, {5000, 5000, 800, 600}, -1},
      {"touching an edge only", three, {2560, 0, 800, 600}, -1},
      {"no size (minimised)", three, {100, 100, 0, 0}, -1},
      {"no monitors", {}, {0, 0, 800, 600}, -1},
      {"far coordinates do not overflow", {{0, 0, 2'000'000'000, 2'000'000'000}},
       {1'000'000'000, 1'000'000'000, 2'000'000'000, 2'000'000'000}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(monitor_holding(c.monitors, c.window), c.expected) << c.name;
}

}  // namespace
