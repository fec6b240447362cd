#include "shell/format.h"

#include <gtest/gtest.h>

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

#include "shell/file_names.h"

TEST(FileNames, AccountStemKeepsOrdinaryTitlesAndDefusesPaths) {
  struct Case { const char* title; const char* want; } cases[] = {
      {"Main account", "Main account"}, {"Тест", "Тест"}, {"../etc/passwd", "_._etc_passwd"},
      {"a\\b", "a_b"}, {".hidden", "_hidden"}, {"tab\there", "tab_here"}, {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(account_file_stem(c.title), c.want) << c.title;
}
