#include "views/ai/ai_prompt.h"

std::string AIPrompt::text(size_t first) const {
  std::string all = head;
  for (size_t i = first; i < entries.size(); ++i) all += entries[i];
  all += tail;
  return all;
}

size_t entries_to_leave_out(const AIPrompt& prompt, size_t limit,
                            const std::function<size_t(const std::string&)>& count_tokens) {
  // Fewer entries never take more tokens, so the fewest to leave out is found by halving.
  size_t low = 0, high = prompt.entries.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (count_tokens(prompt.text(mid)) <= limit) high = mid;
    else low = mid + 1;
  }
  return low;
}
