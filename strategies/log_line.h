#pragma once
// One coloured run-log line as the run-log panel draws it.
#include <array>
#include <string>
#include <vector>

struct LogSpan {
  std::string text;  // "\x01S" stands for a small filled square in `colour`
  std::array<float, 4> colour{0.75f, 0.75f, 0.75f, 1.0f};
};

struct LogLine {
  std::string text;  // the whole line as logged
  std::vector<LogSpan> spans;
};

inline constexpr const char* kLogSquare = "\x01S";
