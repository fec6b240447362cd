#include "shell/app/frame_wait.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "shell/app/app.h"
#include "shell/redraw.h"

// GLFW's X11 access, declared as <GLFW/glfw3native.h> does; that header also wants the RandR
// headers, which nothing here needs.
extern "C" Display* glfwGetX11Display(void);

namespace {

// Far below a refresh period; enough for the changes of one moment to come in from their threads.
constexpr std::chrono::milliseconds kGatherChanges{3};

bool input_seen = false;  // UI thread: the callbacks run inside glfwPollEvents

void on_cursor_pos(GLFWwindow*, double, double) { input_seen = true; }
void on_mouse_button(GLFWwindow*, int, int, int) { input_seen = true; }
void on_scroll(GLFWwindow*, double, double) { input_seen = true; }
void on_key(GLFWwindow*, int, int, int, int) { input_seen = true; }
void on_char(GLFWwindow*, unsigned int) { input_seen = true; }
void on_cursor_enter(GLFWwindow*, int) { input_seen = true; }
void on_focus(GLFWwindow*, int) { input_seen = true; }
// A new size lays the pages out anew, which the GUI settles over a few frames.
void on_size(GLFWwindow*, int, int) { input_seen = true; }

}  // namespace

void watch_input(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, on_cursor_pos);
  glfwSetMouseButtonCallback(window, on_mouse_button);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
  glfwSetCursorEnterCallback(window, on_cursor_enter);
  glfwSetWindowFocusCallback(window, on_focus);
  glfwSetFramebufferSizeCallback(window, on_size);
}

bool take_input() {
  const bool seen = input_seen;
  input_seen = false;
  return seen;
}

void wait_for_next_frame(const NextFrame& next) {
  double now = glfwGetTime();
  if (next.earliest > now) {
    std::this_thread::sleep_for(std::chrono::duration<double>(next.earliest - now));
    now = glfwGetTime();
  }
  if (next.latest <= now || redraw_requested() || stop_requested()) return;
  const int timeout_ms = static_cast<int>(std::ceil((next.latest - now) * 1000));
  // GLFW's own wait is woken from another thread only by an X call there (an empty event), and a
  // display lost during that call would run the display-loss handler on that thread. So this is
  // GLFW's wait written out, with the redraw descriptor beside the display's connection.
  Display* display = glfwGetX11Display();
  // Events that Xlib has read already (during the swap, say) are not on the connection any more.
  if (XPending(display) > 0) return;
  pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {redraw_wake_fd(), POLLIN, 0}};
  if (poll(watched, redraw_wake_fd() >= 0 ? 2 : 1, timeout_ms) <= 0 || watched[0].revents != 0) return;
  // Woken by new data alone: what changed at the same moment (a stream's other messages, the book
  // applied on a pool thread) is let in first, so that one frame shows it all.
  std::this_thread::sleep_for(kGatherChanges);
}
