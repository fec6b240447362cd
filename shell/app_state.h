#pragma once
// The one record of application and UI state passed to every page, and "app_state.txt".
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/page_block_record.h"

// The pages, as stored in AppState::view and the sidebar. Written AppView::Market etc.
struct AppView {
  static constexpr int32_t Market = 0, Strategies = 1, Prism = 2, Portfolio = 3, World = 4, Settings = 5;
};

// x, y, width, height in pixels of the current UI scale; -1 = unset (the page's own placement).
struct Rect {
  float x = -1, y = -1, w = -1, h = -1;
};

// The page block (symbol, interval, watch list, SIGNALS settings, ...) is the base: mirrored with
// the active account and stored in "data.bin", never in "app_state.txt".
struct AppState : PageBlock {
  int32_t view = 0;
  std::string selected_strategy;
  double chart_span = 0;
  float ob_width = -1;
  float price_pane_ratio = 0.75f;
  float volume_pane_ratio = 0.25f;
  std::vector<std::array<float, 4>> extra_rects;
  Rect settings_rect;
  Rect desk_rect;
  float desk_history_height = 120;
  int32_t desk_side = 0;
  char desk_price_text[32] = {};
  char desk_amount_text[32] = {};
  bool desk_price_filled = false;
  int64_t selected_order_id = 0;
  Rect chart_rect;
  Rect assets_rect;
  Rect orders_rect;
  Rect signals_rect;
  Rect prism_settings_rect;
  Rect spare_rect;
  int32_t active_account = -1;
  float saved_scale = 1.0f;
  // Set by load() when "app_state.txt" exists but could not be read nor moved aside: save()
  // then leaves it alone. Not stored.
  bool keep_unreadable_file = false;
  // Counts the accounts' page blocks applied to this state (at start-up and at every account
  // switch): what the pages hold beside the page block, such as a pick not yet stored, belongs to
  // the block applied last. A position in the account list can't tell accounts apart: removing
  // an account moves the ones after it. Not stored.
  uint32_t page_block_serial = 0;

  // exe_dir() + "app_state.txt"; false when it is missing or can't be read (the record is then
  // unchanged). A file that exists but can't be read is moved aside and reported on stderr.
  bool load();
  // Writes the file anew (atomically) with the current ui_scale on the last line; failure is silent.
  // Every number is written finite, so that the file always reads back whole.
  void save() const;
  // Multiplies the stored pixel sizes by new_scale / saved_scale.
  void rescale(float new_scale);

  // The text forms, for tests and for load()/save().
  bool load_from_text(const std::string& text);
  std::string to_text(float scale) const;
};

void scale_if_positive(float factor, float& value);

inline constexpr int kAppStateVersion = 13;
