#pragma once
// What the SIGNALS window lists: the logged records, the filters a record must pass and the
// texts of its line. Window-free, so that tests reach every rule without drawing.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "prism/barman.h"
#include "prism/signal.h"

struct AppState;

struct PrismLogEntry {
  Prism::PrismSignal signal;
  int64_t logged_at = 0;  // Unix seconds
  std::string base;       // the symbol's base asset, kept for filtering and drawing
};

struct BarmanLogEntry {
  BarmanEvent event;
  int64_t logged_at = 0;  // Unix seconds
  std::string base;
};

inline constexpr int kSignalsModePrism = 0;
inline constexpr int kSignalsModeBarman = 1;
inline constexpr int kLogLevelInf = 0;
inline constexpr int kLogLevelDbg = 1;
inline constexpr int kLogLevelTrc = 2;

// Combo items of the filters, index = the stored filter value.
inline constexpr std::array<const char*, 8> kTimeframeFilterItems = {"ANY TF", "1m", "5m", "15m", "30m", "1h", "4h", "1d"};
inline constexpr std::array<const char*, 3> kDirectionFilterItems = {"ANY DIR", "LONG", "SHORT"};
inline constexpr std::array<const char*, 3> kStatusFilterItems = {"ANY STATUS", "SUCCESS", "FAIL"};

// The filters of one mode. Indices outside their lists filter nothing.
struct SignalsFilter {
  std::string asset;  // "" = any; else the base asset must contain it, case aside
  int32_t timeframe = 0;  // 0 any, 1..7 = 1m..1d
  int32_t direction = 0;  // 0 any, 1 LONG, 2 SHORT
  int32_t status = 0;     // PRISM: 0 any, 1 passed, 2 failed
  int32_t level = kLogLevelDbg;  // PRISM: at INF only passed entries are listed
};

// The filters the state holds for the mode (0 PRISM, 1 BARMAN).
SignalsFilter signals_filter_of(const AppState& state, int mode);

bool asset_matches(const std::string& base, const std::string& filter);
bool passes(const PrismLogEntry& entry, const SignalsFilter& filter);
bool passes(const BarmanLogEntry& entry, const SignalsFilter& filter);

// A failed signal that repeats `earlier` (same symbol and timeframe, earlier also failed, all
// eight checks identical with their texts) logged less than 600 s before `now`.
inline constexpr int64_t kRepeatWindowSeconds = 600;
bool repeats_failure(const PrismLogEntry& earlier, const Prism::PrismSignal& signal, int64_t now);

// "[%H:%M:%S]" of Unix seconds in local time.
std::string log_time_text(int64_t seconds);

// The number (1..8) and text of the first failing check; -1 and "unknown" when none failed.
std::pair<int, std::string> first_failing_check(const Prism::PrismSignal& signal);

// The texts of one PRISM line, drawn one after another in their colours.
struct PrismLineText {
  std::string time;       // "[12:34:56]"
  std::string asset;      // "%-8s"
  std::string timeframe;  // "[%-3s]"
  std::string direction;  // "LONG ", "SHORT" or "NONE "
  std::string status;     // "PASS " or "FAIL "
  std::string detail;     // grey tail for the level ("" when none)
  std::string check;      // DBG, failed: "check#%d: %s" right after the detail; else ""
};
PrismLineText prism_line_text(const PrismLogEntry& entry, int level);

struct BarmanLineText {
  std::string time;
  std::string asset;
  std::string timeframe;
  std::string direction;  // "LONG " or "SHORT"
  int bracket_at = 0;     // the "[" goes before this cell (0..9), enclosing the run
  std::string suffix;     // "  M: 5.0% | V: 6.9%"
};
BarmanLineText barman_line_text(const BarmanLogEntry& entry);
