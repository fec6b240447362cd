// The Strategies page in headless frames: drag and drop between the palette and the canvas,
// tabs, the run button's checks and the confirmations.
#include <gtest/gtest.h>

#include "shell/app_state.h"
#include "shell/ui/confirm_dialog.h"
#include "shell/accounts.h"
#include "shell/files.h"
#include "shell/ui/ui_kit.h"
#include "strategies/node_chain_editor.h"
#include "strategies/owner_files.h"
#include "strategies/run_log.h"
#include "strategies/strategies_file.h"
#include "strategies/ui/strategies_page.h"
#include "tests/shell_ui/text_capture.h"
#include "tests/strategies_ui/confirmation_check.h"
#include "tests/strategies/accounts_fixture.h"
#include "tests/strategies/blocks.h"
#include "tests/support/ui_harness.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

// Declared at global scope so the foreign drag source test below can attach a block-move payload
// that names an instance id and a block index path, as a real handle's drag would.
void set_move_payload(int64_t instance_id, const std::vector<int32_t>& path);

namespace {

// Vertices of the last frame drawn in the frame style's opaque red inside `area`.
int red_vertices_in(const ImRect& area) {
  // Vertices are matched on the exact packed colour, so a red blended with any other alpha or tint
  // counts as no match.
  const ImU32 red = ImGui::ColorConvertFloat4ToU32(Palette::kRed);
  int n = 0;
  // GetDrawData reads the current context's last rendered frame, so the harness frame must have
  // been drawn just before this is called.
  for (ImDrawList* list : ImGui::GetDrawData()->CmdLists)
    for (const ImDrawVert& v : list->VtxBuffer)
      if (v.col == red && area.Contains(v.pos)) ++n;
  return n;
}

// The owner's strategies file holding broken JSON, scrambled as a real account's files are.
bool write_unreadable_strategies_file(const std::string& owner) {
  // The JSON stops right after the key and never closes, so the file can't be parsed however it is
  // decoded.
  std::string bytes = u32(1) + '\x0a' + "strategies" + u32(14) + "{\"strategies\":";
  // Scrambled with the same key the program's own files use, so the loader meets the broken JSON
  // rather than an unknown format.
  xor_with_key(bytes, machine_key());
  // The strategies folder may not exist yet in a fresh test directory, and the atomic write needs
  // it in place.
  std::filesystem::create_directories(strategies_folder());
  // The write's result is returned so that callers can ASSERT on it before drawing.
  return write_file_atomic(strategies_file_path(owner), bytes);
}

// Reads the test owner's strategies back from disk, so a test can prove an edit was saved and not
// only applied in memory.
std::vector<AlgoWindow> saved_workspace() {
  std::vector<AlgoWindow> windows;
  parse_strategies_document(load_strategies_blob(kTestOwner), 1.0f, windows);
  return windows;
}

// Draws the Strategies page, an optional extra window and the shared confirmation dialog in one
// frame, with every drawn text captured so tests can look it up.
class StrategiesPageUi : public AccountsDataTest {
 protected:
  void SetUp() override {
    AccountsDataTest::SetUp();
    // Under this name the page loads and saves the test owner's strategies; tests switch it to
    // reach another account or none.
    feed.account_name = kTestOwner;
    // The page reads the fixture's `orders` through this callback, so a test fills `orders` before
    // the frames it draws.
    feed.with_orders = [this](const std::function<void(const std::vector<Order>&)>& read) { read(orders); };
    // Each order rename the page asks for is recorded as (strategy id, new title), so tests can
    // check when a title change reaches the orders.
    feed.rename_orders = [this](uint64_t id, const std::string& title) { renamed.emplace_back(id, title); };
    // Wrapping the draw in the capture records the texts of each frame it draws.
    draw = capture.wrap([this] {
      render_strategies_page(editor, feed, state);
      // A test sets `extra` to draw its own window in the same frame as the page, such as a drag
      // source outside the page.
      if (extra) extra();
      ConfirmDialog::instance().draw(state);
    });
    // Two frames let the first layout settle before tests look items up by their rectangles.
    ui.frames(2, draw);
  }
  void TearDown() override {
    // ConfirmDialog is a single shared instance, so a dialog a failed test left open is closed
    // here rather than carried into the next test.
    if (ConfirmDialog::instance().is_open()) ui.press_key(ImGuiKey_Escape, draw);
    AccountsDataTest::TearDown();
  }

  // Most tests work on the first strategy alone, which the fixture starts with.
  AlgoWindow& current() { return editor.strategies.front(); }
  // On a missing label this records a failure and returns (0, 0), so the caller goes on without
  // dereferencing an empty result.
  ImVec2 centre(const std::string& label) {
    auto item = ui.find(label);
    EXPECT_TRUE(item) << label;
    return item ? item->rect.GetCenter() : ImVec2(0, 0);
  }
  void drop_new(const std::string& palette_label, ImVec2 at) {
    // The drag moves in six steps so ImGui sees a real drag rather than a click.
    ui.drag(centre(palette_label), at, draw, 6);
    ui.frame(draw);  // the dropped block is drawn from the next frame on
  }
  // The tab bar's tabs in the order they are shown (the trailing "+" last).
  std::vector<ImRect> tab_rects() {
    // Collects the tabs of every tab bar in the context, so the page is expected to draw only one
    // tab bar.
    std::vector<ImRect> tabs;
    ImGuiContext& g = *ui.context();
    // Each tab's rectangle is its offset and width from the bar's left edge, spanning the bar's
    // full height.
    for (int i = 0; i < g.TabBars.GetMapSize(); ++i)
      if (ImGuiTabBar* bar = g.TabBars.TryGetMapData(i))
        for (const ImGuiTabItem& t : bar->Tabs)
          tabs.emplace_back(bar->BarRect.Min.x + t.Offset, bar->BarRect.Min.y, bar->BarRect.Min.x + t.Offset + t.Width,
                            bar->BarRect.Max.y);
    // Sorting by left edge gives the order on screen, whatever order the pool and the Tabs array
    // hold.
    std::sort(tabs.begin(), tabs.end(), [](const ImRect& a, const ImRect& b) { return a.Min.x < b.Min.x; });
    return tabs;
  }
  std::vector<ImVec2> tab_centres() {
    std::vector<ImVec2> out;
    for (const ImRect& t : tab_rects()) out.push_back(t.GetCenter());
    return out;
  }
  void click_plus() {
    // After sorting, the trailing "+" button is the last rectangle.
    ui.click_at(tab_centres().back(), draw);
    // The new tab appears and becomes selected over the next frames.
    ui.frames(2, draw);
  }
  // Enter answers the open confirmation with yes, which the tests then check through its effect.
  void confirm() { ui.press_key(ImGuiKey_Enter, draw); }
  void press_ctrl_c() {
    // GetIO works on the current context, so the harness's context is made current before key
    // events are queued.
    ImGui::SetCurrentContext(ui.context());
    // Ctrl is held only around the C key press and released after, so later input is not taken as
    // shortcuts.
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
    ui.press_key(ImGuiKey_C, draw);
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
    // One more frame, drawn after the modifier is released, before a test reads the clipboard.
    ui.frame(draw);
  }
  std::string clipboard() {
    ImGui::SetCurrentContext(ui.context());
    // GetClipboardText can return null, which is turned into an empty string so comparisons still
    // work.
    const char* text = ImGui::GetClipboardText();
    return text ? text : "";
  }
  // The child window of the page whose name ends in `name` (child names carry their parent's
  // path and an id suffix).
  ImGuiWindow* child_window(const std::string& name) {
    // Child window names hold the parent's path, so "/name_" matches the child whatever its
    // parent; only active windows count, and the first match is returned.
    for (ImGuiWindow* w : ui.context()->Windows)
      if (w->Active && std::string(w->Name).find("/" + name + "_") != std::string::npos) return w;
    return nullptr;
  }

  // Declared before `editor`, so the engine is built before the editor that holds it and destroyed
  // after it.
  LuaEngine lua;
  NodeChainEditor editor{lua};
  AppState state;
  StrategiesFeed feed;
  std::vector<Order> orders;
  std::vector<std::pair<uint64_t, std::string>> renamed;
  // The tests' fixed coordinates, such as drops at x 300 and y 600 or 700, depend on this 1600 by
  // 900 viewport.
  test::UiHarness ui{ImVec2(1600, 900)};
  TextCapture capture;
  std::function<void()> extra;
  // Empty until SetUp sets it, so no frame is drawn before then.
  test::UiHarness::Draw draw;
};

TEST_F(StrategiesPageUi, PaletteDropsAndHandleMovesBuildTheChain) {
  ASSERT_EQ(editor.strategies.size(), 1u);
  // The drop lands on the empty canvas, so the IF becomes the first top-level block.
  drop_new("IF##btn_if", ImVec2(300, 600));
  ASSERT_EQ(current().blocks.size(), 1u);
  EXPECT_EQ(current().blocks[0].type, kBlockIf);
  // The IF's row: its handle tells where the row is; the lower half of the header takes a child.
  const ImVec2 handle = centre("##block_drag_zone");
  // Eight pixels below the IF handle's centre is the lower half of its header, which nests the
  // signal as the IF's child.
  drop_new("S##btn_sig", ImVec2(300, handle.y + 8));
  ASSERT_EQ(current().blocks[0].children.size(), 1u);
  EXPECT_EQ(current().blocks[0].children[0].type, kBlockSignal);
  // The nested signal's s_t is expected to be 1.
  EXPECT_EQ(current().blocks[0].children[0].s_t, 1);
  // At y 700, below the IF's row, the WAIT becomes a second top-level block.
  drop_new("W##btn_wait", ImVec2(300, 700));
  ASSERT_EQ(current().blocks.size(), 2u);
  EXPECT_NE(current().script.find("wait_until_price"), std::string::npos) << "the script follows the blocks";

  // Move the WAIT (the last handle) above the IF.
  std::vector<test::FoundItem> handles = ui.find_all("##block_drag_zone");
  // One handle per block in drawing order: the IF, its signal child, then the WAIT.
  ASSERT_EQ(handles.size(), 3u);
  // The WAIT's handle is dropped 10 pixels above the IF handle's centre, which places it before
  // the IF.
  ui.drag(handles[2].rect.GetCenter(), ImVec2(300, handle.y - 10), draw, 6);
  ui.frames(2, draw);
  ASSERT_EQ(current().blocks.size(), 2u);
  EXPECT_EQ(current().blocks[0].type, kBlockWait);
  EXPECT_EQ(current().blocks[1].type, kBlockIf);

  // Dragging the IF onto its own child changes nothing.
  handles = ui.find_all("##block_drag_zone");
  const std::vector<AlgoBlock> before = current().blocks;
  // The IF, now handles[1], is dropped below its own child's handle; moving a block into its own
  // subtree is expected to be refused.
  ui.drag(handles[1].rect.GetCenter(), ImVec2(300, handles[2].rect.GetCenter().y + 20), draw, 6);
  ui.frames(2, draw);
  // AlgoBlock is compared with ==, so the whole tree, child blocks included, must be unchanged.
  EXPECT_EQ(current().blocks, before);
}

TEST_F(StrategiesPageUi, ABlockDraggedFromAnotherStrategyIsIgnored) {
  drop_new("W##btn_wait", ImVec2(300, 600));
  ASSERT_EQ(current().blocks.size(), 1u);
  // A drag source carrying another strategy's block path.
  extra = [] {
    // A separate window far from the canvas, so the drag starts outside the page's own drag
    // sources.
    ImGui::SetNextWindowPos(ImVec2(1400, 850));
    ImGui::Begin("##foreign", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::Button("foreign", ImVec2(40, 20));
    if (ImGui::BeginDragDropSource()) {
      // Path {0} names a block that does exist in the current strategy, so only the instance id
      // 987654, which no strategy has, marks the payload as foreign.
      set_move_payload(987654, {0});
      ImGui::EndDragDropSource();
    }
    ImGui::End();
  };
  ui.frames(2, draw);
  const std::vector<AlgoBlock> before = current().blocks;
  ui.drag(centre("foreign"), ImVec2(300, 700), draw, 6);
  ui.frames(2, draw);
  EXPECT_EQ(current().blocks, before);
  // Besides leaving the blocks alone, the refused drop must leave no move waiting to be applied.
  EXPECT_FALSE(current().move_pending);
}

TEST_F(StrategiesPageUi, LockedCanvasAcceptsNoDrop) {
  // Locked before the frames, so the canvas is drawn locked when the drop arrives.
  current().locked = true;
  ui.frames(2, draw);
  drop_new("IF##btn_if", ImVec2(300, 600));
  EXPECT_TRUE(current().blocks.empty());
}

TEST_F(StrategiesPageUi, TabsAreCreatedDuplicatedDeletedAndReordered) {
  click_plus();
  ASSERT_EQ(editor.strategies.size(), 2u);
  // A new tab is titled by its position, here the second.
  EXPECT_EQ(editor.strategies[1].title, "STRATEGY 2");
  EXPECT_EQ(state.selected_strategy, "STRATEGY 2") << "a new tab is selected";

  // The duplicate is made from the selected tab, the new STRATEGY 2, and appended as the third.
  ASSERT_TRUE(ui.click("##dup_strategy", draw));
  ui.frames(2, draw);
  ASSERT_EQ(editor.strategies.size(), 3u);
  EXPECT_EQ(editor.strategies[2].title, "STRATEGY 3");

  // Delete the selected tab after confirming.
  ui.frames(2, draw);
  // Remembered before the delete, because the selection moves to another tab once it is gone.
  const std::string selected = state.selected_strategy;
  ASSERT_TRUE(ui.click("##del_strategy", draw));
  EXPECT_TRUE(capture.shows("DELETE STRATEGY?"));
  confirm();
  ui.frames(2, draw);
  ASSERT_EQ(editor.strategies.size(), 2u);
  // No strategy with the deleted title remains, so the duplicate and the original are told apart.
  for (const AlgoWindow& w : editor.strategies) EXPECT_NE(w.title, selected);

  // Drag the last tab to the front.
  const int64_t last = editor.strategies[1].instance_id;
  const std::vector<ImVec2> tabs = tab_centres();
  // Two strategy tabs and the trailing "+".
  ASSERT_EQ(tabs.size(), 3u);
  // The second tab is dropped 30 pixels left of the first tab's centre, in eight steps.
  ui.drag(tabs[1], ImVec2(tabs[0].x - 30, tabs[0].y), draw, 8);
  // Three frames for ImGui to reorder the tabs and for the page to carry that order into
  // editor.strategies.
  ui.frames(3, draw);
  EXPECT_EQ(editor.strategies[0].instance_id, last);
}

// A strategy that its schedule started while its delete confirmation was open is stopped
// before it goes: nothing of its run stays in the engine for the next strategy of its title.
TEST_F(StrategiesPageUi, AStrategyDeletedWhileRunningLeavesNothingInTheEngine) {
  // The engine must be open for the run below to load the strategy's script.
  ASSERT_TRUE(lua.open());
  {
    std::lock_guard lock(editor.worker_mutex);
    // A variable with a known value, to show later that the engine still held it before the delete
    // and drops it after.
    current().vars = {make_var("x", 5)};
  }
  ui.frames(2, draw);
  // The confirmation is opened first; the run below then starts while it is open, as a schedule
  // could.
  ASSERT_TRUE(ui.click("##del_strategy", draw));
  ASSERT_TRUE(ConfirmDialog::instance().is_open());
  const std::string title = current().title;
  {
    std::lock_guard lock(editor.worker_mutex);
    current().running = true;
    ASSERT_TRUE(editor.set_running(current(), true));
    StrategyMarket market;
    // Any symbol is priced at 100, enough for one pass of the running strategies.
    market.price_of = [](const std::string&) { return 100.0; };
    editor.run_strategies(market);
  }
  // Preconditions: the run left the script and variable x under the strategy's title in the
  // engine.
  ASSERT_TRUE(lua.has_script(title));
  ASSERT_EQ(lua.strategy_variables(title).at("x"), 5);
  confirm();
  ui.frames(2, draw);
  ASSERT_EQ(editor.strategies.size(), 1u);
  // Deleting the only strategy leaves a fresh one under the same title, which is why anything left
  // in the engine would reach it.
  EXPECT_EQ(editor.strategies[0].title, title) << "a fresh strategy of the same title";
  EXPECT_FALSE(editor.strategies[0].running);
  EXPECT_FALSE(lua.has_script(title));
  EXPECT_TRUE(lua.strategy_variables(title).empty());
}

TEST_F(StrategiesPageUi, AnUnreadableStrategiesFileIsNamedOnThePage) {
  // The real account's file holds broken JSON, scrambled as its files are.
  ASSERT_TRUE(write_unreadable_strategies_file(kRealOwner));
  // Switching the feed's account makes the page load the real owner's unreadable file on its next
  // frame.
  feed.account_name = kRealOwner;
  ui.frames(2, draw);
  std::string aside;
  // The file put aside carries ".bad-" in its name; the page's notice is expected to quote it.
  for (const auto& e : std::filesystem::directory_iterator(strategies_folder()))
    if (e.path().filename().string().find(".bad-") != std::string::npos) aside = e.path().filename().string();
  ASSERT_FALSE(aside.empty());
  EXPECT_TRUE(capture.shows("kept unchanged as \"" + aside + "\"")) << capture.text();
  ASSERT_EQ(editor.strategies.size(), 1u) << "the page goes on with a fresh strategy";

  // After a switch to an account whose file reads, the notice about the other file is gone.
  feed.account_name = kTestOwner;  // an account whose file reads
  ui.frames(2, draw);
  EXPECT_FALSE(capture.shows(aside));
}

// Strategies built while no account is active are saved nowhere: the page says so where the user
// builds them, and only then.
TEST_F(StrategiesPageUi, WithoutAnActiveAccountThePageSaysItsStrategiesAreNotSaved) {
  const std::string notice = "no account is active";
  // The fixture starts with the test owner active, so the notice is absent at first.
  ASSERT_FALSE(capture.shows(notice)) << capture.text();

  // An empty account name is how the feed says no account is active.
  feed.account_name = "";
  ui.frames(2, draw);
  EXPECT_TRUE(capture.shows(notice)) << capture.text();
  EXPECT_TRUE(capture.shows("Settings page")) << capture.text();
  // Building a strategy while no account is active still works; it just has nowhere to be saved.
  click_plus();
  EXPECT_EQ(editor.strategies.size(), 2u);
  EXPECT_TRUE(capture.shows(notice));
  // Checks that no strategies file was written for the empty owner.
  EXPECT_FALSE(std::filesystem::exists(strategies_file_path(""))) << "still nothing is saved without an account";

  feed.account_name = kTestOwner;
  ui.frames(2, draw);
  EXPECT_FALSE(capture.shows(notice)) << capture.text();

  // An account whose file can't be read: its own notice, not this one.
  ASSERT_TRUE(write_unreadable_strategies_file(kRealOwner));
  feed.account_name = kRealOwner;
  ui.frames(2, draw);
  EXPECT_TRUE(capture.shows("could not all be read")) << capture.text();
  EXPECT_FALSE(capture.shows(notice)) << capture.text();
}

TEST_F(StrategiesPageUi, RunIsRefusedByEachCheckWithItsText) {
  struct Case {
    const char* text;
    std::function<void(NodeChainEditor&)> set;
  };
  const Case cases[] = {
      {"Error: Strategy name already exists",
       [](NodeChainEditor& e) {
         e.strategies.push_back(AlgoWindow());
         e.strategies.back().title = e.strategies.front().title;
       }},
      {"Error: Strategy name is empty", [](NodeChainEditor& e) { e.strategies.front().title.clear(); }},
      {"Error: Duplicate or empty variable names",
       [](NodeChainEditor& e) { e.strategies.front().vars = {make_var("a"), make_var("a")}; }},
      {"Error: Incomplete logic blocks on canvas",
       [](NodeChainEditor& e) {
         e.strategies.front().blocks = {make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "--"; })};
       }},
      {"Error: Incomplete logic blocks on canvas",  // an operand past the end of its list
       [](NodeChainEditor& e) { e.strategies.front().blocks = {make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 30; })}; }},
      {"Error: Incomplete logic blocks on canvas",  // a VAR block while no variable exists
       [](NodeChainEditor& e) { e.strategies.front().blocks = {make_block(kBlockVar)}; }},
  };
  // Each case starts from a single fresh STRATEGY 1, then breaks exactly one check.
  for (const Case& c : cases) {
    {
      // The strategies list is replaced under the worker mutex, the lock the engine's thread also
      // takes.
      std::lock_guard lock(editor.worker_mutex);
      AlgoWindow fresh;
      fresh.title = "STRATEGY 1";
      editor.strategies = {fresh};
      c.set(editor);
    }
    ui.frames(2, draw);
    // Hovering the run button shows the failing check's text in its tooltip.
    ASSERT_TRUE(ui.hover("##btn_run", draw));
    EXPECT_TRUE(capture.shows(c.text)) << c.text;
    ASSERT_TRUE(ui.click("##btn_run", draw));
    // A refused run opens no confirmation and leaves the strategy stopped.
    EXPECT_FALSE(ConfirmDialog::instance().is_open()) << c.text;
    EXPECT_FALSE(editor.strategies.front().running) << c.text;
  }
}

TEST_F(StrategiesPageUi, RunAsksFirstUnlessToldNotTo) {
  ASSERT_TRUE(ui.hover("##btn_run", draw));
  // The tooltip says Run while the strategy is stopped and Stop while it runs.
  EXPECT_TRUE(capture.shows("Run"));
  ASSERT_TRUE(ui.click("##btn_run", draw));
  EXPECT_TRUE(capture.shows("RUN STRATEGY?"));
  confirm();
  ui.frames(2, draw);
  EXPECT_TRUE(current().running);
  ASSERT_TRUE(ui.hover("##btn_run", draw));
  EXPECT_TRUE(capture.shows("Stop"));
  // Skipping the confirmation for stopping only; starting was asked about above.
  state.skip_stop_confirm = true;
  ASSERT_TRUE(ui.click("##btn_run", draw));
  EXPECT_FALSE(ConfirmDialog::instance().is_open());
  EXPECT_FALSE(current().running) << "stopped at once";
}

TEST_F(StrategiesPageUi, AConfirmationSetsTheStateItAskedFor) {
  // The shared check gets the page's first strategy through a callback, which the check calls
  // again after each change.
  expect_a_confirmation_sets_the_state_it_asked_for(ui, draw, editor, [this]() -> AlgoWindow& { return current(); });
}

TEST_F(StrategiesPageUi, ConfirmedActionsFindTheirStrategyByIdentity) {
  // A run confirmation whose strategy is deleted before the user confirms does nothing.
  click_plus();
  ASSERT_EQ(editor.strategies.size(), 2u);
  // click_plus left the new second strategy selected, so its run is the one being asked about.
  ASSERT_TRUE(ui.click("##btn_run", draw));  // the second strategy is selected
  ASSERT_TRUE(ConfirmDialog::instance().is_open());
  {
    std::lock_guard lock(editor.worker_mutex);
    // The asked-about strategy is removed while the dialog is open.
    editor.strategies.pop_back();
  }
  confirm();
  ui.frames(2, draw);
  ASSERT_EQ(editor.strategies.size(), 1u);
  // The answer must find its strategy by identity, not by index, so the one left is not started
  // instead.
  EXPECT_FALSE(current().running) << "the remaining strategy was not started in its place";
}

TEST_F(StrategiesPageUi, BlockAndVariableDeletionsAreConfirmed) {
  {
    std::lock_guard lock(editor.worker_mutex);
    // Opens the settings with room for the variables list and its delete buttons.
    current().show_set = true;
    current().set_h = 420;
    current().vars = {make_var("a"), make_var("b")};
    // The VAR block targets variable b; the WAIT follows it.
    current().blocks = {make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "b"; }), make_block(kBlockWait)};
  }
  ui.frames(3, draw);
  // The first block's delete button shows while the mouse is over its row.
  const ImVec2 handle = ui.find_all("##block_drag_zone")[0].rect.GetCenter();
  // The mouse is put 200 pixels right of the first handle, on its row, because the row's delete
  // button only shows while hovered.
  ui.move_mouse(ImVec2(handle.x + 200, handle.y));
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("##del_block", draw));
  EXPECT_TRUE(capture.shows("DELETE LOGIC BLOCK?"));
  confirm();
  ui.frames(2, draw);
  ASSERT_EQ(current().blocks.size(), 1u);
  EXPECT_EQ(current().blocks[0].type, kBlockWait);

  // A VAR block targeting b is added again, at index 1 after the WAIT.
  current().blocks.push_back(make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "b"; }));
  ui.frames(2, draw);
  std::vector<test::FoundItem> del_vars = ui.find_all("##del_var");
  ASSERT_EQ(del_vars.size(), 2u);
  // The second delete button removes variable b, which the new VAR block names.
  ui.click_at(del_vars[1].rect.GetCenter(), draw);
  EXPECT_TRUE(capture.shows("DELETE VARIABLE?"));
  confirm();
  ui.frames(2, draw);
  ASSERT_EQ(current().vars.size(), 1u);
  EXPECT_EQ(current().blocks[1].c_s, "--") << "the VAR block of the deleted variable";
}

TEST_F(StrategiesPageUi, OperandsThatNameNothingAreOutlinedInRed) {
  struct Case {
    const char* name;
    std::vector<std::string> vars;
    AlgoBlock block;
    bool red;
  };
  const Case cases[] = {
      {"IF operands in their lists", {"v"}, make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 8; }), false},
      {"IF left operand past its list", {"v"}, make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 30; }), true},
      {"IF right operand past its list", {"v"}, make_block(kBlockIf, [](AlgoBlock& b) { b.p2 = 8; }), true},
      {"VAR target of a variable", {"v"}, make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "v"; }), false},
      {"VAR target no variable has", {"v"}, make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "gone"; }), true},
      {"VAR target of a deleted variable", {"v"}, make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "--"; }), true},
      {"VAR block while no variable exists", {}, make_block(kBlockVar), true},
  };
  // Each case rebuilds the variables and sets the single block to draw.
  for (const Case& c : cases) {
    {
      std::lock_guard lock(editor.worker_mutex);
      current().vars.clear();
      for (const std::string& v : c.vars) current().vars.push_back(make_var(v));
      current().blocks = {c.block};
    }
    ui.frames(2, draw);
    // The block's row, right of its handle.
    const ImRect handle = ui.find("##block_drag_zone")->rect;
    // The block's row: from the handle's right edge, 700 pixels wide, with 8 pixels spare above
    // and below.
    const ImRect row(handle.Max.x, handle.Min.y - 8, handle.Max.x + 700, handle.Max.y + 8);
    EXPECT_EQ(red_vertices_in(row) > 0, c.red) << c.name;
  }
  // The case with no variables also shows a placeholder in place of a list.
  EXPECT_TRUE(capture.shows("[No variables]"));
}

TEST_F(StrategiesPageUi, RetypingAVariableNameKeepsEveryReferenceOnItsVariable) {
  struct Case {
    const char* name;
    std::vector<std::string> vars;
    std::string typed;  // into the first variable's name, after erasing it
    int number_before, number_after;  // of the variable b that the chain names
  };
  const Case cases[] = {
      {"a erased to nothing, then z typed", {"a", "b"}, "z", 1, 1},
      {"the unnamed first variable named a", {"", "b"}, "a", 0, 1},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(editor.worker_mutex);
      current().show_set = true;
      current().set_h = 420;
      current().vars.clear();
      for (const std::string& v : c.vars) current().vars.push_back(make_var(v));
      // The chain built by chain_naming names b under the number given before the edit.
      current().blocks = chain_naming(c.number_before, "b");
    }
    ui.frames(3, draw);
    ASSERT_TRUE(ui.click("##var_name", draw)) << c.name;
    ui.press_key(ImGuiKey_End, draw);
    // One Backspace per character of the stored name empties the field; for the unnamed variable,
    // none.
    for (size_t i = 0; i < c.vars[0].size(); ++i) ui.press_key(ImGuiKey_Backspace, draw);
    ui.frames(2, draw);  // the name is empty for a while
    // An empty name mid-edit must not rewrite references, or the chain would lose b.
    EXPECT_EQ(current().blocks, chain_naming(c.number_before, "b")) << c.name << ": nothing changes while typing";
    ui.type_text(c.typed, draw);
    ui.press_key(ImGuiKey_Enter, draw);
    ui.frames(2, draw);
    EXPECT_STREQ(current().vars[0].name, c.typed.c_str()) << c.name;
    EXPECT_EQ(current().blocks, chain_naming(c.number_after, "b")) << c.name;
    // Reading the file back shows the committed name and references were saved as well.
    const std::vector<AlgoWindow> saved = saved_workspace();
    ASSERT_EQ(saved.size(), 1u) << c.name;
    EXPECT_EQ(saved[0].blocks, chain_naming(c.number_after, "b")) << c.name;
  }
}

TEST_F(StrategiesPageUi, AVariableNameStillBeingTypedIsAppliedAtShutdown) {
  {
    std::lock_guard lock(editor.worker_mutex);
    current().show_set = true;
    current().set_h = 420;
    current().vars = {make_var("a")};
    current().blocks = chain_naming(0, "a");
  }
  ui.frames(3, draw);
  ASSERT_TRUE(ui.click("##var_name", draw));
  ui.press_key(ImGuiKey_End, draw);
  // Typing z after the stored "a" gives "az", still uncommitted in the focused input.
  ui.type_text("z", draw);
  ui.frames(2, draw);
  {
    // The program ends with the input still focused.
    std::lock_guard lock(editor.worker_mutex);
    // Called under the worker mutex, as at shutdown, with the input still focused.
    finish_variable_name_edit(editor);
  }
  EXPECT_STREQ(current().vars[0].name, "az");
  EXPECT_EQ(current().blocks, chain_naming(0, "az"));
  const std::vector<AlgoWindow> saved = saved_workspace();
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].vars.size(), 1u);
  EXPECT_STREQ(saved[0].vars[0].name, "az");
  EXPECT_EQ(saved[0].blocks, chain_naming(0, "az"));
  // The saved blocks must still name an existing variable after the late rename.
  EXPECT_FALSE(NodeChainEditor::has_incomplete_blocks(saved[0]));
}

// A variable's name edit is applied however it ends, except by Escape, which leaves the name,
// the blocks and the saved file as they were; the title's Escape does the same. Only typed text
// is filtered: a name read from the file that is not in typed form stays until the user edits it.
TEST_F(StrategiesPageUi, ANameEditIsAppliedWhenItEndsUnlessByEscape) {
  struct Case {
    const char* name;
    const char* input;
    std::function<void()> end_edit;
    bool applied;
    // Cases with a stored name other than "a" are names the typed filter would not accept.
    const char* stored = "a";       // the variable's name before the edit
    const char* typed = "az";       // its name once "z" typed at its end is applied
    // With the defaults, "a" edited by typing y and pressing Enter becomes "ay".
    const char* edited_again = "ay";  // its name after an edit typing "y" and ending with Enter
  };
  // References, so the lambdas act on the fixture's harness and draw function when called.
  const auto enter = [&] { ui.press_key(ImGuiKey_Enter, draw); };
  const auto escape = [&] { ui.press_key(ImGuiKey_Escape, draw); };
  const Case cases[] = {
      {"Enter", "##var_name", enter, true},
      {"focus moves to another input", "##var_name", [&] { ui.click("##strat_budget_val", draw); }, true},
      {"another name's edit starts", "##var_name", [&] { ui.click_at(ui.find_all("##var_name")[1].rect.GetCenter(), draw); },
       true},
      {"the settings are hidden", "##var_name",
       [&] {
         std::lock_guard lock(editor.worker_mutex);
         current().show_set = false;
       },
       true},
      {"Escape", "##var_name", escape, false},
      {"Escape in the title", "##settings_name", escape, false},
      // Names of a hand-edited or older file.
      {"Escape on a name with a dash", "##var_name", escape, false, "a-b", nullptr, "aby"},
      {"Escape on a name starting with a digit", "##var_name", escape, false, "1x", nullptr, "xy"},
      {"Escape on a name with a blank", "##var_name", escape, false, "my var", nullptr, "my"},
      {"Enter on a name with a dash", "##var_name", enter, true, "a-b", "abz"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(editor.worker_mutex);
      current().title = "STRATEGY 1";
      current().show_set = true;
      current().set_h = 420;
      // A non-zero strategy id, so an applied title change would show up as an entry in `renamed`.
      current().strategy_id = 77;
      current().vars = {make_var(c.stored), make_var("b")};
      current().blocks = chain_naming(0, c.stored);
    }
    renamed.clear();
    ui.frames(3, draw);
    // The file's exact bytes before the edit, to prove an Escape wrote nothing.
    const std::string saved_before = load_strategies_blob(kTestOwner);
    ASSERT_TRUE(ui.click(c.input, draw)) << c.name;
    ui.press_key(ImGuiKey_End, draw);
    ui.type_text("z", draw);
    c.end_edit();
    ui.frames(2, draw);
    const bool title = std::string(c.input) == "##settings_name";
    // Applied cases expect the typed name and the others the stored one.
    const std::string name = c.applied ? c.typed : c.stored;
    EXPECT_STREQ(current().vars[0].name, name.c_str()) << c.name;
    EXPECT_EQ(current().blocks, chain_naming(0, name)) << c.name;
    if (c.applied) {
      const std::vector<AlgoWindow> saved = saved_workspace();
      ASSERT_EQ(saved.size(), 1u) << c.name;
      EXPECT_EQ(saved[0].blocks, chain_naming(0, name)) << c.name;
      // Applied cases stop here; the checks below are for the cases ended by Escape.
      continue;
    }
    EXPECT_EQ(current().title, "STRATEGY 1") << c.name;
    EXPECT_TRUE(renamed.empty()) << c.name;
    // Compared with == rather than EXPECT_EQ, so a mismatch does not print the whole file.
    EXPECT_TRUE(load_strategies_blob(kTestOwner) == saved_before) << c.name << ": the file changed";
    // The input shows the name again, and a later edit starts from it.
    ASSERT_TRUE(ui.click(c.input, draw)) << c.name;
    ui.press_key(ImGuiKey_End, draw);
    ui.type_text("y", draw);
    ui.press_key(ImGuiKey_Enter, draw);
    ui.frames(2, draw);
    // A second edit of the title applies to the title only, so the variable keeps its stored name.
    EXPECT_EQ(current().title, title ? "STRATEGY 1y" : "STRATEGY 1") << c.name;
    EXPECT_STREQ(current().vars[0].name, title ? c.stored : c.edited_again) << c.name;
  }
}

TEST_F(StrategiesPageUi, LongTabTitlesStayInsideTheirTabsAndShowWholeInTheTooltip) {
  {
    std::lock_guard lock(editor.worker_mutex);
    editor.strategies.clear();
    // Fourteen long titles, too many to fit the 1600-pixel bar at full width.
    for (int i = 0; i < 14; ++i) {
      AlgoWindow w;
      char title[64];
      std::snprintf(title, sizeof title, "A RATHER LONG STRATEGY TITLE %02d", i);
      w.title = title;
      // Only the sixth tab runs, so only it draws the dot checked below.
      w.running = i == 5;  // its dot too stays inside
      editor.strategies.push_back(w);
    }
  }
  // The mouse is parked away from the tabs so no tooltip shows yet.
  ui.move_mouse(ImVec2(800, 800));
  ui.frames(3, draw);
  const std::vector<ImRect> tabs = tab_rects();
  // Fourteen strategy tabs plus the trailing button.
  ASSERT_EQ(tabs.size(), 15u) << "the tabs and the trailing button";
  ASSERT_LT(tabs[0].GetWidth(), ImGui::CalcTextSize(editor.strategies[0].title.c_str()).x) << "the tabs are shrunk";
  // Every visible part of a glyph in the tab bar lies inside one tab.
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  int glyphs = 0;
  for (ImDrawList* list : ImGui::GetDrawData()->CmdLists)
    for (const ImDrawCmd& cmd : list->CmdBuffer)
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawVert* v[3];
        for (unsigned k = 0; k < 3; ++k)
          v[k] = &list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
        // Skips triangles not in the text colour, and those whose three vertices share one u,
        // which map no width of the font atlas.
        if (v[0]->col != text || (v[0]->uv.x == v[1]->uv.x && v[1]->uv.x == v[2]->uv.x)) continue;
        const float y = (v[0]->pos.y + v[1]->pos.y + v[2]->pos.y) / 3;
        // Only triangles whose centre lies within the tab bar's height.
        if (y < tabs[0].Min.y || y > tabs[0].Max.y) continue;
        // The triangle's horizontal extent is cut to its clip rectangle, since only the clipped
        // part is visible.
        const float left = std::max(std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}), cmd.ClipRect.x);
        const float right = std::min(std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}), cmd.ClipRect.z);
        // Less than half a pixel left visible counts as clipped away.
        if (right - left < 0.5f) continue;
        ++glyphs;
        const bool inside_one = std::any_of(tabs.begin(), tabs.end(), [&](const ImRect& t) {
          // A half-pixel tolerance on both sides of a tab.
          return left >= t.Min.x - 0.5f && right <= t.Max.x + 0.5f;
        });
        EXPECT_TRUE(inside_one) << "a glyph drawn across a tab's edge at x " << left << ".." << right;
      }
  // More than ten glyph triangles per tab on average proves the titles were drawn at all.
  EXPECT_GT(glyphs, 14 * 10) << "the titles are drawn";
  // The running strategy's dot sits in its own tab.
  const ImU32 dot = IM_COL32(46, 204, 113, 255);
  int dot_vertices = 0;
  for (ImDrawList* list : ImGui::GetDrawData()->CmdLists)
    for (const ImDrawVert& v : list->VtxBuffer)
      if (v.col == dot && v.pos.y >= tabs[5].Min.y && v.pos.y <= tabs[5].Max.y) {
        ++dot_vertices;
        // Every dot vertex in the bar's height must fall inside the sixth tab.
        EXPECT_TRUE(v.pos.x > tabs[5].Min.x && v.pos.x < tabs[5].Max.x) << "the dot at x " << v.pos.x;
      }
  EXPECT_GT(dot_vertices, 0);
  // The whole title shows when hovering a tab (not the selected one, whose toolbar shows it).
  ASSERT_NE(state.selected_strategy, editor.strategies[6].title);
  EXPECT_FALSE(capture.shows(editor.strategies[6].title));
  ui.move_mouse(tabs[6].GetCenter());
  ui.frames(3, draw);
  EXPECT_TRUE(capture.shows(editor.strategies[6].title));
}

TEST_F(StrategiesPageUi, TitleRenamesOnCommitOnly) {
  {
    std::lock_guard lock(editor.worker_mutex);
    current().show_set = true;
    current().strategy_id = 77;
  }
  ui.frames(3, draw);
  ASSERT_TRUE(ui.click("##settings_name", draw));
  ui.press_key(ImGuiKey_End, draw);
  ui.type_text("X", draw);
  // The typed X stays in the input until the edit is committed.
  EXPECT_EQ(current().title, "STRATEGY 1") << "not while typing";
  EXPECT_TRUE(renamed.empty());
  ui.press_key(ImGuiKey_Enter, draw);
  ui.frames(2, draw);
  EXPECT_EQ(current().title, "STRATEGY 1X");
  ASSERT_EQ(renamed.size(), 1u);
  // The rename is reported with the strategy's id and its committed title.
  EXPECT_EQ(renamed[0], (std::pair<uint64_t, std::string>{77, "STRATEGY 1X"}));
}

TEST_F(StrategiesPageUi, NumberInputsRefuseNonFiniteValues) {
  {
    std::lock_guard lock(editor.worker_mutex);
    current().show_set = true;
    // A known finite value in the budget field before editing it.
    current().sb_v = 250;
  }
  ui.frames(3, draw);
  ASSERT_TRUE(ui.click("##strat_budget_val", draw));
  ui.press_key(ImGuiKey_End, draw);
  // Four Backspaces from the end leave 2, per the comment below, before the infinite text is
  // typed.
  for (int i = 0; i < 4; ++i) ui.press_key(ImGuiKey_Backspace, draw);
  ui.type_text("1e999", draw);
  ui.press_key(ImGuiKey_Enter, draw);
  ui.frames(2, draw);
  // The deletions left 2; the infinite text is refused and the last finite value stays.
  EXPECT_DOUBLE_EQ(current().sb_v, 2);
  // sb_r is expected to hold 2 as well.
  EXPECT_DOUBLE_EQ(current().sb_r, 2);
}

TEST_F(StrategiesPageUi, RunLogCopiesTheLoggedTextAndOnlyWhenItHasTheFocus) {
  const std::string barman = "[BARMAN] BTC 5m LONG 3 UUDU M: 1.2% | V: 0.5%";
  {
    std::lock_guard lock(editor.worker_mutex);
    current().show_set = true;
    // Both lines go through colorize_log_line; the BARMAN line is expected to be drawn differently
    // from how it was logged.
    current().run_log = {colorize_log_line("plain line"), colorize_log_line(barman)};
  }
  ui.frames(3, draw);
  ImGui::SetCurrentContext(ui.context());
  // Cleared first, so text left there by an earlier step can't satisfy the check.
  ImGui::SetClipboardText("");
  // Select from left of the first line's text (clear of the column border) to beyond the end of
  // the last line.
  const auto area = ui.find("##log_interact");
  ASSERT_TRUE(area);
  // From 7 pixels inside the left edge to 4 pixels inside the bottom-right corner, covering both
  // lines.
  ui.drag(ImVec2(area->rect.Min.x + 7, area->rect.Min.y + 10), ImVec2(area->rect.Max.x - 4, area->rect.Max.y - 4),
          draw, 4);
  press_ctrl_c();
  // Copied lines are joined with a newline and carry no trailing one.
  EXPECT_EQ(clipboard(), "plain line\n" + barman) << "the BARMAN line as logged, not as drawn";

  // With the selection still there, Ctrl+C in the name field copies the name.
  ImGui::SetClipboardText("");
  // Focusing the name field moves the copy to it, though the log selection remains.
  ASSERT_TRUE(ui.click("##settings_name", draw));
  press_ctrl_c();
  EXPECT_EQ(clipboard(), "STRATEGY 1");
  // Also while the mouse rests on the log.
  ImGui::SetClipboardText("");
  ui.move_mouse(area->rect.GetCenter());
  ui.frame(draw);
  // The mouse resting on the log does not take the copy back from the focused field.
  press_ctrl_c();
  EXPECT_EQ(clipboard(), "STRATEGY 1");
}

TEST_F(StrategiesPageUi, RunLogStatisticsFitTheBodyInTheirColours) {
  {
    std::lock_guard lock(editor.worker_mutex);
    // Side 1 with no trades gives the statistics without data.
    current().side = 1;  // BUY STATS without trades: values, "-" and the empty title
  }
  ui.frames(3, draw);
  ImGuiWindow* body = child_window("##run_log_top_part");
  ImGuiWindow* stats = child_window("##run_log_bottom_empty_part");
  ImGuiWindow* figures = child_window("##run_log_empty_scroll");
  ASSERT_TRUE(body && stats && figures);
  // The statistics' bottom may exceed the body's by half a pixel at most.
  EXPECT_LE(stats->Rect().Max.y, body->Rect().Max.y + 0.5f) << "the statistics end inside the body";

  std::set<ImU32> colours;
  // Only the figures' own draw list is read, so colours drawn elsewhere on the page don't count.
  for (const ImDrawVert& v : figures->DrawList->VtxBuffer) colours.insert(v.col);
  ImGui::SetCurrentContext(ui.context());
  auto u32_of = [](float r, float g, float b) { return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, 1)); };
  EXPECT_TRUE(colours.count(u32_of(0.35f, 0.35f, 0.4f))) << "title and no-data text";
  EXPECT_TRUE(colours.count(u32_of(0.82f, 0.82f, 0.82f))) << "neutral values";
  EXPECT_TRUE(colours.count(u32_of(0.55f, 0.55f, 0.6f))) << "labels";
  // Pure white and a 0.8 grey must not appear among the figures' colours.
  EXPECT_FALSE(colours.count(u32_of(1, 1, 1)));
  EXPECT_FALSE(colours.count(u32_of(0.8f, 0.8f, 0.8f)));
}

TEST_F(StrategiesPageUi, TitlesWithIdMarkersKeepTheirOwnTabs) {
  {
    std::lock_guard lock(editor.worker_mutex);
    AlgoWindow a, b;
    // ImGui hides text after "##" in a label and builds the id from the whole label, so two tabs
    // with this title would share an id if the title were their label.
    a.title = b.title = "A##B";
    editor.strategies.push_back(a);
    editor.strategies.push_back(b);
    // Only the second "A##B" has a block, which tells the two apart below.
    editor.strategies.back().blocks = {make_block(kBlockCmd)};
  }
  ui.frames(3, draw);
  EXPECT_EQ(tab_centres().size(), 4u) << "three tabs and the trailing button";
  // Index 2 in screen order is the second "A##B", the one holding the CMD block.
  ui.click_at(tab_centres()[2], draw);
  ui.frame(draw);
  // Picking the second "A##B" in a command target list stores that title.
  // The target list follows the 68-wide command combo, which follows the kind name.
  const ImRect handle = ui.find("##block_drag_zone")->rect;
  ImGui::SetCurrentContext(ui.context());
  // The handle's left edge plus 24, the width of "CMD", 12, the 68-wide combo and one item spacing
  // gives the target list's left edge.
  const float target_x = handle.Min.x + 24 + ImGui::CalcTextSize("CMD").x + 12 + 68 + ImGui::GetStyle().ItemSpacing.x;
  ui.click_at(ImVec2(target_x + 40, handle.GetCenter().y), draw);
  ui.frame(draw);
  std::vector<test::FoundItem> entries = ui.find_all("##item");
  // SELF first, then the three titles in order, both "A##B" included.
  ASSERT_EQ(entries.size(), 4u) << "SELF and the three titles";
  // The last entry is the second "A##B", the strategy being edited.
  ui.click_at(entries[3].rect.GetCenter(), draw);
  // The stored target is the full title, "##" and all.
  EXPECT_EQ(editor.strategies.back().blocks[0].c_s, "A##B");
}

}  // namespace

TEST_F(StrategiesPageUi, AHandledOrderRowOpensOnItsClosingOrderAndClosesAgain) {
  {
    std::lock_guard lock(editor.worker_mutex);
    current().s_i_o = false;  // the strategy's own orders
  }
  // A filled 0.01 BTCUSDT order at 60000 with the given id, side and strategy.
  auto order = [](int64_t id, const char* side, const std::string& strategy) {
    Order o;
    o.order_id = id;
    o.symbol = "BTCUSDT";
    o.side = side;
    o.price = 60000;
    o.amount = 0.01;
    o.filled = true;
    o.strategy_name = strategy;
    return o;
  };
  Order handled = order(7, "BUY", "STRATEGY 1");
  handled.handled = true;
  // The closing order carries no strategy name and is linked to order 7 through its parent id.
  Order closing = order(8, "SELL", "");
  closing.parent_order_id = 7;
  // Its price is drawn with two decimals as "61234.50", the text the checks look for.
  closing.price = 61234.5;
  // The closing order comes first in the list, yet it is expected under its parent's row.
  orders = {closing, handled, order(9, "BUY", "STRATEGY 1")};
  ui.frames(2, draw);
  // Neither the plain buy 9 nor the closing order gets an opening row.
  ASSERT_EQ(ui.find_all("##select_row").size(), 1u) << "only the handled order's row opens";
  EXPECT_FALSE(capture.shows("61234.50"));
  ASSERT_TRUE(ui.click("##select_row", draw));
  ui.frame(draw);
  // Opening the row records the handled order's id among the strategy's expanded orders.
  EXPECT_EQ(current().expanded_orders, std::set<int64_t>{7});
  EXPECT_TRUE(capture.shows("61234.50")) << "the closing order's row under it";
  // A second click on the same row closes it again.
  ASSERT_TRUE(ui.click("##select_row", draw));
  ui.frame(draw);
  EXPECT_TRUE(current().expanded_orders.empty());
  EXPECT_FALSE(capture.shows("61234.50"));
}
