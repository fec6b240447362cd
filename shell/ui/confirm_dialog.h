#pragma once
// The one modal confirmation that guards destructive or consequential actions. A request shown
// while another is open replaces it; there is no queue.
#include <functional>
#include <string>
#include <vector>

struct AppState;

struct ConfirmRequest {
  std::string title;           // the question in capitals, e.g. "DELETE ACCOUNT?"
  std::string message;         // optional second text
  std::string confirm_label;
  std::string cancel_label = "CANCEL";
  bool show_dont_ask = false;  // offer "Don't ask anymore"
  bool* dont_ask = nullptr;    // the skip flag the checkbox edits (in AppState's page block)
  std::function<void()> on_confirm;
};

class ConfirmDialog {
 public:
  static ConfirmDialog& instance();

  // Callers test the relevant skip flag themselves and run the action directly when it is set.
  void open(const ConfirmRequest& request);

  // Once per frame after the page. Enter confirms, Escape cancels; either closing saves the state.
  void draw(AppState& app_state);

  bool is_open() const { return open_; }
  const ConfirmRequest& request() const { return request_; }

  // True for the labels drawn as a destructive (red) confirm button.
  static bool is_destructive_label(const std::string& label);

  // The title or message broken into lines that fit `wrap_width` at `font_size` of the current
  // font (at least one character per line; blanks and line feeds between lines are skipped).
  static std::vector<std::string> wrap_lines(const std::string& text, float font_size, float wrap_width);

 private:
  ConfirmRequest request_;
  bool open_ = false;
  bool open_pending_ = false;
};
