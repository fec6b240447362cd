#pragma once
// Run logs: the colouring of a logged line, the time format, and the per-account,
// per-strategy log file of length-prefixed records (scrambled unless a test account).
#include "strategies/log_line.h"

#include <cstdint>
#include <string>
#include <vector>

namespace LogColour {
inline constexpr std::array<float, 4> kDefault{0.75f, 0.75f, 0.75f, 1.0f};
inline constexpr std::array<float, 4> kDim{0.55f, 0.55f, 0.6f, 1.0f};
inline constexpr std::array<float, 4> kAccent{0.29f, 0.56f, 0.85f, 1.0f};
inline constexpr std::array<float, 4> kGreen{0.07f, 0.72f, 0.53f, 1.0f};
inline constexpr std::array<float, 4> kRed{0.93f, 0.30f, 0.37f, 1.0f};
inline constexpr std::array<float, 4> kBracket{0.6f, 0.6f, 0.6f, 1.0f};
inline constexpr std::array<float, 4> kUpBar{0.047f, 0.498f, 0.361f, 1.0f};
inline constexpr std::array<float, 4> kDownBar{0.71f, 0.23f, 0.28f, 1.0f};
inline constexpr std::array<float, 4> kVariable{0.18f, 0.8f, 0.44f, 1.0f};
}  // namespace LogColour

// Longest line a record may hold; a longer length field marks a damaged file.
inline constexpr uint32_t kMaxLogRecord = 0x100000;

// strategies/logs/<account>_<name>_log.bin with the account's file stem and the strategy name's
// file-safe form; creates the folders.
std::string log_file_path(const std::string& account, const std::string& strategy_name);

// Two titles whose logs are one file (they differ only where the file name has '_').
bool same_log_file(const std::string& title_a, const std::string& title_b);

void append_log_line(const std::string& account, const std::string& title, const std::string& line);
// One record per line, the whole batch written with one write.
void append_log_lines(const std::string& account, const std::string& title, const std::vector<std::string>& lines);

// All lines in file order. A cut last record (an append interrupted by a kill) is trimmed off in
// place. A damaged file (an oversized length) is moved aside and replaced by its readable lines,
// so later appends are not lost behind the damage.
std::vector<std::string> read_log_lines(const std::string& account, const std::string& strategy_name);

void delete_log_file(const std::string& account, const std::string& strategy_name);

// Renames the log file; never replaces an existing file of the new name. True when renamed.
bool rename_log_file(const std::string& account, const std::string& old_name, const std::string& new_name);

// "%d.%m.%Y %H:%M:%S" in local time.
std::string format_log_time(int64_t unix_ms);

LogLine colorize_log_line(const std::string& line);

// True for a line that opens one of the runner's groups: a START or END line, a tick's header
// ("<log time> | ..."), or the engine's "→ SCRIPT NOT STARTED" notice or its "→ SCRIPT STOPPED"
// notice of a memory stop (a limit hit inside a run stays in that run's tick).
// The file keeps no group marks, so the runner's own line forms tell where a group begins.
bool opens_log_group(const std::string& line);

// A run log as read from its file (file order) in the order the panel shows it: the newest group
// first, each group's lines in the order they were written (as the runner inserted them), at
// most `limit` lines, coloured.
std::vector<LogLine> run_log_newest_first(const std::vector<std::string>& file_lines, size_t limit);
