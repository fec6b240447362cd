#pragma once
// The application's long-lived objects and the three phases of `main`: start-up, one frame,
// shutdown. Subsystems are wired in at the places marked "Seam:" in app.cpp.
#include <array>
#include <atomic>
#include <cstdint>

#include "shell/app_state.h"
#include "shell/frame_pacer.h"
#include "shell/ui/textures.h"

struct GLFWwindow;

// Globals, one instance each, constructed before `main` runs.
extern AppState app_state;

// The pack's icons in load order, and who receives them.
enum IconSlot : int {
  kIconLogo, kIconLogoBig, kIconPortfolio, kIconCharts, kIconFeed, kIconSchema, kIconPrism, kIconAi,
  kIconSettingsPage, kIconGlobe, kIconExit,                                             // sidebar
  kIconSignal, kIconWait, kIconCmd, kIconIf, kIconCopy, kIconDuplicate, kIconLock, kIconDel, kIconIn,
  kIconOut, kIconSettings, kIconCode, kIconVar,                                         // strategy editor
  kIconObAll, kIconObBid, kIconObAsk,                                                   // order-book modes
  kIconLoading,                                                                         // loading strip
  kIconCount
};
inline constexpr std::array<const char*, kIconCount> kIconFiles = {
    "logo.png",      "logo_big.png",    "b_portfolio.png", "b_charts.png",  "b_feed.png",   "b_schema.png",
    "b_prism.png",   "b_ai.png",        "b_settings.png",  "b_globe.png",   "b_exit.png",   "i_signal.png",
    "i_wait.png",    "i_cmd.png",       "i_if.png",        "i_copy.png",    "i_duplicate.png", "i_lock.png",
    "i_del.png",     "i_in.png",        "i_out.png",       "i_settings.png", "i_code.png",  "i_var.png",
    "i_ob_all.png",  "i_ob_bid.png",    "i_ob_ask.png",    "loading.png"};

// What `main` holds for the life of the frame loop.
struct AppLoop {
  GLFWwindow* window = nullptr;
  std::array<uint32_t, kIconCount> icons{};  // texture ids, 0 = not loaded
  int32_t icon_width = 0;                    // size of the last icon that loaded ("loading.png")
  int32_t icon_height = 0;
  int32_t previous_view = 0;
  int32_t last_account = -1;
  double last_autosave = 0;
  bool exit_requested = false;
  FramePacer pacer;  // told the refresh rate of the monitor the window is on, anew when it moves
};

// The page shown now. Held here until the sidebar owns it.
int32_t& current_view();

// SIGTERM and SIGINT ask the loop to end; the window's close request does the same.
void install_stop_signals();
bool stop_requested();

// Start-up up to the first frame. False on the error exit (no GLFW, no window); the reason has
// been written to stderr and nothing was saved.
bool start_up(AppLoop& loop);
// True while the loop should go on (checked at the top of each frame).
bool keep_running(const AppLoop& loop);
void run_frame(AppLoop& loop);
// Orderly shutdown, then ends the process with status 0 without running static destructors.
[[noreturn]] void shut_down(AppLoop& loop);
// Ends the process at once with `status`, after flushing the standard streams.
[[noreturn]] void end_process(int status);
