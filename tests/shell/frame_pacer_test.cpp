// Frame pacing: frames faster than twice the refresh rate wait out the rest of the period;
// frames that vsync already paced (or slow ones) never wait.
#include <gtest/gtest.h>

#include "shell/frame_pacer.h"

TEST(FramePacer, WaitsOnlyForFramesFasterThanTwiceTheRefreshRate) {
  struct Case {
    const char* name;
    double refresh_hz;
    double frame_s;  // time each frame took until its swap returned
    double wait_s;   // expected wait after each swap (from the second on)
  };
  for (const Case& c : {Case{"vsync honoured at 60 Hz", 60, 1.0 / 60, 0},
                        Case{"slow frames", 60, 0.05, 0},
                        Case{"just under twice the rate", 60, 1.0 / 110, 0},
                        Case{"no vsync: 1 ms frames", 60, 0.001, 1.0 / 60 - 0.001},
                        Case{"no vsync at 144 Hz", 144, 0.001, 1.0 / 144 - 0.001},
                        Case{"unknown rate counts as 60", 0, 0.002, 1.0 / 60 - 0.002}}) {
    FramePacer pacer(c.refresh_hz);
    double now = 100;
    EXPECT_EQ(pacer.after_swap(now), 0) << c.name;  // the first swap only starts the clock
    for (int i = 0; i < 5; ++i) {
      now += c.frame_s;
      const double wait = pacer.after_swap(now);
      EXPECT_NEAR(wait, c.wait_s, 1e-9) << c.name << " frame " << i;
      now += wait;  // the loop sleeps that long
    }
  }
}
