#include "strategies/run_log.h"

#include "shell/file_names.h"
#include "shell/files.h"
#include "shell/platform.h"
#include "strategies/le_bytes.h"
#include "strategies/owner_files.h"
#include "strategies/text_cut.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

namespace {

std::string record_of(std::string line, bool plain) {
  if (!plain) scramble_with_machine_key(line);
  std::string out;
  out.reserve(line.size() + 4);
  put_u32_le(out, static_cast<uint32_t>(line.size()));
  out += line;
  return out;
}

void add(LogLine& out, std::string text, const std::array<float, 4>& colour) {
  if (text.empty()) return;
  out.spans.push_back(LogSpan{std::move(text), colour});
}

std::vector<std::string> split_blanks(const std::string& text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  for (;;) {
    size_t blank = text.find(' ', start);
    if (blank == std::string::npos) {
      tokens.push_back(text.substr(start));
      return tokens;
    }
    tokens.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
}

void colour_barman(LogLine& out, const std::string& line) {
  add(out, "[BARMAN] ", LogColour::kDim);
  std::vector<std::string> t = split_blanks(line.substr(9));
  if (t.size() <= 3) return;
  add(out, t[0] + " ", LogColour::kDefault);
  auto dir_colour = [](const std::string& d) { return d == "LONG" ? LogColour::kGreen : LogColour::kRed; };
  if (t[1] == "ANY") {
    add(out, t[1] + " ", LogColour::kAccent);
    add(out, t[2] + " ", LogColour::kAccent);
    add(out, t[3] + " ", dir_colour(t[3]));
    for (size_t i = 4; i < t.size(); ++i) add(out, " " + t[i], LogColour::kDefault);
    return;
  }
  add(out, t[1] + " ", LogColour::kAccent);
  add(out, t[2] + " ", dir_colour(t[2]));
  if (t.size() == 4) {
    add(out, t[3] + " ", LogColour::kDefault);
    return;
  }
  char* end = nullptr;
  long n = std::strtol(t[3].c_str(), &end, 10);
  if (t[3].empty() || *end != '\0') n = 1;
  const std::string& bars = t[4];
  const long len = static_cast<long>(bars.size());
  for (long i = 0; i < len; ++i) {
    if (i == len - n) add(out, "[", LogColour::kBracket);
    const char c = bars[static_cast<size_t>(i)];
    add(out, kLogSquare, (c == 'U' || c == '.') ? LogColour::kUpBar : LogColour::kDownBar);
    if (i == len - 1) add(out, "]", LogColour::kBracket);
  }
  for (size_t i = 5; i < t.size(); ++i) add(out, " " + t[i], LogColour::kDefault);
}

double leading_number(const std::string& text) {
  size_t i = text.find_first_of("0123456789.");
  if (i == std::string::npos) return 0.0;
  char* end = nullptr;
  double v = std::strtod(text.c_str() + i, &end);
  return end == text.c_str() + i ? 0.0 : v;
}

void colour_keyword(LogLine& out, const std::string& line, const char* keyword, size_t at,
                    const std::array<float, 4>& colour) {
  add(out, line.substr(0, at), LogColour::kDefault);
  add(out, keyword, colour);
}

}  // namespace

std::string log_file_path(const std::string& account, const std::string& strategy_name) {
  const std::string folder = strategies_folder() + "logs/";
  make_dirs(folder);
  return folder + account_file_stem(account) + "_" + safe_file_part(strategy_name) + "_log.bin";
}

bool same_log_file(const std::string& title_a, const std::string& title_b) {
  return safe_file_part(title_a) == safe_file_part(title_b);
}

void append_log_line(const std::string& account, const std::string& title, const std::string& line) {
  append_log_lines(account, title, {line});
}

void append_log_lines(const std::string& account, const std::string& title, const std::vector<std::string>& lines) {
  if (account.empty() || title.empty() || lines.empty()) return;
  const bool plain = owner_is_test_account(account);
  std::string batch;
  for (const std::string& line : lines) batch += record_of(line, plain);
  // One write for the whole batch: a kill can cut only its tail, which the next read trims.
  append_file(log_file_path(account, title), batch);
}

std::vector<std::string> read_log_lines(const std::string& account, const std::string& strategy_name) {
  std::vector<std::string> lines;
  if (account.empty() || strategy_name.empty()) return lines;
  const std::string path = log_file_path(account, strategy_name);
  std::string data, reason;
  const FileRead read = read_whole_file(path, data, &reason);
  // Appends never replace the file, so one that can't be read is only reported, never rewritten.
  if (read == FileRead::unreadable)
    std::cerr << "[RunLog] cannot read " << path << " (" << reason << "); it is left as it is\n";
  if (read != FileRead::ok) return lines;
  const bool plain = owner_is_test_account(account);
  size_t at = 0;
  bool damaged = false;
  bool cut_tail = false;  // the last record was cut short by an interrupted append
  while (at < data.size()) {
    if (data.size() - at < 4) {
      cut_tail = true;
      break;
    }
    const uint32_t n = get_u32_le(data.data() + at);
    if (n > kMaxLogRecord) {
      damaged = true;
      break;
    }
    if (data.size() - at - 4 < n) {
      cut_tail = true;
      break;
    }
    std::string line = data.substr(at + 4, n);
    if (!plain) scramble_with_machine_key(line);
    lines.push_back(std::move(line));
    at += 4 + n;
  }
  if (cut_tail) {
    // Only the end of the file is lost: trim it so that later appends follow whole records.
    if (!truncate_file(path, at)) std::cerr << "[RunLog] could not trim the cut last record of " << path << "\n";
  } else if (damaged) {
    // Appends behind the damage could never be read again: keep the file aside and start a
    // clean one holding the readable lines.
    const std::string aside = keep_aside(path);
    std::cerr << "[RunLog] damaged log " << path << " kept aside as " << (aside.empty() ? "(move failed)" : aside)
              << "\n";
    if (!aside.empty()) {
      std::string clean;
      for (const std::string& line : lines) clean += record_of(line, plain);
      write_file_atomic(path, clean);
    }
  }
  return lines;
}

void delete_log_file(const std::string& account, const std::string& strategy_name) {
  if (account.empty() || strategy_name.empty()) return;
  remove_file(log_file_path(account, strategy_name));
}

bool rename_log_file(const std::string& account, const std::string& old_name, const std::string& new_name) {
  if (account.empty() || old_name.empty() || new_name.empty() || old_name == new_name) return false;
  const std::string from = log_file_path(account, old_name);
  const std::string to = log_file_path(account, new_name);
  if (from == to || !file_exists(from)) return false;
  return rename_file_no_replace(from, to);
}

namespace {

// "%d.%m.%Y %H:%M:%S | " at the start of the line: the header the runner writes for a tick.
bool starts_with_tick_header(const std::string& line) {
  static constexpr char kForm[] = "dd.dd.dddd dd:dd:dd | ";
  const size_t n = sizeof(kForm) - 1;
  if (line.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const bool ok = kForm[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kForm[i];
    if (!ok) return false;
  }
  return true;
}

// "→ SCRIPT STOPPED: " said after a tick: a strategy stopped for its memory. The limits a run
// hits ("... in one run") are said inside the run, under its tick's header.
bool stopped_after_tick(const std::string& line) {
  static constexpr std::string_view kStopped = "\xE2\x86\x92 SCRIPT STOPPED: ", kInRun = " in one run";
  return line.starts_with(kStopped) && !line.ends_with(kInRun);
}

}  // namespace

bool opens_log_group(const std::string& line) {
  return line.rfind("--- ", 0) == 0 || starts_with_tick_header(line) ||
         line.rfind("\xE2\x86\x92 SCRIPT NOT STARTED: ", 0) == 0 || stopped_after_tick(line);
}

std::vector<LogLine> run_log_newest_first(const std::vector<std::string>& file_lines, size_t limit) {
  std::vector<LogLine> out;
  size_t end = file_lines.size();  // one past the last line of the group being placed
  while (end > 0 && out.size() < limit) {
    size_t begin = end - 1;
    while (begin > 0 && !opens_log_group(file_lines[begin])) --begin;
    for (size_t i = begin; i < end && out.size() < limit; ++i) out.push_back(colorize_log_line(file_lines[i]));
    end = begin;
  }
  return out;
}

std::string format_log_time(int64_t unix_ms) {
  std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  char buf[32];
  std::strftime(buf, sizeof(buf), "%d.%m.%Y %H:%M:%S", &tm);
  return buf;
}

LogLine colorize_log_line(const std::string& line) {
  LogLine out;
  out.text = line;
  size_t at = 0;
  if (line.rfind("--- ", 0) == 0) {
    add(out, line, LogColour::kDim);
  } else if (line.rfind("[BARMAN] ", 0) == 0) {
    colour_barman(out, line);
  } else if ((at = line.find(" | ")) != std::string::npos && line.find(" open order ") == std::string::npos) {
    add(out, line.substr(0, at + 3), LogColour::kDefault);
    std::string rest = line.substr(at + 3);
    const auto& colour = rest.find("(+") != std::string::npos   ? LogColour::kGreen
                         : rest.find("(-") != std::string::npos ? LogColour::kRed
                                                                : LogColour::kDefault;
    add(out, std::move(rest), colour);
  } else if ((at = line.find("open order")) != std::string::npos) {
    colour_keyword(out, line, "open order", at, LogColour::kAccent);
    std::string rest = line.substr(at + 10);
    size_t paren = rest.find(" (");
    if (paren != std::string::npos &&
        (rest.find("(+", paren) != std::string::npos || rest.find("(-", paren) != std::string::npos)) {
      add(out, rest.substr(0, paren), LogColour::kDefault);
      add(out, rest.substr(paren), LogColour::kGreen);
    } else {
      add(out, std::move(rest), LogColour::kDefault);
    }
  } else if ((at = line.find("set BASE")) != std::string::npos) {
    colour_keyword(out, line, "set BASE", at, LogColour::kAccent);
    add(out, line.substr(at + 8), LogColour::kDefault);
  } else if ((at = line.find("set LEVEL")) != std::string::npos) {
    colour_keyword(out, line, "set LEVEL", at, LogColour::kAccent);
    std::string rest = line.substr(at + 9);
    size_t arrow = rest.find("\xE2\x86\x92");
    if (arrow == std::string::npos) {
      add(out, std::move(rest), LogColour::kDefault);
    } else {
      std::string before = rest.substr(0, arrow + 3);
      std::string after = rest.substr(arrow + 3);
      const double from = leading_number(before), to = leading_number(after);
      const auto& colour = to > from + 1e-8 ? LogColour::kGreen : to < from - 1e-8 ? LogColour::kRed : LogColour::kDefault;
      add(out, std::move(before), LogColour::kDefault);
      add(out, std::move(after), colour);
    }
  } else if ((at = line.find("set_var")) != std::string::npos) {
    colour_keyword(out, line, "set_var", at, LogColour::kVariable);
    add(out, line.substr(at + 7), LogColour::kDefault);
  } else {
    add(out, line, LogColour::kDefault);
  }
  return out;
}
