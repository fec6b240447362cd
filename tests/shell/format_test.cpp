#include "market/base_asset.h"
#include "market/timeframes.h"
#include "shell/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <thread>

TEST(Format, PriceByMagnitude) {
  struct Case { double v; const char* want; } cases[] = {
      {1, "1.00"}, {0.5, "0.500000"}, {0.001, "0.001000"}, {0.0009, "0.00090000"}, {-2, "-2.00000000"},
  };
  for (auto& c : cases) EXPECT_STREQ(format_price(c.v), c.want) << c.v;
}

TEST(Format, AmountTrimsZerosAndPoint) {
  struct Case { double v; const char* want; } cases[] = {
      {0, "0"}, {0.1, "0.1"}, {123.45678912, "123.45678912"}, {1.5, "1.5"}, {2, "2"},
  };
  for (auto& c : cases) EXPECT_STREQ(format_amount(c.v), c.want) << c.v;
}

TEST(Format, BaseAsset) {
  EXPECT_STREQ(base_asset("BTCUSDT"), "BTC");
  EXPECT_STREQ(base_asset("USDT"), "USDT");
  EXPECT_STREQ(base_asset(""), "");
  EXPECT_STREQ(base_asset("ETHBTC"), "ETHBTC");
}

TEST(Format, CompactTrimmedAdaptive) {
  EXPECT_STREQ(format_compact(1500000), "1.50M");
  EXPECT_STREQ(format_compact(2500), "2.50K");
  EXPECT_STREQ(format_compact(12.34), "12.3");
  EXPECT_STREQ(format_compact(0.5), "0.5000");
  EXPECT_STREQ(format_compact(0.005), "0.005000");
  EXPECT_STREQ(format_trimmed(2.5, "%.4f"), "2.5");
  EXPECT_STREQ(format_trimmed(3, "%.4f"), "3");
  EXPECT_STREQ(format_trimmed(10, "%.0f"), "10");
  struct Case { double v; const char* want; } cases[] = {
      {0.01, "0.01"}, {100, "100"}, {0.000001, "0.000001"}, {0.05, "0.05"}, {0.00012, "0.00012"},
  };
  for (auto& c : cases) EXPECT_EQ(format_adaptive_number(c.v), c.want) << c.v;
}

TEST(Format, Timeframes) {
  EXPECT_EQ(timeframe_minutes("2h"), 1);
  EXPECT_EQ(timeframe_minutes("4h"), 240);
  EXPECT_STREQ(timeframe_label(2), "?");
  EXPECT_STREQ(timeframe_label(1440), "1d");
}

TEST(Format, ParseWithFallback) {
  EXPECT_EQ(parse_double_or("abc", 7.0), 7.0);
  EXPECT_EQ(parse_double_or(" 1.5x", 7.0), 1.5);
  EXPECT_EQ(parse_int_or("", 3), 3);
  EXPECT_EQ(parse_int_or(" -12z", 3), -12);
}

TEST(Format, RingsArePerThread) {
  const char* mine = format_price(42);
  std::thread other([] {
    for (int i = 0; i < 16; ++i) format_price(7);
  });
  other.join();
  EXPECT_STREQ(mine, "42.00");
}

TEST(Format, RandomIdNonZeroAndDistinct) {
  uint64_t a = random_id(), b = random_id();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
}

TEST(Format, Boundaries) {
  // Price: the rule changes at 1 and at 0.001.
  EXPECT_STREQ(format_price(0.99), "0.990000");
  EXPECT_STREQ(format_price(1234.5678), "1234.57");
  EXPECT_STREQ(format_price(0.00099999), "0.00099999");
  EXPECT_STREQ(format_price(0), "0.00000000");
  // Compact: the rule changes at 1e6, 1e3, 1 and 0.01.
  struct Compact { double v; const char* want; } compact[] = {
      {1e6, "1.00M"}, {999999, "1000.00K"}, {1000, "1.00K"}, {999.9, "999.9"},
      {1, "1.0"},     {0.99, "0.9900"},     {0.01, "0.0100"}, {0.0099, "0.009900"}, {-5, "-5.000000"},
  };
  for (auto& c : compact) EXPECT_STREQ(format_compact(c.v), c.want) << c.v;
  // Adaptive: "%.0f" from 1, "%.4g" from 0.001, five decimals below, "%.8f" under 0.00001.
  struct Adaptive { double v; const char* want; } adaptive[] = {
      {1, "1"},           {2.5, "2"},          {1234.6, "1235"},     {0.5, "0.5"},
      {0.001, "0.001"},   {0.0012345, "0.001234"}, {0.00012, "0.00012"}, {0.0001, "0.0001"},
      {0.00005, "0.00005"}, {0.00001, "0.00001"}, {0.000005, "0.000005"}, {0.00000001, "0.00000001"},
      {0, "0"},
  };
  for (auto& c : adaptive) EXPECT_EQ(format_adaptive_number(c.v), c.want) << c.v;
  char g4[16];
  format_g4(g4, 3.14159);
  EXPECT_STREQ(g4, "3.142");
  format_g4(g4, 1e-9);
  EXPECT_STREQ(g4, "1e-09");
}

TEST(Format, LongTextsAreCutToTheBuffer) {
  EXPECT_EQ(std::string(format_amount(1e70)).size(), 63u);
  EXPECT_EQ(std::string(format_price(1e40)).size(), 31u);
  EXPECT_STREQ(base_asset(std::string(40, 'A') + "USDT"), std::string(31, 'A').c_str());
  EXPECT_STREQ(base_asset("USDTUSDT"), "USDTUSDT");  // the first "USDT" is not at the end
}

TEST(Format, RingSlotsStayValidForTheirCycle) {
  const char* p[4];
  for (int i = 0; i < 4; ++i) p[i] = format_price(i + 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(p[i]), std::to_string(i + 1) + ".00");
  const char* a[8];
  for (int i = 0; i < 8; ++i) a[i] = format_amount(i + 0.5);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(std::string(a[i]), std::to_string(i) + ".5");
  EXPECT_EQ(format_amount(9), a[0]);  // the ninth call reuses the first slot
  const char* b0 = base_asset("AUSDT");
  base_asset("BUSDT");
  base_asset("CUSDT");
  base_asset("DUSDT");
  EXPECT_STREQ(b0, "A");
}

TEST(Format, EachThreadHasItsOwnRings) {
  // Two threads format at once; every text a thread got must still be its own.
  auto worker = [](double base, bool& ok) {
    ok = true;
    for (int i = 0; i < 2000; ++i) {
      const char* price = format_price(base + i);
      const char* amount = format_amount(base + i);
      const char* asset = base_asset(base > 100 ? "XUSDT" : "YUSDT");
      std::this_thread::yield();
      ok = ok && std::string(price) == std::to_string(static_cast<int>(base) + i) + ".00" &&
           std::string(amount) == std::to_string(static_cast<int>(base) + i) &&
           std::string(asset) == (base > 100 ? "X" : "Y");
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread t1(worker, 1000.0, std::ref(ok1));
  std::thread t2(worker, 10.0, std::ref(ok2));
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

TEST(Format, TimeframeTableBothWays) {
  for (size_t i = 0; i < kTimeframeLabels.size(); ++i) {
    EXPECT_EQ(timeframe_minutes(kTimeframeLabels[i]), kTimeframeMinutes[i]);
    EXPECT_STREQ(timeframe_label(kTimeframeMinutes[i]), kTimeframeLabels[i]);
  }
  EXPECT_EQ(timeframe_minutes(""), 1);
  EXPECT_EQ(timeframe_minutes("1M"), 1);
  EXPECT_STREQ(timeframe_label(0), "?");
}

TEST(Format, ParseEdges) {
  EXPECT_EQ(parse_double_or("", 2.0), 2.0);
  EXPECT_EQ(parse_double_or(nullptr, 2.0), 2.0);
  EXPECT_EQ(parse_double_or("  -3e2", 2.0), -300.0);
  EXPECT_EQ(parse_double_or(".5", 2.0), 0.5);
  EXPECT_EQ(parse_int_or("+7", 3), 7);
  EXPECT_EQ(parse_int_or("x1", 3), 3);
  EXPECT_EQ(parse_int_or("1.9", 3), 1);
  EXPECT_EQ(parse_int_or("99999999999", 3), INT_MAX);
  EXPECT_EQ(parse_int_or("-99999999999", 3), INT_MIN);
}

#include "shell/file_names.h"

TEST(FileNames, AccountStemKeepsOrdinaryTitlesAndDefusesPaths) {
  struct Case { const char* title; const char* want; } cases[] = {
      {"Main account", "Main account"}, {"Тест", "Тест"}, {"../etc/passwd", "_._etc_passwd"},
      {"a\\b", "a_b"}, {".hidden", "_hidden"}, {"tab\there", "tab_here"}, {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(account_file_stem(c.title), c.want) << c.title;
}
