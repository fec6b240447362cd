// "app_state.txt". Properties: what was read writes a text that reads back and writes the same
// text again, also after a change of UI scale.
#include <string>
#include <vector>

#include "shell/app_state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
// The written text of what `text` reads as; false when it does not read.
bool rewrite(const std::string& text, std::string& out, AppState& state) {
  if (!state.load_from_text(text)) return false;
  out = state.to_text(state.saved_scale);
  return true;
}

void check_round_trip(const AppState& state, const char* what) {
  const std::string first = state.to_text(state.saved_scale);
  AppState read_back;
  std::string second;
  fuzz_require(rewrite(first, second, read_back), what, first);
  fuzz_require(second == first, what, first, second);
}
}  // namespace

std::vector<std::string> fuzz_seeds() {
  AppState plain;
  AppState busy;
  busy.view = AppView::Settings;
  busy.selected_strategy = "MY STRATEGY";
  busy.symbol = "ETHUSDT";
  busy.interval = "1h";
  busy.chart_span = 86400.5;
  busy.extra_rects = {{1, 2, 300, 400}, {-1, -1, -1, -1}};
  busy.settings_rect = {10, 20, 640, 480};
  busy.chart_rect = {0, 0, 1920, 1080};
  busy.desk_side = 1;
  std::snprintf(busy.desk_price_text, sizeof(busy.desk_price_text), "%s", "61000.5");
  std::snprintf(busy.desk_amount_text, sizeof(busy.desk_amount_text), "%s", "0.25");
  busy.desk_price_filled = true;
  busy.selected_order_id = 1234567890123;
  busy.active_account = 2;
  busy.ob_grouping = {{"BTCUSDT", 0.5}, {"ETHUSDT", 0.01}};
  busy.prism_asset_filter = "BTC";
  busy.barman_tf_filter = 3;
  return {plain.to_text(1.0f), busy.to_text(1.5f), busy.to_text(0.75f)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AppState state;
  if (!state.load_from_text(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  check_round_trip(state, "a state read writes back the same");
  AppState bigger = state;
  bigger.rescale(4.0f);
  check_round_trip(bigger, "a state rescaled writes back the same");
  return 0;
}
