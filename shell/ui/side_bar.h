#pragma once
// The narrow bar along the left edge: switches the six pages, opens the About panel from the
// logo and asks to exit from the bottom button. It holds the current page for the program.
#include <array>
#include <cstdint>
#include <string>

#include "shell/app_state.h"

class SideBar {
 public:
  // Texture ids (0 = none: the entry is then a plain invisible button), in this order.
  uint32_t logo = 0;
  uint32_t portfolio_icon = 0;
  uint32_t market_icon = 0;
  uint32_t newsfeed_icon = 0;
  uint32_t strategies_icon = 0;
  uint32_t prism_icon = 0;
  uint32_t ai_core_icon = 0;
  uint32_t world_icon = 0;
  uint32_t settings_icon = 0;
  uint32_t exit_icon = 0;
  uint32_t big_logo = 0;

  int32_t view = AppView::Market;  // the current page
  bool about_open = false;
  // What went wrong at start-up, for the About panel (an unreadable resource pack); "" = nothing.
  std::string about_notice;

  // The eleven ids in the order above (logo, Portfolio, Market, Newsfeed, Strategies, Prism,
  // AI Core, World, Settings, exit, big logo).
  void set_icons(const std::array<uint32_t, 11>& ids);

  // Draws the bar and, while open, the About panel. Sets exit_requested when the exit button
  // was clicked (the frame loop then stops the strategies and closes the window).
  void draw(bool& exit_requested);

 private:
  void draw_about();
};
