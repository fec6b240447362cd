/*
 * Exercises the UI harness against tiny ImGui frames: finding and clicking a widget by its label,
 * typing into the input that was clicked, and handing a key press to the draw callback.
 */
#include "tests/support/ui_harness.h"

#include <gtest/gtest.h>

TEST(UiHarness, ClicksAButtonByItsLabelAndTypesText) {
  test::UiHarness ui;
  int clicks = 0;
  char text[32] = "";
  auto draw = [&] {
    ImGui::Begin("Panel");
    // The "##first" suffix is part of the ID only, yet exists("PRESS") and click("PRESS") below
    // must find this button.
    if (ImGui::Button("PRESS##first")) ++clicks;
    ImGui::InputText("##name", text, sizeof(text));
    ImGui::End();
  };
  ui.frame(draw);
  ASSERT_TRUE(ui.exists("PRESS"));
  EXPECT_TRUE(ui.click("PRESS", draw));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(ui.click("MISSING", draw));

  ASSERT_TRUE(ui.click("##name", draw));
  ui.type_text("abc", draw);
  EXPECT_STREQ(text, "abc");
}

TEST(UiHarness, KeysReachTheFrame) {
  test::UiHarness ui;
  int enters = 0;
  auto draw = [&] {
    if (ImGui::IsKeyPressed(ImGuiKey_Enter)) ++enters;
  };
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(enters, 1);
}
