#include "prism/barman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "prism/prism_store.h"

namespace {

constexpr int64_t kMin = 60000;
constexpr int kTf = 5;
constexpr int64_t kStep = kTf * kMin;

// 'U' rising, 'D' falling, '.' flat; bar k ends at (k + 1) steps.
std::vector<BarmanBar> bars_of(const std::string& pattern, int64_t first = kStep) {
  std::vector<BarmanBar> out;
  int64_t t = first;
  for (char c : pattern) {
    if (c == ' ') {  // a missing period
      t += kStep;
      continue;
    }
    const double open = 100, close = c == 'U' ? 101 : c == 'D' ? 99 : 100;
    out.push_back(BarmanBar{t, open, 102, 98, close});
    t += kStep;
  }
  return out;
}

std::vector<bool> feed(BarmanEngine& b, const std::vector<BarmanBar>& bars, const std::string& symbol = "BTCUSDT") {
  std::vector<bool> produced;
  for (const BarmanBar& bar : bars) produced.push_back(b.on_candle(symbol, kTf, bar));
  return produced;
}

}  // namespace

TEST(Barman, EventTable) {
  struct Case {
    const char* pattern;
    int events;          // produced over the whole pattern
    int last_direction;  // of the last event, 0 when the last bar produced none
    int last_bars;
  } cases[] = {
      {"UUDUUU", 6, +1, 3},
      {"UUUUUUUUUUU", 11, +1, 10},  // the run is capped by the ring
      {"DDD", 3, -1, 3},
      {"UU.", 2, 0, 0},             // flat bar: no event
      {"U U", 1, 0, 0},             // a period missing: neither contiguous nor maximal
      {"DU", 2, +1, 1},
  };
  for (const Case& c : cases) {
    BarmanEngine b;
    std::vector<bool> produced = feed(b, bars_of(c.pattern));
    std::vector<BarmanEvent> events = b.take_events();
    EXPECT_EQ(static_cast<int>(events.size()), c.events) << c.pattern;
    EXPECT_EQ(produced.back(), c.last_direction != 0) << c.pattern;
    if (c.last_direction != 0 && !events.empty()) {
      EXPECT_EQ(events.back().direction, c.last_direction) << c.pattern;
      EXPECT_EQ(events.back().bars, c.last_bars) << c.pattern;
      EXPECT_EQ(events.back().time, bars_of(c.pattern).back().time) << c.pattern;
    }
    EXPECT_TRUE(b.take_events().empty());
  }
}

TEST(Barman, ColoursAndRingText) {
  BarmanEngine b;
  feed(b, bars_of("U.D"));
  EXPECT_EQ(b.barman_ring("BTCUSDT", kTf), "U.D");
  EXPECT_EQ(b.barman_ring("BTCUSDT", 15), "NO_RING");
  std::vector<BarmanEvent> events = b.take_events();
  ASSERT_EQ(events.size(), 2u);  // U and D; the flat bar gives none
  const std::array<uint8_t, 10> want{0, 0, 0, 0, 0, 0, 0, 1, 1, 2};  // flat counts as close >= open
  EXPECT_EQ(events.back().colours, want);
}

TEST(Barman, RepeatedOrOlderBarIgnored) {
  BarmanEngine b;
  auto bars = bars_of("UU");
  feed(b, bars);
  b.take_events();
  EXPECT_FALSE(b.on_candle("BTCUSDT", kTf, bars[1]));
  EXPECT_FALSE(b.on_candle("BTCUSDT", kTf, bars[0]));
  EXPECT_TRUE(b.take_events().empty());
  EXPECT_EQ(b.barman_ring("BTCUSDT", kTf), "UU");
}

TEST(Barman, MoveAndVolatility) {
  BarmanEngine b;
  // Falling run: first open 100 high 101, last close 95 low 94.
  b.on_candle("ETHUSDT", kTf, BarmanBar{kStep, 100, 101, 97, 98});
  b.on_candle("ETHUSDT", kTf, BarmanBar{2 * kStep, 98, 99, 94, 95});
  std::vector<BarmanEvent> events = b.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].bars, 2);
  EXPECT_NEAR(events[1].move_pct, 5.0, 1e-12);
  EXPECT_NEAR(events[1].volatility_pct, (101.0 - 94.0) / 101.0 * 100.0, 1e-12);

  // Rising: (last close - first open) / first open, (last high - first low) / first low.
  b.on_candle("SOLUSDT", kTf, BarmanBar{kStep, 10, 12, 8, 11});
  events = b.take_events();
  EXPECT_NEAR(events[0].move_pct, 10.0, 1e-12);
  EXPECT_NEAR(events[0].volatility_pct, 50.0, 1e-12);

  // Zero or broken denominators and negative results give 0.
  struct Case { BarmanBar bar; double move, vol; } cases[] = {
      {{kStep, 0, 2, 0, 1}, 0, 0},                  // open 0, low 0
      {{kStep, 1, 0.5, 2, 1.5}, 50, 0},             // high below low: volatility negative
      {{kStep, 1, 3, NAN, 2}, 100, 0},              // low not a number
      {{kStep, -2, 1, -4, -1}, 0, 0},               // negative open and low
  };
  for (const Case& c : cases) {
    BarmanEngine e;
    ASSERT_TRUE(e.on_candle("X", kTf, c.bar));
    BarmanEvent ev = e.take_events().at(0);
    EXPECT_DOUBLE_EQ(ev.move_pct, c.move);
    EXPECT_DOUBLE_EQ(ev.volatility_pct, c.vol);
  }
}

TEST(Barman, StreakTable) {
  struct Case {
    const char* pattern;
    int direction, n;
    bool want;
  } cases[] = {
      {"UUU", +1, 11, false}, {"UUU", +1, 0, false}, {"UU", +1, 3, false},
      {"DUU", +1, 2, true},   {"DUU", +1, 1, true},  {"DUU", +1, 3, false},
      {"UUU", -1, 1, false},  {"UDD", -1, 2, true},  {"U U", +1, 2, false},
      {"UU.", +1, 1, false},  {"UUUUUUUUUUUU", +1, 10, true},
  };
  for (const Case& c : cases) {
    BarmanEngine b;
    feed(b, bars_of(c.pattern));
    EXPECT_EQ(b.barman_check_streak("BTCUSDT", kTf, c.direction, c.n), c.want) << c.pattern << " n=" << c.n;
  }
  BarmanEngine none;
  EXPECT_FALSE(none.barman_check_streak("BTCUSDT", kTf, +1, 1));

  // Outputs, written only when asked for.
  BarmanEngine b;
  b.on_candle("BTCUSDT", kTf, BarmanBar{kStep, 100, 101, 99, 99.5});
  b.on_candle("BTCUSDT", kTf, BarmanBar{2 * kStep, 100, 103, 99, 102});
  b.on_candle("BTCUSDT", kTf, BarmanBar{3 * kStep, 102, 106, 101, 104});
  int64_t time = -1;
  double move = -1, vol = -1;
  ASSERT_TRUE(b.barman_check_streak("BTCUSDT", kTf, +1, 2, &time, &move, &vol));
  EXPECT_EQ(time, 3 * kStep);
  EXPECT_NEAR(move, 4.0, 1e-12);
  EXPECT_NEAR(vol, (106.0 - 99.0) / 99.0 * 100.0, 1e-12);
  EXPECT_TRUE(b.barman_check_streak("BTCUSDT", kTf, +1, 1));
}

TEST(Barman, ReseedFromStore) {
  PrismStore store;
  std::vector<Candle> cs;
  for (int i = 1; i <= 15; ++i) cs.push_back(Candle{i * kStep, 100, 102, 98, i % 2 ? 101.0 : 99.0, 1});
  store.merge("BTCUSDT", kTf, cs);
  store.merge("ETHUSDT", 60, {Candle{60 * kMin, 1, 1, 1, 1, 1}});

  BarmanEngine b;
  feed(b, bars_of("DDDD"));  // replaced by the reseed
  b.take_events();
  b.seed_from_store(store);
  EXPECT_TRUE(b.take_events().empty());
  EXPECT_EQ(b.barman_ring("BTCUSDT", kTf), "DUDUDUDUDU");  // newest 10 of 15
  EXPECT_EQ(b.barman_ring("ETHUSDT", 60), ".");
  EXPECT_EQ(b.barman_ring("ETHUSDT", 5), "NO_RING");  // an absent series makes no ring

  // A live bar older than or equal to the store's newest is refused, a newer one accepted.
  EXPECT_FALSE(b.on_candle("BTCUSDT", kTf, BarmanBar{15 * kStep, 100, 102, 98, 101}));
  EXPECT_TRUE(b.on_candle("BTCUSDT", kTf, BarmanBar{16 * kStep, 100, 102, 98, 99}));
  std::vector<BarmanEvent> events = b.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].direction, -1);
  EXPECT_EQ(events[0].bars, 1);
}

TEST(Barman, PendingEventsKeepOnlyTheNewest) {
  BarmanEngine b;
  std::string pattern;
  for (int i = 0; i < 620; ++i) pattern += i % 2 ? 'D' : 'U';
  feed(b, bars_of(pattern));
  std::vector<BarmanEvent> events = b.take_events();
  ASSERT_EQ(events.size(), 500u);
  EXPECT_EQ(events.back().time, 620 * kStep);
  EXPECT_EQ(events.front().time, 121 * kStep);
}

TEST(Barman, KeysRemoveAndSymbols) {
  EXPECT_EQ(barman_key("BTCUSDT", 15), "BTCUSDT:15");
  BarmanEngine b;
  b.on_candle("BTCUSDT", 15, BarmanBar{15 * kMin, 1, 2, 0, 2});
  b.on_candle("BTCUSDT", 60, BarmanBar{60 * kMin, 1, 2, 0, 2});
  b.on_candle("A:B", 5, BarmanBar{5 * kMin, 1, 2, 0, 2});
  auto symbols = b.symbols();
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(symbols, (std::vector<std::string>{"A:B", "BTCUSDT"}));
  b.remove("BTCUSDT", 15);
  EXPECT_EQ(b.barman_ring("BTCUSDT", 15), "NO_RING");
  EXPECT_EQ(b.barman_ring("BTCUSDT", 60), "U");
}
