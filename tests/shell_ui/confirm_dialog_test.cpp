/*
 * Exercises the single shared confirmation dialog through a headless UI harness: each test opens a
 * ConfirmRequest on ConfirmDialog::instance(), draws a couple of frames so the popup appears, then
 * answers with a key or a click and checks how often the action ran and whether the dialog closed.
 * The fixture's draw function is wrapped by TextCapture, so tests can ask what text a frame
 * showed, and DataDirTest supplies the data folder where answering writes app_state.txt. Because
 * one dialog instance serves every test, TearDown dismisses any popup left open. The file also
 * checks the destructive-label rule, title wrapping, the eight-decimal number input and the
 * coloured combo.
 */
#include "shell/ui/confirm_dialog.h"

#include <gtest/gtest.h>

#include "shell/app_state.h"
#include "shell/ui/ui_kit.h"
#include "tests/support/data_dir.h"
#include "tests/shell_ui/text_capture.h"
#include "tests/support/ui_harness.h"

class ConfirmDialogTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // Each frame draws only the dialog, against this fixture's state, and the capture records its
    // text for capture.shows.
    draw = capture.wrap([this] { ConfirmDialog::instance().draw(state); });
  }
  void TearDown() override {
    // The dialog is a singleton, so a request left open would carry into the next test; Escape
    // closes it the way a user would.
    if (ConfirmDialog::instance().is_open()) ui.press_key(ImGuiKey_Escape, draw);
    DataDirTest::TearDown();
  }
  // The action counts its runs through the pointer, so tests can see how often confirming fired;
  // the counter must outlive the dialog's use of the action.
  ConfirmRequest request(const std::string& title, int* runs) {
    ConfirmRequest r;
    r.title = title;
    r.confirm_label = "RUN";
    r.on_confirm = [runs] { ++*runs; };
    return r;
  }

  test::UiHarness ui;
  AppState state;
  TextCapture capture;
  std::function<void()> draw;
};

TEST_F(ConfirmDialogTest, EnterConfirmsAndSavesTheState) {
  int runs = 0;
  ConfirmDialog::instance().open(request("RUN STRATEGY?", &runs));
  // Two frames, as a new window shows its items only from its second frame.
  ui.frames(2, draw);
  EXPECT_TRUE(window_shown("##Popup_ConfirmAction") || capture.shows("RUN STRATEGY?"));
  EXPECT_TRUE(capture.shows("RUN STRATEGY?"));
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(ConfirmDialog::instance().is_open());
  // Answering saves the app state into the data folder.
  EXPECT_TRUE(file_exists(path("app_state.txt")));
  // More frames check that the closed dialog neither comes back nor runs its action again.
  ui.frames(2, draw);
  EXPECT_FALSE(capture.shows("RUN STRATEGY?"));
  EXPECT_EQ(runs, 1);
}

TEST_F(ConfirmDialogTest, EscapeCancelsAndSavesTheState) {
  int runs = 0;
  ConfirmDialog::instance().open(request("STOP STRATEGY?", &runs));
  ui.frames(2, draw);
  ui.press_key(ImGuiKey_Escape, draw);
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(ConfirmDialog::instance().is_open());
  EXPECT_TRUE(file_exists(path("app_state.txt")));
}

TEST_F(ConfirmDialogTest, ButtonsConfirmAndCancel) {
  int runs = 0;
  ConfirmRequest r = request("CANCEL ORDER?", &runs);
  r.confirm_label = "YES";
  r.cancel_label = "NO";
  ConfirmDialog::instance().open(r);
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("NO", draw));
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(ConfirmDialog::instance().is_open());

  ConfirmDialog::instance().open(r);
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("YES", draw));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(ConfirmDialog::instance().is_open());
}

TEST_F(ConfirmDialogTest, SecondRequestOfAFrameReplacesTheFirst) {
  int first = 0, second = 0;
  ConfirmDialog::instance().open(request("FIRST?", &first));
  // Opening twice before any draw keeps only the latest request; the first action never runs.
  ConfirmDialog::instance().open(request("SECOND?", &second));
  ui.frames(2, draw);
  EXPECT_TRUE(capture.shows("SECOND?"));
  EXPECT_FALSE(capture.shows("FIRST?"));
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(ConfirmDialogTest, DontAskEditsTheFlagEvenWhenCancelled) {
  int runs = 0;
  ConfirmRequest r = request("RUN STRATEGY?", &runs);
  r.show_dont_ask = true;
  r.dont_ask = &state.skip_run_confirm;
  ConfirmDialog::instance().open(r);
  ui.frames(2, draw);
  // Ticking writes straight into state.skip_run_confirm through the dont_ask pointer, so
  // cancelling afterwards does not undo it.
  ASSERT_TRUE(ui.click("Don't ask anymore", draw));
  EXPECT_TRUE(state.skip_run_confirm);
  ASSERT_TRUE(ui.click("CANCEL", draw));
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(state.skip_run_confirm);

  // With a null flag pointer the checkbox is not drawn, even though show_dont_ask is still true.
  r.dont_ask = nullptr;  // no flag: no checkbox
  ConfirmDialog::instance().open(r);
  ui.frames(2, draw);
  EXPECT_FALSE(ui.exists("Don't ask anymore"));
}

TEST_F(ConfirmDialogTest, WithoutAnActionConfirmJustCloses) {
  // on_confirm is left empty; confirming must still close the dialog without calling anything.
  ConfirmRequest r;
  r.title = "OK?";
  r.confirm_label = "OK";
  ConfirmDialog::instance().open(r);
  ui.frames(2, draw);
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_FALSE(ConfirmDialog::instance().is_open());
}

TEST_F(ConfirmDialogTest, AnActionMayOpenTheNextRequest) {
  int second = 0;
  ConfirmRequest r;
  r.title = "FIRST?";
  r.confirm_label = "YES";
  // The second request is opened from inside the first one's action, and it stays open after the
  // first closes, as the checks below show.
  r.on_confirm = [&] { ConfirmDialog::instance().open(request("SECOND?", &second)); };
  ConfirmDialog::instance().open(r);
  ui.frames(2, draw);
  ui.press_key(ImGuiKey_Enter, draw);
  ui.frames(2, draw);
  EXPECT_TRUE(ConfirmDialog::instance().is_open());
  EXPECT_TRUE(capture.shows("SECOND?"));
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(second, 1);
}

TEST_F(ConfirmDialogTest, ConfirmColourFollowsTheExactLabel) {
  // Only these exact upper-case labels count as destructive; another case, another word or an
  // empty label does not.
  for (const char* red : {"DELETE", "STOP", "YES"}) EXPECT_TRUE(ConfirmDialog::is_destructive_label(red)) << red;
  for (const char* green : {"RUN", "Delete", "delete", "OK", ""})
    EXPECT_FALSE(ConfirmDialog::is_destructive_label(green)) << green;
}

TEST_F(ConfirmDialogTest, LongTitlesBreakIntoCentredLines) {
  // One empty frame prepares the font, then a frame is begun by hand so the font size and text
  // measuring can be used directly; it is ended after the checks.
  ui.frame([] {});
  ImGui::NewFrame();
  const float size = ImGui::GetFontSize();
  const std::string title = "DELETE THIS VERY LONG STRATEGY NAME THAT DOES NOT FIT ON ONE LINE OF THE DIALOG?";
  // 292 is the width in pixels every line must fit.
  auto lines = ConfirmDialog::wrap_lines(title, size, 292);
  EXPECT_GT(lines.size(), 1u);
  std::string joined;
  for (const auto& l : lines) {
    EXPECT_LE(ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, l.c_str()).x, 292.0f) << l;
    EXPECT_FALSE(l.empty());
    EXPECT_NE(l.front(), ' ');
    // Rejoining the lines with single spaces must give the title back, so wrapping splits only at
    // spaces and loses no characters.
    joined += (joined.empty() ? "" : " ") + l;
  }
  EXPECT_EQ(joined, title);
  // A word wider than the line is cut, one character per line at the least.
  auto narrow = ConfirmDialog::wrap_lines("ABCDEFGH", size, 1);
  EXPECT_EQ(narrow.size(), 8u);
  ImGui::EndFrame();

  int runs = 0;
  ConfirmDialog::instance().open(request(title, &runs));
  ui.frames(2, draw);
  EXPECT_TRUE(capture.shows("DELETE THIS"));
}

TEST(InputNumber, RoundsAChangeToEightDecimals) {
  test::UiHarness ui;
  double value = 1.0;
  bool changed = false;
  auto draw = [&] {
    ImGui::Begin("n");
    changed = input_number("##num", &value) || changed;
    ImGui::End();
  };
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("##num", draw));
  EXPECT_FALSE(changed);
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
  ui.press_key(ImGuiKey_A, draw);
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
  // Ctrl+A selected the old text, so typing replaces it and Enter commits the change.
  ui.type_text("2.718281828", draw);
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_TRUE(changed);
  // 2.718281828 rounded at the eighth decimal gives 2.71828183.
  EXPECT_DOUBLE_EQ(value, 2.71828183);

  // A negative value rounds too: -1.234567895 gives -1.2345679.
  EXPECT_EQ(round_to_8_decimals(-1.234567895), -1.2345679);
  EXPECT_EQ(round_to_8_decimals(1e300), 1e300);  // no overflow to infinity
}

TEST(ColoredCombo, PicksAnEntryAndFlagsAnEmptyList) {
  test::UiHarness ui;
  const char* items[] = {"USDT", "ASSET"};
  int current = 0;
  int empty_current = -1;
  bool picked = false, empty_picked = false;
  ImVec2 budget_at, empty_at;  // combos are not reported by label: click where they are drawn
  auto draw = [&] {
    ImGui::Begin("c");
    // The click point lies 20 px right and 5 px down from where the combo starts, inside its
    // frame.
    budget_at = ImVec2(ImGui::GetCursorScreenPos().x + 20, ImGui::GetCursorScreenPos().y + 5);
    picked = colored_combo(nullptr, 1.0f, "##budget", &current, items, 2, 88, kComboPlain, nullptr) || picked;
    empty_at = ImVec2(ImGui::GetCursorScreenPos().x + 20, ImGui::GetCursorScreenPos().y + 5);
    empty_picked = colored_combo(nullptr, 1.0f, "##empty", &empty_current, items, 0, 88, kComboPlain, nullptr) ||
                   empty_picked;
    ImGui::End();
  };
  ui.frames(2, draw);  // a new window shows its items from its second frame
  ui.click_at(budget_at, draw);
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("ASSET", draw));
  EXPECT_TRUE(picked);
  EXPECT_EQ(current, 1);
  ui.click_at(empty_at, draw);
  ui.frames(2, draw);
  // For the empty list, a click just below the opened combo, where a first entry would be, must
  // pick nothing and leave the index at -1.
  ui.click_at(ImVec2(empty_at.x, empty_at.y + 30), draw);
  EXPECT_FALSE(empty_picked);
  EXPECT_EQ(empty_current, -1);

  const float orange[3] = {0.91f, 0.63f, 0.13f};
  // Index 5 is past the two items, so the entry text falls back to "--"; a valid index gives the
  // item's text in the passed colour.
  ComboEntry e = plain_entry_style(5, items, 2, false, orange);
  EXPECT_EQ(e.text, "--");
  e = plain_entry_style(1, items, 2, false, orange);
  EXPECT_EQ(e.text, "ASSET");
  EXPECT_FLOAT_EQ(e.colour.x, 0.91f);
}
