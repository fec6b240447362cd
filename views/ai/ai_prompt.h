#pragma once
// A prompt in three parts: a header that says what to do, data entries (oldest first) and a tail
// where the answer begins. When the whole is too long for the model, the oldest entries are left
// out, so the instruction and the tail always reach it.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct AIPrompt {
  std::string head;
  std::vector<std::string> entries;
  std::string tail;

  // The text with the entries from `first` on (all of them by default).
  std::string text(size_t first = 0) const;
};

// How many of the oldest entries to leave out so that count_tokens(text) is at most `limit`: the
// fewest that do, or every entry when the header and the tail alone are longer.
size_t entries_to_leave_out(const AIPrompt& prompt, size_t limit,
                            const std::function<size_t(const std::string&)>& count_tokens);
