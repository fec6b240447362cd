#pragma once
// Shared by the two places that start and stop a strategy behind a confirmation (the Strategies
// page's toolbar and the trading desk).
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "shell/ui/confirm_dialog.h"
#include "strategies/node_chain_editor.h"
#include "tests/support/ui_harness.h"

// The schedule or another strategy may start or stop the strategy while the question is open:
// the answer sets the state it asked about, it does not flip whatever the state is by then.
inline void expect_a_confirmation_sets_the_state_it_asked_for(test::UiHarness& ui,
                                                              const test::UiHarness::Draw& draw,
                                                              NodeChainEditor& editor,
                                                              const std::function<AlgoWindow&()>& strategy) {
  struct Case {
    bool running_before;  // when the button is clicked
    const char* title;
    bool running_meanwhile;  // set elsewhere before the answer
  };
  const auto set_running = [&](bool run) {
    std::lock_guard lock(editor.worker_mutex);
    strategy().running = run;
    editor.set_running(strategy(), run);
  };
  for (const Case c : {Case{false, "RUN STRATEGY?", true}, Case{true, "STOP STRATEGY?", false}}) {
    SCOPED_TRACE(c.title);
    set_running(c.running_before);
    ui.frames(2, draw);
    ASSERT_TRUE(ui.click("##btn_run", draw));
    ASSERT_TRUE(ConfirmDialog::instance().is_open());
    ASSERT_EQ(ConfirmDialog::instance().request().title, c.title);
    set_running(c.running_meanwhile);
    ui.press_key(ImGuiKey_Enter, draw);
    EXPECT_FALSE(ConfirmDialog::instance().is_open());
    EXPECT_EQ(strategy().running, c.running_meanwhile);
  }
}
