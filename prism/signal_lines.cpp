/*
 * Decides which log entries a SIGNALS view shows and renders entries as text. signals_filter_of
 * takes the filter for the active log from AppState, the passes overloads test an entry against
 * it, repeats_failure tells add_signal when to drop a failed signal, and the line_text functions
 * fill one row's text fields. Timeframe and direction filter indices are 1-based, and 0 or an
 * out-of-range value means no filter.
 */
#include "prism/signal_lines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "market/timeframes.h"
#include "shell/app_state.h"
#include "shell/format.h"

namespace {

std::string printf_text(const char* format, auto... args) {
  char buf[256];
  const int n = std::snprintf(buf, sizeof(buf), format, args...);
  // n is the untruncated length, so it is capped at the 255 characters the buffer holds; a
  // negative n (an encoding error) gives an empty string.
  return std::string(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof(buf) - 1));
}

bool timeframe_passes(int16_t minutes, int32_t index) {
  // Index 0 or any out-of-range index means no timeframe filter; index 1 selects
  // kTimeframeMinutes[0].
  if (index < 1 || index > static_cast<int32_t>(kTimeframeMinutes.size())) return true;
  return minutes == kTimeframeMinutes[static_cast<size_t>(index - 1)];
}

bool direction_passes(int direction, int32_t index) {
  // Index 1 keeps LONG, 2 keeps SHORT, and any other value keeps all.
  if (index == 1) return direction == 1;
  if (index == 2) return direction == -1;
  return true;
}

}  // namespace

SignalsFilter signals_filter_of(const AppState& state, int mode) {
  SignalsFilter f;
  if (mode == kSignalsModeBarman) {
    f.asset = state.barman_asset_filter;
    f.timeframe = state.barman_tf_filter;
    f.direction = state.barman_dir_filter;
    f.level = kLogLevelTrc;  // levels and status belong to the PRISM log
  } else {
    f.asset = state.prism_asset_filter;
    f.timeframe = state.prism_tf_filter;
    f.direction = state.prism_dir_filter;
    f.status = state.prism_status_filter;
    f.level = state.signals_log_level;
  }
  return f;
}

bool asset_matches(const std::string& base, const std::string& filter) {
  if (filter.empty()) return true;
  auto same = [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  };
  // A case-insensitive substring test, so the filter "th" matches the base "ETH".
  return std::search(base.begin(), base.end(), filter.begin(), filter.end(), same) != base.end();
}

bool passes(const PrismLogEntry& entry, const SignalsFilter& filter) {
  const Prism::PrismSignal& s = entry.signal;
  // The INF level hides every failed signal, whatever the status filter says.
  if (filter.level == kLogLevelInf && !s.passed) return false;
  // Status 1 keeps passed signals, 2 keeps failed ones, and any other value keeps both.
  if (filter.status == 1 && !s.passed) return false;
  if (filter.status == 2 && s.passed) return false;
  return timeframe_passes(s.timeframe, filter.timeframe) && direction_passes(s.direction, filter.direction) &&
         asset_matches(entry.base, filter.asset);
}

bool passes(const BarmanLogEntry& entry, const SignalsFilter& filter) {
  const BarmanEvent& e = entry.event;
  return timeframe_passes(e.timeframe, filter.timeframe) && direction_passes(e.direction, filter.direction) &&
         asset_matches(entry.base, filter.asset);
}

bool repeats_failure(const PrismLogEntry& earlier, const Prism::PrismSignal& signal, int64_t now) {
  const Prism::PrismSignal& e = earlier.signal;
  if (signal.passed || e.passed || e.timeframe != signal.timeframe || e.symbol != signal.symbol) return false;
  // An earlier failure logged exactly kRepeatWindowSeconds ago no longer suppresses a new one.
  if (now - earlier.logged_at >= kRepeatWindowSeconds) return false;
  // All eight checks must agree in ok and reason; one changed reason makes the signal count as
  // new.
  for (size_t i = 0; i < e.checks.size(); ++i)
    if (e.checks[i].ok != signal.checks[i].ok || e.checks[i].reason != signal.checks[i].reason) return false;
  return true;
}

std::string log_time_text(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // If the time cannot be converted, a placeholder of the same width is returned.
  if (!localtime_r(&t, &local)) return "[--:--:--]";
  char buf[16];
  std::strftime(buf, sizeof(buf), "[%H:%M:%S]", &local);
  return buf;
}

std::pair<int, std::string> first_failing_check(const Prism::PrismSignal& signal) {
  for (size_t i = 0; i < signal.checks.size(); ++i)
    if (!signal.checks[i].ok) return {static_cast<int>(i) + 1, signal.checks[i].reason};
  return {-1, "unknown"};
}

PrismLineText prism_line_text(const PrismLogEntry& entry, int level) {
  const Prism::PrismSignal& s = entry.signal;
  PrismLineText line;
  line.time = log_time_text(entry.logged_at);
  line.asset = printf_text("%-8s", entry.base.c_str());
  line.timeframe = printf_text("[%-3s]", timeframe_label(s.timeframe));
  line.direction = s.direction == 1 ? "LONG " : s.direction == -1 ? "SHORT" : "NONE ";
  line.status = s.passed ? "PASS " : "FAIL ";
  const auto& c = s.components;
  // Trace level gives details for every signal. Below it, passed signals get a longer labelled
  // form, and failed ones get a score and their first failing check only at DBG, with no detail
  // otherwise.
  if (level >= kLogLevelTrc) {
    line.detail = printf_text("  score=%.1f [M:%.0f E:%.0f R:%.0f A:%.0f EA:%.0f] reg=%s type=%s prc=%s bars=%d",
                              s.score, c[0], c[1], c[2], c[3], c[4], s.ranging ? "RA" : "TR", s.entry_type.c_str(),
                              format_price(s.entry_price), s.bars);
  } else if (s.passed) {
    line.detail = printf_text("  score=%.1f  regime=%s  type=%s  price=%s  bars=%d", s.score,
                              s.ranging ? "RANGE" : "TREND", s.entry_type.c_str(), format_price(s.entry_price), s.bars);
  } else if (level == kLogLevelDbg) {
    line.detail = printf_text("  score=%.1f  ", s.score);
    const auto [number, text] = first_failing_check(s);
    line.check = "check#" + std::to_string(number) + ": " + text;
  }
  return line;
}

BarmanLineText barman_line_text(const BarmanLogEntry& entry) {
  const BarmanEvent& e = entry.event;
  BarmanLineText line;
  line.time = log_time_text(entry.logged_at);
  line.asset = printf_text("%-8s", entry.base.c_str());
  line.timeframe = printf_text("[%-3s]", timeframe_label(e.timeframe));
  // Any direction other than 1 prints as SHORT.
  line.direction = e.direction == 1 ? "LONG " : "SHORT";
  // bars is clamped to 1..kBarmanRingSize, so 1 bar puts the bracket at kBarmanRingSize - 1, and
  // any count at or above the ring size puts it at 0.
  line.bracket_at = static_cast<int>(kBarmanRingSize) - std::clamp<int>(e.bars, 1, static_cast<int>(kBarmanRingSize));
  line.suffix = printf_text("  M: %.1f%% | V: %.1f%%", e.move_pct, e.volatility_pct);
  return line;
}
