#include "shell/app/app.h"
#include "shell/app/display_loss.h"
#include "shell/app/frame_wait.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <thread>
#include <vector>

#include "exchange/binance_client.h"
#include "prism/prism_bridge.h"
#include "prism/prism_config_store.h"
#include "prism/prism_window.h"
#include "shell/accounts.h"
#include "strategies/engine_bindings.h"
#include "strategies/node_chain_editor.h"
#include "strategies/ui/strategies_page.h"
#include "strategies/ui/strategies_window.h"
#include "shell/app_info.h"
#include "shell/first_frame_report.h"
#include "shell/page_block.h"
#include "shell/ui/confirm_dialog.h"
#include "shell/ui/settings_window.h"
#include "shell/ui/side_bar.h"
#include "shell/platform.h"
#include "shell/redraw.h"
#include "shell/resource_pack.h"
#include "shell/ui/theme.h"
#include "shell/ui_scale.h"
#include "shell/window_monitor.h"
#include "views/chart_view.h"
#include "views/market_client_binding.h"
#include "views/market_page.h"
#include "views/market_switch.h"
#include "views/ui/market_page_view.h"
#include "views/ui/plot/plot.h"
#include "views/ui/portfolio_window.h"
#include "views/ui/ticker_bar.h"
#include "world/world_window.h"

// The application's long-lived objects, one instance each. Library code never names them: each
// gets what it needs by reference at start-up. Declaration order is construction order (the
// editor is built on the engine).
BinanceClient binance_client;
PrismBridge prism_bridge;
PrismConfigStore prism_config_store;
AppState app_state;
SideBar side_bar;
SettingsWindow settings_window;
PrismWindow prism_window;
LuaEngine lua_engine;
NodeChainEditor node_chain_editor(lua_engine);
MarketPageState market_page;
ChartView chart_view;
OrderBookPanel order_book_panel;
MarketIcons market_icons;
MarketSwitch market_switch;
TickerBar ticker_bar;
PortfolioWindow portfolio_window;
StrategiesWindow strategies_window;  // the trading desk
WorldWindow world_window;  // its download starts in start_up, never before main

namespace {

std::atomic<bool> stop_signal{false};
AppLoop* running_loop = nullptr;  // the loop whose last_account the Settings page adjusts
std::thread client_thread;
PlotContext* plot_context = nullptr;
MarketPageParts market_page_parts{market_page, chart_view, order_book_panel, market_icons};
MarketFeed market_feed;  // the Market page's reads of binance_client, bound at start-up
// For the start-up benchmark: with VEXALON_REPORT_FIRST_FRAME set, the first swap is reported.
bool report_first_frame = false;
// The window moved (or was just made): its monitor, and so the refresh rate, may be another.
bool window_moved = true;  // UI thread: the callback runs inside glfwPollEvents

void on_stop_signal(int) { stop_signal.store(true); }

void on_glfw_error(int code, const char* text) { std::fprintf(stderr, "[GLFW] error %d: %s\n", code, text ? text : ""); }

// Linux has no icon resource in the executable: the window icon is the pack's logo.
void set_window_icon(GLFWwindow* window) {
  size_t size = 0;
  const uint8_t* png = ResourcePack::instance().get("logo.png", size);
  if (!png) return;
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgba = decode_rgba(png, size, w, h);
  if (rgba.empty()) return;
  GLFWimage image{w, h, rgba.data()};
  glfwSetWindowIcon(window, 1, &image);
}

void on_window_pos(GLFWwindow*, int, int) { window_moved = true; }

// The refresh rate of the monitor holding the most of the window (the primary's when none does);
// 0 when unknown.
int window_refresh_rate(GLFWwindow* window) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  std::vector<ScreenRect> screens(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    ScreenRect& screen = screens[static_cast<size_t>(i)];
    glfwGetMonitorPos(monitors[i], &screen.x, &screen.y);
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitors[i])) {
      screen.width = mode->width;
      screen.height = mode->height;
    }
  }
  ScreenRect area;
  glfwGetWindowPos(window, &area.x, &area.y);
  glfwGetWindowSize(window, &area.width, &area.height);
  const int at = monitor_holding(screens, area);
  GLFWmonitor* monitor = at >= 0 ? monitors[at] : glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  return mode ? mode->refreshRate : 0;
}

// The page switch: one page per frame.
void draw_page(int32_t page) {
  switch (page) {
    case AppView::Market:
      render_market_page(app_state, market_page_parts, market_feed, binance_client, market_switch);
      strategies_window.render(binance_client, app_state, node_chain_editor);
      break;
    case AppView::Strategies:
      node_chain_editor.render_workspace(binance_client, app_state);
      break;
    case AppView::Prism:
      prism_window.render(app_state);
      prism_config_store.render_window(app_state);
      break;
    case AppView::Portfolio:
      portfolio_window.render(app_state, binance_client);
      break;
    case AppView::World:
      world_window.render(app_state);
      break;
    case AppView::Settings:
      settings_window.render(app_state);
      break;
    default:
      break;  // any other value draws no page
  }
}

// Start-up: the client starts on the saved market (no history is loaded yet). Its own defaults
// differ from the saved state's, and an interval or symbol button whose value the state already
// holds would then never switch the chart.
void start_client_on_saved_market(const AppState& state) {
  binance_client.set_chart_market({state.symbol, state.interval, state.watchlist});
}

// Start-up: copies the account's market into the client and makes it the client's account.
void apply_account_to_client(const Account& account, const AppState& state) {
  start_client_on_saved_market(state);
  binance_client.set_account(account);
}

// The account switch: the page block goes into the account being left, the new one is applied
// to app_state, the client and the PRISM settings.
void switch_account(AppLoop& loop) {
  AccountSwitchSteps steps;
  steps.client = [](const Account& account, const AppState& state) {
    switch_account_of_strategies(node_chain_editor, binance_client, account);
    market_switch.supersede();  // an older market switch still waiting must not undo this one
    binance_client.switch_chart_market({state.symbol, state.interval, state.watchlist});
  };
  steps.prism_config = [](const Account& account, const AppState& state) {
    prism_config_store.open(account.title, state.watchlist);
  };
  switch_account_if_changed(app_state, loop.last_account, steps);
}

// The strategy editor loads the strategies of the client's active account on the first frame
// (an account switch swaps them itself, together with the client's account); later frames find
// them in place.
void switch_strategy_owner() {
  const std::string owner = binance_client.active_account();
  std::lock_guard lock(node_chain_editor.worker_mutex);
  node_chain_editor.switch_owner(owner, app_state.watchlist, client_strategy_ids(binance_client));
}

// The Settings page's copy of an account may predate the page state stored since (whose watch
// list names a new strategy's symbol): the stored record, when the active index names it.
Account stored_record_of(const Account& chosen) {
  const std::vector<Account> accounts = load_accounts_file();
  const auto at = static_cast<size_t>(app_state.active_account);
  if (is_valid_account_index(app_state.active_account, accounts.size()) && accounts[at].title == chosen.title)
    return accounts[at];
  return chosen;
}

void wire_settings_page(AppLoop& loop) {
  running_loop = &loop;
  settings_window.reload_accounts();  // the data folder is final now
  settings_window.on_account_removed = [](int32_t removed) {
    if (!running_loop) return;
    if (removed == running_loop->last_account)
      release_removed_account(node_chain_editor, binance_client, app_state.watchlist);
    adjust_index_after_removal(running_loop->last_account, removed);
  };
  // The client serves the new account from this click on: the strategies change with it.
  settings_window.on_switch = [](const Account& chosen) {
    switch_account_of_strategies(node_chain_editor, binance_client, stored_record_of(chosen));
  };
  settings_window.on_test_account_added = [](const Account& account) { create_local_account_file(account.title); };
}

void hand_out_icons(const AppLoop& loop) {
  const auto& i = loop.icons;
  side_bar.set_icons({i[kIconLogo], i[kIconPortfolio], i[kIconCharts], i[kIconFeed], i[kIconSchema], i[kIconPrism],
                      i[kIconAi], i[kIconGlobe], i[kIconSettingsPage], i[kIconExit], i[kIconLogoBig]});
  market_icons = {i[kIconObAll], i[kIconObBid], i[kIconObAsk]};
  order_book_panel.loading_texture = i[kIconLoading];
  order_book_panel.loading_width = loop.icon_width;
  node_chain_editor.set_icons({i[kIconSignal], i[kIconWait], i[kIconCmd], i[kIconIf], i[kIconCopy], i[kIconDuplicate],
                               i[kIconLock], i[kIconDel], i[kIconIn], i[kIconOut], i[kIconSettings], i[kIconCode],
                               i[kIconVar]});
  prism_window.loading_texture = i[kIconLoading];
  prism_window.loading_width = loop.icon_width;
  prism_window.loading_height = loop.icon_height;
  ticker_bar.loading_texture = i[kIconLoading];
  ticker_bar.loading_width = loop.icon_width;
  world_window.loading_texture = i[kIconLoading];
  world_window.loading_width = loop.icon_width;
  world_window.loading_height = loop.icon_height;
}

// How long a save after a lost display waits for the strategy editor's lock.
constexpr std::chrono::seconds kDisplayLossLockWait{2};

// Everything of shutdown that needs no display: the threads stop and every file is saved.
// After a lost display the UI thread may be inside a Strategies page frame, holding the
// editor's lock itself: the strategies then stay as their last save left them. Held by the
// runner in the middle of a tick, the lock is waited for so long.
void stop_threads_and_save(const AppLoop& loop, bool display_lost = false) {
  binance_client.stop();  // running off, resubscribe on: run() leaves its read and returns
  if (client_thread.joinable()) client_thread.join();
  if (display_lost) {
    if (!node_chain_editor.stop_and_save_within(kDisplayLossLockWait))
      std::fprintf(stderr, "[Vexalon] the strategies stay as their last edit saved them\n");
  } else {
    node_chain_editor.stop_worker();
    std::lock_guard lock(node_chain_editor.worker_mutex);
    finish_variable_name_edit(node_chain_editor);  // a name still being typed is kept with its blocks
    node_chain_editor.stop_all();
    node_chain_editor.save_current();
  }
  save_at_shutdown(app_state, current_view(), loop.last_account);
  prism_window.release_subscription();  // before the engine stops and goes
  prism_bridge.stop();
}

// The X display went away (the server was killed or the connection dropped): no window or GL
// call can be made any more, so the state is saved without them and the process ends. Runs on
// the UI thread inside the failed X call, which may come in the middle of a frame (a paste on
// the Strategies page asks X for the clipboard while the page holds the editor's lock).
void on_display_lost() {
  std::fprintf(stderr, "[Vexalon] the connection to the display was lost; saving and ending\n");
  if (running_loop) stop_threads_and_save(*running_loop, true);  // before that, nothing is changed yet
  end_process(1);
}

void render(AppLoop& loop) {
  ImGui::Render();
  int width = 0, height = 0;
  glfwGetFramebufferSize(loop.window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(kBackgroundColour[0], kBackgroundColour[1], kBackgroundColour[2], kBackgroundColour[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(loop.window);
  if (report_first_frame) {
    report_first_frame = false;
    print_first_frame_report();
  }
}

}  // namespace

int32_t& current_view() { return side_bar.view; }

void install_stop_signals() {
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool stop_requested() { return stop_signal.load(); }

bool start_up(AppLoop& loop) {
  report_first_frame = std::getenv("VEXALON_REPORT_FIRST_FRAME") != nullptr;
  binance_client.attach_prism(&prism_bridge);
  market_feed = market_feed_for(binance_client);
  app_state.load();
  load_accounts_file();  // fills the process-wide accounts cache
  current_view() = app_state.view;
  world_window.load_map_data();  // the map arrives whether or not the World page is opened

  glfwSetErrorCallback(on_glfw_error);
  on_display_loss(on_display_lost);
  if (!glfwInit()) {
    std::fprintf(stderr, "[Vexalon] GLFW could not be initialised (no display?)\n");
    return false;
  }
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    float sx = 1.0f, sy = 1.0f;
    glfwGetMonitorContentScale(monitor, &sx, &sy);
    if (sx > 0) ui_scale = sx;
  }
  app_state.rescale(ui_scale);

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  loop.window = glfwCreateWindow(static_cast<int>(1600 * ui_scale), static_cast<int>(900 * ui_scale), kProductTitle,
                                 nullptr, nullptr);
  if (!loop.window) {
    std::fprintf(stderr, "[Vexalon] the window could not be created (OpenGL 3.3 core needed)\n");
    glfwTerminate();
    return false;
  }
  // The pack is opened here rather than after the GUI context: the window icon comes from it.
  side_bar.about_notice = open_resource_pack(ResourcePack::instance(), exe_dir() + "resources.dat");
  set_window_icon(loop.window);

  glfwSetWindowPosCallback(loop.window, on_window_pos);  // the GUI back end installs none of its own
  glfwMakeContextCurrent(loop.window);
  glfwMaximizeWindow(loop.window);
  glfwSwapInterval(1);
  glewExperimental = GL_TRUE;
  if (glewInit() != GLEW_OK) std::fprintf(stderr, "[Vexalon] GLEW could not be initialised\n");
  glGetError();  // GLEW may leave an error behind on a core context

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();  // keeps the library's own "imgui.ini" in the working directory
  plot_context = create_plot_context();  // time axes in local time, 24-hour clock
  load_ui_font(ui_scale);
  apply_theme(ui_scale);
  watch_input(loop.window);  // before the back end's callbacks, which call these in turn
  ImGui_ImplGlfw_InitForOpenGL(loop.window, true);
  ImGui_ImplOpenGL3_Init("#version 330");

  for (int i = 0; i < kIconCount; ++i)
    load_texture_from_pack(kIconFiles[i], loop.icons[i], loop.icon_width, loop.icon_height);
  hand_out_icons(loop);  // kIconObAll..kIconObAsk stay in loop.icons for the Market page

  std::string prism_owner = "default";
  const bool account_applied = apply_active_account_at_start(app_state, [&](const Account& account) {
    prism_owner = account.title;
    apply_account_to_client(account, app_state);
  });
  if (!account_applied) start_client_on_saved_market(app_state);  // the client thread subscribes to it
  wire_strategy_runtime(lua_engine, node_chain_editor, binance_client, prism_bridge);
  prism_bridge.load_in_background(app_state.watchlist);  // the window need not wait for prism.bin
  prism_window.init(prism_bridge.engine(), &prism_bridge.barman());
  prism_config_store.set_engine_source([] { return prism_bridge.engine(); });
  prism_config_store.init(prism_owner, app_state.watchlist);
  client_thread = std::thread([] {
    binance_client.init();
    binance_client.run();
  });

  loop.last_autosave = glfwGetTime();
  loop.previous_view = current_view();
  loop.last_account = app_state.active_account;
  wire_settings_page(loop);
  ticker_bar.add_symbols = [](const std::vector<std::string>& symbols) { prism_bridge.add_symbols(symbols); };
  binance_client.set_ob_active(current_view() == AppView::Market);
  node_chain_editor.start_worker(make_client_market(binance_client));
  return true;
}

bool keep_running(const AppLoop& loop) { return !glfwWindowShouldClose(loop.window) && !stop_requested(); }

void run_frame(AppLoop& loop) {
  loop.pacer.frame_began(glfwGetTime());
  take_redraw_request();  // what the threads changed until now is drawn by this frame
  glfwPollEvents();
  if (window_moved) {
    window_moved = false;
    loop.pacer.set_refresh_rate(window_refresh_rate(loop.window));
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();

  loop.exit_requested = false;
  side_bar.draw(loop.exit_requested);
  if (loop.exit_requested) {
    std::lock_guard lock(node_chain_editor.worker_mutex);
    node_chain_editor.stop_all();
    glfwSetWindowShouldClose(loop.window, GLFW_TRUE);  // the frame is still completed
  }

  const int32_t page = current_view();
  if (page != loop.previous_view) {
    binance_client.set_ob_active(page == AppView::Market);
  }
  if (app_state.active_account != loop.last_account) switch_account(loop);
  ticker_bar.render(binance_client, app_state,
                    [](std::string symbol) {
                      on_symbol_change(symbol, app_state, binance_client, market_switch, market_page.chart_fit_request);
                    });
  switch_strategy_owner();
  draw_page(page);
  autosave_if_due(glfwGetTime(), loop.last_autosave, app_state, current_view(), loop.last_account);
  ConfirmDialog::instance().draw(app_state);
  const bool holding = ImGui::IsAnyMouseDown();  // a held button repeats or drags without events
  render(loop);
  loop.previous_view = page;

  FrameActivity activity;
  activity.input = take_input() || holding;
  activity.new_data = redraw_requested();
  activity.changes_in = take_redraw_within();
  wait_for_next_frame(loop.pacer.frame_ended(glfwGetTime(), activity));
}

void shut_down(AppLoop& loop) {
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  destroy_plot_context(plot_context);
  ImGui::DestroyContext();
  for (uint32_t& id : loop.icons) delete_texture(id);
  glfwTerminate();
  stop_threads_and_save(loop);
  end_process(0);
}

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}
