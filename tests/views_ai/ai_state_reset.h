#pragma once
// Puts the panel's process-wide state back to how start-up leaves it.
#include <mutex>

#include "views/ai/ai_panel.h"

inline void reset_ai_panel_state() {
  std::lock_guard<std::mutex> lock(ai_answer_mutex);
  ai_answer = kAiAnswerInitial;
  ai_first_piece = true;
  ai_busy = false;
  ai_interval_index = 4;
}
