/*
 * Clicks and hovers the side bar through the UI harness and checks the page it selects, the exit
 * flag, the About panel and how its sizes follow ui_scale. The seven page entries share one label,
 * so tests find them by order through entry() and click their centres. The bar writes its choice
 * into its own view field and an exit request into the bool passed to draw, while TextCapture
 * records the text of each frame. A second fixture opens resource packs from a data folder and
 * checks that a pack that cannot be read is named in the About panel and on standard error.
 */
#include "shell/ui/side_bar.h"

#include <gtest/gtest.h>

#include "shell/app_info.h"
#include "shell/resource_pack.h"
#include "shell/ui_scale.h"
#include "tests/shell_ui/text_capture.h"
#include "tests/support/data_dir.h"
#include "tests/support/ui_harness.h"

class SideBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    draw = capture.wrap([this] { bar.draw(exit_requested); });
    // One frame first, so the entries exist before a test looks them up.
    ui.frame(draw);
  }
  // The page entries from the top: Portfolio, Market, Strategies, Prism, World, Newsfeed, AI Core.
  test::FoundItem entry(size_t i) const { return ui.find_all("top_btn").at(i); }

  test::UiHarness ui;
  SideBar bar;
  bool exit_requested = false;
  TextCapture capture;
  std::function<void()> draw;
};

TEST_F(SideBarTest, EntriesSwitchPagesWithoutIcons) {
  ASSERT_EQ(ui.find_all("top_btn").size(), 7u);
  struct Case {
    size_t entry;
    int32_t page;
  } cases[] = {{0, AppView::Portfolio}, {1, AppView::Market}, {2, AppView::Strategies}, {3, AppView::Prism},
               {4, AppView::World}};
  for (auto c : cases) {
    ui.click_at(entry(c.entry).rect.GetCenter(), draw);
    EXPECT_EQ(bar.view, c.page) << c.entry;
  }
  ASSERT_TRUE(ui.click("settings_btn", draw));
  EXPECT_EQ(bar.view, AppView::Settings);
  EXPECT_FALSE(exit_requested);
}

TEST_F(SideBarTest, NewsfeedAndAiCoreShowTooltipsAndSelectNothing) {
  bar.view = AppView::Prism;
  for (size_t i : {5u, 6u}) {
    ui.move_mouse(entry(i).rect.GetCenter());
    // Several frames pass with the mouse held still, so the tooltip has time to appear.
    ui.frames(3, draw);
    EXPECT_TRUE(tooltip_shown());
    EXPECT_TRUE(capture.shows(i == 5 ? "Newsfeed" : "AI Core")) << capture.text();
    ui.click_at(entry(i).rect.GetCenter(), draw);
    // A click on them keeps the page that was selected before.
    EXPECT_EQ(bar.view, AppView::Prism);
  }
  ui.move_mouse(entry(1).rect.GetCenter());
  ui.frames(3, draw);
  EXPECT_TRUE(capture.shows("Market"));
}

TEST_F(SideBarTest, ExitButtonRequestsExit) {
  ASSERT_TRUE(ui.click("exit_btn", draw));
  EXPECT_TRUE(exit_requested);
}

TEST_F(SideBarTest, LogoOpensAboutAndAClickOutsideClosesIt) {
  ASSERT_TRUE(ui.click("logo_btn", draw));
  EXPECT_TRUE(bar.about_open);
  ui.frames(2, draw);
  EXPECT_TRUE(window_shown("ABOUT"));
  EXPECT_TRUE(capture.shows("ABOUT"));
  EXPECT_TRUE(capture.shows(kProductTitle));
  EXPECT_TRUE(capture.shows("Version: 0.0.2 alpha"));
  // The panel is 400 x 280, centred in the 1600 x 900 display.
  ImGuiWindow* about = ImGui::FindWindowByName("ABOUT");
  EXPECT_FLOAT_EQ(about->Size.x, 400);
  // (1600 - 400) / 2 gives the x of 600.
  EXPECT_FLOAT_EQ(about->Pos.x, 600);

  // A click on the dimmed background outside the panel closes About.
  ui.click_at(ImVec2(1500, 100), draw);  // the dimmed background
  EXPECT_FALSE(bar.about_open);
  ui.frames(2, draw);
  EXPECT_FALSE(window_shown("ABOUT"));
}

TEST_F(SideBarTest, AClickInsideAboutKeepsItOpen) {
  ASSERT_TRUE(ui.click("logo_btn", draw));
  ui.frames(2, draw);
  // The display centre lies inside the centred panel.
  ui.click_at(ImVec2(800, 450), draw);
  EXPECT_TRUE(bar.about_open);
}

TEST_F(SideBarTest, SizesFollowTheUiScale) {
  ui_scale = 1.5f;
  ui.frames(2, draw);
  ImGuiWindow* w = ImGui::FindWindowByName("##SideBar");
  ASSERT_NE(w, nullptr);
  // At scale 1.5 the bar is 57 wide, the logo 36 and each entry 30, which are 38, 24 and 20 at
  // scale 1.
  EXPECT_FLOAT_EQ(w->Size.x, 57);
  EXPECT_FLOAT_EQ(ui.find("logo_btn")->rect.GetWidth(), 36);
  EXPECT_FLOAT_EQ(entry(0).rect.GetWidth(), 30);
  // The settings button sits 16 + 20 + 18 + 20 units above the bottom.
  EXPECT_FLOAT_EQ(ui.find("settings_btn")->rect.Min.y, 900 - 74 * 1.5f);
  // ui_scale is shared by every test, so it is set back to 1.
  ui_scale = 1.0f;
}

TEST_F(SideBarTest, IconsAreHandedOutInOrder) {
  std::array<uint32_t, 11> ids{};
  for (uint32_t i = 0; i < 11; ++i) ids[i] = 100 + i;
  bar.set_icons(ids);
  // The slots follow set_icons' order: 0 the logo, 1 portfolio, 6 AI core, 8 settings and 10 the
  // big logo.
  EXPECT_EQ(bar.logo, 100u);
  EXPECT_EQ(bar.portfolio_icon, 101u);
  EXPECT_EQ(bar.ai_core_icon, 106u);
  EXPECT_EQ(bar.settings_icon, 108u);
  EXPECT_EQ(bar.big_logo, 110u);
  ui.frames(2, draw);  // draws images with the ids without trouble
  ASSERT_TRUE(ui.click("logo_btn", draw));
  EXPECT_TRUE(bar.about_open);
}

// A pack that can't be read leaves the program without icons and with the built-in font: the
// user is told which file it was, on standard error and in the About panel.
class AboutNotice : public DataDirTest {
 protected:
  test::UiHarness ui;
  SideBar bar;
  bool exit_requested = false;
  TextCapture capture;
  std::function<void()> draw = capture.wrap([this] { bar.draw(exit_requested); });
};

TEST_F(AboutNotice, NamesAResourcePackThatCouldNotBeRead) {
  std::string good;
  // A valid pack holding one small entry.
  ASSERT_TRUE(build_resource_pack({{"logo.png", "png"}}, good));
  struct Case {
    const char* name;
    const std::string* bytes;  // nullptr: no file
    bool readable;
  };
  const std::string garbage = "not a resource pack at all";
  const Case cases[] = {{"garbage", &garbage, false}, {"missing", nullptr, false}, {"valid", &good, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(std::string(c.name) + ".dat");
    // The missing case writes no file, so opening fails on a path that does not exist.
    if (c.bytes) write(std::string(c.name) + ".dat", *c.bytes);
    ResourcePack pack;
    testing::internal::CaptureStderr();
    // open_resource_pack returns the notice shown in About and prints the failing path on standard
    // error, which is captured here.
    bar.about_notice = open_resource_pack(pack, file);
    const std::string said = testing::internal::GetCapturedStderr();
    bar.about_open = true;
    ui.frames(2, draw);
    ASSERT_TRUE(window_shown("ABOUT"));
    // The path appears in both places only for the two unreadable cases, while the version line
    // shows in all three.
    EXPECT_EQ(said.find(file) != std::string::npos, !c.readable) << said;
    EXPECT_EQ(capture.shows(file), !c.readable) << capture.text();
    EXPECT_EQ(capture.shows("could not be read"), !c.readable) << capture.text();
    EXPECT_TRUE(capture.shows("Version: 0.0.2 alpha"));
  }
}
