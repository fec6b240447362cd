/*
 * Draws the ACCOUNTS panel and carries out its edits to the stored account list. render builds the
 * window each frame: draw_account_rows lists each account with SWITCH and REMOVE, and
 * draw_add_form collects a new one. add_account_from_form and remove_account both reread the
 * accounts file before changing the list and write it back at once. Removal goes through the
 * confirm dialog, whose action runs remove_account later with the index and title captured when
 * REMOVE was clicked.
 */
#include "shell/ui/settings_window.h"

#include <cstring>

#include <imgui.h>

#include "shell/page_block.h"
#include "shell/ui/confirm_dialog.h"
#include "shell/ui/ui_kit.h"
#include "shell/ui/window_rect.h"
#include "shell/ui_scale.h"

namespace {

// Draws the label at the left and the field at 100 x s, 260 x s wide. The id is "##acc_" plus the
// label, so the field shows no text of its own while each row keeps a distinct id.
void input_row(const char* label, char (&buffer)[128], bool password, float s) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::SameLine(100 * s);
  ImGui::SetNextItemWidth(260 * s);
  const std::string id = std::string("##acc_") + label;
  ImGui::InputText(id.c_str(), buffer, sizeof(buffer), password ? ImGuiInputTextFlags_Password : 0);
  ImGui::Spacing();
}

}  // namespace

SettingsWindow::SettingsWindow() { reload_accounts(); }

void SettingsWindow::reload_accounts() { accounts = load_accounts_file(); }

void SettingsWindow::save_accounts() { save_accounts_file(accounts); }

const char* SettingsWindow::remove_message() {
  return "The account leaves the list. Its strategies, logs and local files stay on disk and come back "
         "with an account of the same title.";
}

bool SettingsWindow::add_account_from_form() {
  accounts = load_accounts_file();  // keep page states stored meanwhile by the frame loop
  title_problem = account_title_problem(title_input, accounts);
  if (!title_problem.empty()) return false;

  Account a;
  a.title = trim_title(title_input);
  a.testnet = testnet_ticked;
  // TESTNET only hides the key and secret fields without clearing them, so a test account is
  // stored with empty key and secret whatever they hold.
  if (!a.testnet) {
    a.api_key = key_input;
    a.secret = secret_input;
  }
  accounts.push_back(a);
  save_accounts_file(accounts);
  if (a.testnet && on_test_account_added) on_test_account_added(a);

  // The fields are cleared only on success; a refused title leaves the form filled so it can be
  // corrected.
  std::memset(title_input, 0, sizeof(title_input));
  std::memset(key_input, 0, sizeof(key_input));
  std::memset(secret_input, 0, sizeof(secret_input));
  add_form_open = false;
  testnet_ticked = false;
  return true;
}

void SettingsWindow::remove_account(int32_t index, const std::string& expected_title, AppState& app_state) {
  // Works on a fresh read of the file rather than on the list drawn when the dialog opened.
  accounts = load_accounts_file();
  if (!is_valid_account_index(index, accounts.size()) ||
      accounts[static_cast<size_t>(index)].title != expected_title)
    return;
  // The active index is adjusted and the hook told before erase, while the removed account still
  // sits at `index`; app_state.save() then stores the adjusted active index.
  adjust_index_after_removal(app_state.active_account, index);
  if (on_account_removed) on_account_removed(index);
  accounts.erase(accounts.begin() + index);
  save_accounts_file(accounts);
  app_state.save();
}

void SettingsWindow::render(AppState& app_state) {
  const float s = ui_scale;
  place_window_on_first_use(app_state.settings_rect, ImVec2(58 * s, 70 * s), ImVec2(420 * s, 480 * s));
  push_panel_style();
  ImGui::Begin("SettingsWindow", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);

  // Opens the header child and puts the cursor 72 x s from its right edge, room for the 60 x s ADD
  // button; the EndChild below closes this header child.
  draw_panel_header("##accounts_header", "ACCOUNTS", s, 72 * s);
  push_flat_button_style();
  if (ImGui::Button("ADD##add_acc", ImVec2(60 * s, 24 * s))) {
    add_form_open = !add_form_open;
    title_problem.clear();
  }
  hand_cursor_on_hover();
  pop_flat_button_style();
  ImGui::EndChild();
  ImGui::Separator();

  push_scrollbar_style(s);
  ImGui::BeginChild("SettingsContent", ImVec2(0, 0));
  ImGui::Dummy(ImVec2(0, 20 * s));
  ImGui::Indent(20 * s);

  // Shown above the list only when nonempty, wrapped 20 x s before the right edge to match the
  // indent.
  const std::string notice = accounts_file_notice();
  if (!notice.empty()) {
    ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - 20 * s);
    ImGui::TextColored(Palette::kOrange, "%s", notice.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8 * s));
  }

  draw_account_rows(app_state, s);
  if (add_form_open) draw_add_form(s);

  ImGui::Unindent(20 * s);
  ImGui::EndChild();
  pop_scrollbar_style();

  keep_window_rect(app_state.settings_rect, s);

  ImGui::End();
  pop_panel_style();
}

void SettingsWindow::draw_account_rows(AppState& app_state, float s) {
  const float width = ImGui::GetWindowWidth();
  for (size_t i = 0; i < accounts.size(); ++i) {
    const Account& a = accounts[i];
    const auto index = static_cast<int32_t>(i);
    ImGui::PushID(index);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(Palette::kOrange, "%s", a.title.c_str());

    // Right-aligned columns: margin 20, REMOVE 80, gap 6, SWITCH 80 (all x s). At s = 1 and width
    // 420, SWITCH starts at 234 and REMOVE at 320.
    ImGui::SameLine(width - 20 * s - 80 * s - 6 * s - 80 * s);
    push_flat_button_style();
    if (index == app_state.active_account) {
      ImGui::TextColored(ImVec4(0, 0.8f, 0, 1), "ACTIVE");
    } else {
      if (ImGui::Button("SWITCH", ImVec2(80 * s, 0))) {
        app_state.active_account = index;
        app_state.save();
        if (on_switch) on_switch(a);
      }
      hand_cursor_on_hover();
    }
    ImGui::SameLine(width - 20 * s - 80 * s);
    if (ImGui::Button("REMOVE", ImVec2(80 * s, 0))) {
      ConfirmRequest request;
      request.title = "DELETE ACCOUNT?";
      request.message = remove_message();
      request.confirm_label = "DELETE";
      request.cancel_label = "CANCEL";
      // The dialog runs this later, and remove_account replaces `accounts`, so the lambda keeps
      // the index and its own copy of the title, not the row reference.
      request.on_confirm = [this, index, title = a.title, &app_state] { remove_account(index, title, app_state); };
      ConfirmDialog::instance().open(request);
    }
    hand_cursor_on_hover();
    pop_flat_button_style();

    ImGui::Dummy(ImVec2(0, 4 * s));
    ImGui::Text("API KEY: %s", a.api_key.c_str());
    // One star per character: a 64-character secret shows 64 stars.
    ImGui::Text("SECRET:  %s", std::string(a.secret.size(), '*').c_str());
    ImGui::Dummy(ImVec2(0, 8 * s));
    // Unindented so the separator starts at the window's left edge; indented again for the next
    // row.
    ImGui::Unindent(20 * s);
    ImGui::Separator();
    ImGui::Indent(20 * s);
    ImGui::Dummy(ImVec2(0, 8 * s));
    ImGui::PopID();
  }
}

void SettingsWindow::draw_add_form(float s) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Palette::kFrame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Palette::kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Palette::kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_Border, Palette::kBorder);
  ImGui::PushStyleColor(ImGuiCol_Text, Palette::kText);
  input_row("TITLE", title_input, false, s);
  if (!testnet_ticked) {
    input_row("API KEY", key_input, false, s);
    input_row("SECRET", secret_input, true, s);
  }
  ImGui::Checkbox("TESTNET", &testnet_ticked);
  ImGui::Spacing();
  ImGui::PopStyleColor(5);

  // ADD ACCOUNT is disabled while the title is empty or, for a non-test account, the key or secret
  // is empty.
  const bool missing = title_input[0] == '\0' || (!testnet_ticked && (key_input[0] == '\0' || secret_input[0] == '\0'));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 100 * s);
  push_flat_button_style();
  ImGui::BeginDisabled(missing);
  if (ImGui::Button("ADD ACCOUNT", ImVec2(140 * s, 32 * s))) add_account_from_form();
  hand_cursor_on_hover();
  ImGui::EndDisabled();
  pop_flat_button_style();

  if (!title_problem.empty()) {
    ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - 20 * s);
    ImGui::TextColored(Palette::kRed, "%s", title_problem.c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::Dummy(ImVec2(0, 8 * s));
}
