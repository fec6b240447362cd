// "app_state.txt": its exact text, every older version, damaged files, and rescaling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <filesystem>
#include <locale>
#include <string>

#include "shell/app_state.h"
#include "shell/files.h"
#include "shell/platform.h"
#include "shell/ui_scale.h"

namespace {

void expect_rect(const Rect& r, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(r.x, x);
  EXPECT_FLOAT_EQ(r.y, y);
  EXPECT_FLOAT_EQ(r.w, w);
  EXPECT_FLOAT_EQ(r.h, h);
}

AppState sample_state() {
  AppState s;
  s.view = AppView::Portfolio;
  s.selected_strategy = "  Grid bot  v2 ";
  s.chart_span = 86400;
  s.ob_width = 321.5f;
  s.price_pane_ratio = 0.7f;
  s.volume_pane_ratio = 0.3f;
  s.extra_rects = {{1, 2, 3, 4}, {-1, 0, 5.5f, 6}, {1234.5678f, 1e6f, 0.25f, -1}};
  s.settings_rect = {10, 20, 300, 400};
  s.desk_rect = {-1, -1, 500, 250};
  s.desk_history_height = 150;
  s.chart_rect = {0, 0, 800, 600};
  s.assets_rect = {1, 1, 2, 2};
  s.orders_rect = {3, 3, 4, 4};
  s.signals_rect = {5, 5, 6, 6};
  s.prism_settings_rect = {7, 7, 8, 8};
  s.spare_rect = {9, 9, 10, 10};
  s.active_account = 2;
  return s;
}

// Version 13 with every stored field set; the shape older versions are cut from.
std::string v13_text() {
  return "13\n"
         "86400\n321.5\n0.7\n0.3\n3\n"
         "  Grid bot  v2 \n"
         "3\n1 2 3 4\n-1 0 5.5 6\n1234.57 1e+06 0.25 -1\n"
         "10 20 300 400\n-1 -1 500 250\n150\n"
         "0 0 800 600\n1 1 2 2\n3 3 4 4\n5 5 6 6\n7 7 8 8\n9 9 10 10\n"
         "2 1.5\n";
}

}  // namespace

TEST(AppStateFile, WritesTheDocumentedLines) {
  // Floats are written with at most six significant digits: 1234.5678 -> 1234.57, 1e6 -> 1e+06.
  EXPECT_EQ(sample_state().to_text(1.5f), v13_text());
  const std::string defaults = AppState().to_text(1.0f);
  EXPECT_EQ(defaults,
            "13\n0\n-1\n0.75\n0.25\n0\n\n0\n-1 -1 -1 -1\n-1 -1 -1 -1\n120\n"
            "-1 -1 -1 -1\n-1 -1 -1 -1\n-1 -1 -1 -1\n-1 -1 -1 -1\n-1 -1 -1 -1\n-1 -1 -1 -1\n-1 1\n");
}

TEST(AppStateFile, RoundTripKeepsEveryStoredField) {
  const AppState in = sample_state();
  AppState out;
  ASSERT_TRUE(out.load_from_text(in.to_text(1.5f)));
  EXPECT_EQ(out.view, AppView::Portfolio);
  EXPECT_EQ(out.selected_strategy, "  Grid bot  v2 ");
  EXPECT_DOUBLE_EQ(out.chart_span, 86400);
  EXPECT_FLOAT_EQ(out.ob_width, 321.5f);
  EXPECT_FLOAT_EQ(out.price_pane_ratio, 0.7f);
  EXPECT_FLOAT_EQ(out.volume_pane_ratio, 0.3f);
  ASSERT_EQ(out.extra_rects.size(), 3u);
  EXPECT_FLOAT_EQ(out.extra_rects[1][2], 5.5f);
  EXPECT_FLOAT_EQ(out.extra_rects[2][0], 1234.57f);  // six digits survive, no more
  EXPECT_FLOAT_EQ(out.extra_rects[2][1], 1e6f);
  expect_rect(out.settings_rect, 10, 20, 300, 400);
  expect_rect(out.desk_rect, -1, -1, 500, 250);
  EXPECT_FLOAT_EQ(out.desk_history_height, 150);
  expect_rect(out.chart_rect, 0, 0, 800, 600);
  expect_rect(out.prism_settings_rect, 7, 7, 8, 8);
  expect_rect(out.spare_rect, 9, 9, 10, 10);
  EXPECT_EQ(out.active_account, 2);
  EXPECT_FLOAT_EQ(out.saved_scale, 1.5f);
  // The page block is never part of the file.
  EXPECT_EQ(out.symbol, "BTCUSDT");
  EXPECT_EQ(out.interval, "15m");
  EXPECT_EQ(out.watchlist.size(), 4u);
}

TEST(AppStateFile, IgnoresTheProcessLocale) {
  struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const std::string text = sample_state().to_text(1.5f);
  AppState out;
  out.load_from_text(text);
  std::locale::global(previous);
  EXPECT_EQ(text, v13_text());
  EXPECT_FLOAT_EQ(out.ob_width, 321.5f);
  EXPECT_FLOAT_EQ(out.saved_scale, 1.5f);
}

// Older versions: 1-10 carry two obsolete lines after the version, 11-12 have no spare_rect,
// 11 and older no scale; anything without a number is version 0 (read like 11).
struct VersionCase {
  const char* name;
  std::string text;
  bool has_spare;
  float scale;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class AppStateVersions : public testing::TestWithParam<VersionCase> {};

TEST_P(AppStateVersions, AreRead) {
  const VersionCase& c = GetParam();
  AppState s;
  ASSERT_TRUE(s.load_from_text(c.text));
  EXPECT_EQ(s.view, 3);
  EXPECT_EQ(s.selected_strategy, "  Grid bot  v2 ");
  EXPECT_FLOAT_EQ(s.ob_width, 321.5f);
  ASSERT_EQ(s.extra_rects.size(), 3u);
  expect_rect(s.prism_settings_rect, 7, 7, 8, 8);
  if (c.has_spare)
    expect_rect(s.spare_rect, 9, 9, 10, 10);
  else
    expect_rect(s.spare_rect, -1, -1, -1, -1);
  EXPECT_EQ(s.active_account, 2);
  EXPECT_FLOAT_EQ(s.saved_scale, c.scale);
}

namespace {
std::string with_version(const std::string& first_lines, bool spare, bool scale) {
  std::string body = v13_text().substr(3);  // without "13\n"
  if (!spare) body.replace(body.find("9 9 10 10\n"), 10, "");
  if (!scale) body.replace(body.find("2 1.5\n"), 6, "2\n");
  return first_lines + body;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    AllVersions, AppStateVersions,
    testing::Values(VersionCase{"v13", with_version("13\n", true, true), true, 1.5f},
                    VersionCase{"v12", with_version("12\n", false, true), false, 1.5f},
                    VersionCase{"v11", with_version("11\n", false, false), false, 1.0f},
                    VersionCase{"v10", with_version("10\nold a\nold b\n", false, false), false, 1.0f},
                    VersionCase{"v7", with_version("7\n1 2 3\nanything\n", false, false), false, 1.0f},
                    VersionCase{"v1", with_version("  1 trailing words\nx\ny\n", false, false), false, 1.0f},
                    VersionCase{"no_number", with_version("version\n", false, false), false, 1.0f},
                    VersionCase{"out_of_int_range", with_version("99999999999\n", false, false), false, 1.0f},
                    VersionCase{"future", with_version("14\n", true, true), true, 1.5f}),
    [](const testing::TestParamInfo<VersionCase>& p) { return std::string(p.param.name); });

TEST(AppStateFile, BadTokenStopsReadingAndZeroesThatValue) {
  AppState s;
  s.extra_rects = {{1, 1, 1, 1}};
  s.selected_strategy = "kept";
  ASSERT_TRUE(s.load_from_text("13\n500\nwide\n0.6\n0.4\n2\nnew title\n1\n1 2 3 4\n"));
  EXPECT_DOUBLE_EQ(s.chart_span, 500);
  EXPECT_FLOAT_EQ(s.ob_width, 0);             // the value that failed
  EXPECT_FLOAT_EQ(s.price_pane_ratio, 0.75f);  // later values keep their defaults...
  EXPECT_EQ(s.view, 0);                        // ...except the view
  EXPECT_TRUE(s.extra_rects.empty());          // and the entry count
  EXPECT_EQ(s.selected_strategy, "kept");
  EXPECT_FLOAT_EQ(s.desk_history_height, 120);
  EXPECT_FLOAT_EQ(s.saved_scale, 1.0f);
}

TEST(AppStateFile, BadTokenLateInTheFileKeepsWhatWasRead) {
  std::string text = v13_text();
  text.replace(text.find("150\n"), 4, "1x0\n");  // "1" reads, then "x0" fails on chart_rect.x
  AppState s;
  ASSERT_TRUE(s.load_from_text(text));
  EXPECT_EQ(s.view, 3);
  EXPECT_EQ(s.extra_rects.size(), 3u);
  EXPECT_FLOAT_EQ(s.desk_history_height, 1);
  EXPECT_FLOAT_EQ(s.chart_rect.x, 0);
  EXPECT_FLOAT_EQ(s.chart_rect.w, -1);
  EXPECT_EQ(s.active_account, -1);
}

TEST(AppStateFile, EmptyFileKeepsDefaults) {
  AppState s;
  s.extra_rects = {{1, 2, 3, 4}};
  s.view = 4;
  ASSERT_TRUE(s.load_from_text(""));
  EXPECT_EQ(s.view, 0);
  EXPECT_TRUE(s.extra_rects.empty());
  EXPECT_FLOAT_EQ(s.ob_width, -1);
  EXPECT_FLOAT_EQ(s.price_pane_ratio, 0.75f);
  EXPECT_EQ(s.active_account, -1);
  EXPECT_FLOAT_EQ(s.saved_scale, 1.0f);
}

TEST(AppStateFile, NegativeChartSpanBecomesZero) {
  std::string text = v13_text();
  text.replace(text.find("86400"), 5, "-3600");
  AppState s;
  s.load_from_text(text);
  EXPECT_DOUBLE_EQ(s.chart_span, 0);
}

TEST(AppStateFile, HugeEntryCountIsNotAllocated) {
  for (const char* count : {"18446744073709551615", "-1", "4000000000"}) {
    std::string text = v13_text();
    text.replace(text.find("\n3\n1 2 3 4"), 3, std::string("\n") + count + "\n");
    AppState s;
    ASSERT_TRUE(s.load_from_text(text)) << count;
    EXPECT_TRUE(s.extra_rects.empty()) << count;
    expect_rect(s.settings_rect, -1, -1, -1, -1);  // reading stopped at the count
    EXPECT_EQ(s.view, 3);
  }
}

// Rescaling: sizes above 0 are multiplied by new / saved scale; -1 marks, zeros, the span and
// the ratios stay.
struct RescaleCase {
  const char* name;
  float saved;
  float now;
  float factor;  // 1 = nothing changes
  float saved_after;
};
void PrintTo(const RescaleCase& c, std::ostream* os) { *os << c.name; }

class AppStateRescale : public testing::TestWithParam<RescaleCase> {};

TEST_P(AppStateRescale, ScalesPositiveSizes) {
  const RescaleCase& c = GetParam();
  AppState s = sample_state();
  s.saved_scale = c.saved;
  s.rescale(c.now);
  const float f = c.factor;
  EXPECT_FLOAT_EQ(s.ob_width, 321.5f * f);
  EXPECT_FLOAT_EQ(s.desk_history_height, 150 * f);
  expect_rect(s.settings_rect, 10 * f, 20 * f, 300 * f, 400 * f);
  expect_rect(s.desk_rect, -1, -1, 500 * f, 250 * f);
  expect_rect(s.chart_rect, 0, 0, 800 * f, 600 * f);
  expect_rect(s.assets_rect, 1 * f, 1 * f, 2 * f, 2 * f);
  expect_rect(s.orders_rect, 3 * f, 3 * f, 4 * f, 4 * f);
  expect_rect(s.signals_rect, 5 * f, 5 * f, 6 * f, 6 * f);
  expect_rect(s.prism_settings_rect, 7 * f, 7 * f, 8 * f, 8 * f);
  expect_rect(s.spare_rect, 9 * f, 9 * f, 10 * f, 10 * f);
  EXPECT_FLOAT_EQ(s.extra_rects[1][0], -1);
  EXPECT_FLOAT_EQ(s.extra_rects[1][1], 0);
  EXPECT_FLOAT_EQ(s.extra_rects[1][2], 5.5f * f);
  EXPECT_FLOAT_EQ(s.extra_rects[2][3], -1);
  EXPECT_DOUBLE_EQ(s.chart_span, 86400);
  EXPECT_FLOAT_EQ(s.price_pane_ratio, 0.7f);
  EXPECT_FLOAT_EQ(s.volume_pane_ratio, 0.3f);
  EXPECT_FLOAT_EQ(s.saved_scale, c.saved_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppStateRescale,
    testing::Values(RescaleCase{"up_1_to_1_5", 1.0f, 1.5f, 1.5f, 1.5f},
                    RescaleCase{"down_2_to_1", 2.0f, 1.0f, 0.5f, 1.0f},
                    RescaleCase{"same_scale", 1.25f, 1.25f, 1.0f, 1.25f},
                    RescaleCase{"difference_under_0_001", 1.0f, 1.0009f, 1.0f, 1.0f},
                    RescaleCase{"saved_0_01_disables", 0.01f, 2.0f, 1.0f, 0.01f},
                    RescaleCase{"saved_0_disables", 0.0f, 2.0f, 1.0f, 0.0f},
                    RescaleCase{"saved_negative_disables", -1.0f, 2.0f, 1.0f, -1.0f}),
    [](const testing::TestParamInfo<RescaleCase>& p) { return std::string(p.param.name); });

class AppStateOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx_app_state_XXXXXX";
    dir_ = mkdtemp(tmpl);
    set_exe_dir_override(dir_);
  }
  void TearDown() override {
    set_exe_dir_override("");
    ui_scale = 1.0f;
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(AppStateOnDisk, MissingFileLeavesTheRecordUnchanged) {
  AppState s = sample_state();
  EXPECT_FALSE(s.load());
  EXPECT_EQ(s.to_text(1.5f), v13_text());
}

TEST_F(AppStateOnDisk, VersionElevenFileRescaledAndSavedAtTheNewScale) {
  ASSERT_TRUE(write_file_atomic(dir_ + "/app_state.txt", with_version("11\n", false, false)));
  AppState s;
  ASSERT_TRUE(s.load());
  ui_scale = 1.5f;
  s.rescale(ui_scale);
  EXPECT_FLOAT_EQ(s.ob_width, 321.5f * 1.5f);
  expect_rect(s.spare_rect, -1, -1, -1, -1);
  s.save();
  std::string text;
  ASSERT_TRUE(read_file(dir_ + "/app_state.txt", text));
  EXPECT_EQ(text.substr(0, 3), "13\n");
  EXPECT_EQ(text.substr(text.size() - 7), "\n2 1.5\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/app_state.txt.tmp"));
  AppState again;
  ASSERT_TRUE(again.load());
  EXPECT_FLOAT_EQ(again.ob_width, 482.25f);
  EXPECT_FLOAT_EQ(again.saved_scale, 1.5f);
}

TEST_F(AppStateOnDisk, FailedSaveKeepsThePreviousFile) {
  ASSERT_TRUE(write_file_atomic(dir_ + "/app_state.txt", v13_text()));
  // A folder in the temporary file's place makes the write fail before the old file is touched.
  std::filesystem::create_directory(dir_ + "/app_state.txt.tmp");
  AppState().save();
  std::string text;
  ASSERT_TRUE(read_file(dir_ + "/app_state.txt", text));
  EXPECT_EQ(text, v13_text());
}

// A huge stored size rescaled, and values that are not finite in memory: the file still reads
// back whole, up to the active account on its last line.
TEST_F(AppStateOnDisk, EveryWrittenValueReadsBack) {
  AppState s = sample_state();
  s.settings_rect = {3e38f, 10, 3e38f, 400};
  s.saved_scale = 1.0f;
  s.rescale(2.0f);
  EXPECT_TRUE(std::isfinite(s.settings_rect.x));
  EXPECT_FLOAT_EQ(s.settings_rect.y, 20);
  s.ob_width = std::numeric_limits<float>::infinity();
  s.chart_span = std::nan("");
  s.desk_rect.w = -std::numeric_limits<float>::infinity();
  s.extra_rects[0][1] = std::nanf("");
  s.selected_strategy = "two\nlines";
  ui_scale = 2.0f;
  s.save();

  AppState again;
  ASSERT_TRUE(again.load());
  EXPECT_EQ(again.active_account, 2);
  EXPECT_FLOAT_EQ(again.saved_scale, 2.0f);
  EXPECT_GT(again.settings_rect.x, 3e38f);
  EXPECT_FLOAT_EQ(again.ob_width, -1);
  EXPECT_DOUBLE_EQ(again.chart_span, 0);
  EXPECT_FLOAT_EQ(again.desk_rect.w, -1);
  EXPECT_FLOAT_EQ(again.extra_rects[0][1], 0);
  EXPECT_EQ(again.selected_strategy, "two");
  expect_rect(again.spare_rect, 18, 18, 20, 20);  // the last rectangle, rescaled by 2
}

// A file that exists but can't be read (here a folder in its place) is no first start: it is
// moved aside and reported, and the next save writes a new file beside the kept one.
TEST_F(AppStateOnDisk, UnreadableFileIsKeptAsideAndReported) {
  const std::string path = dir_ + "/app_state.txt";
  std::filesystem::create_directory(path);
  std::ofstream(path + "/inside") << "user data";
  AppState s = sample_state();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(s.load());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[AppState] Cannot read " + path), std::string::npos) << err;
  EXPECT_NE(err.find("kept as " + path + ".bad-"), std::string::npos) << err;
  EXPECT_EQ(s.to_text(1.5f), v13_text());  // the record is unchanged
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    if (entry.path().filename().string().rfind("app_state.txt.bad-", 0) == 0) {
      ++kept;
      EXPECT_TRUE(std::filesystem::exists(entry.path() / "inside"));
    }
  EXPECT_EQ(kept, 1);
  s.save();
  AppState again;
  EXPECT_TRUE(again.load());
}
