#pragma once
// The frame loop's side of pacing: noticing the user's input and waiting for the next frame.
#include "shell/frame_pacer.h"

struct GLFWwindow;

// Notes the window's input from now on. Call before the GUI back end installs its callbacks:
// they call these in turn.
void watch_input(GLFWwindow* window);
// Whether input came since the last call.
bool take_input();

// Sleeps until `next.earliest`, then waits until `next.latest` unless an event of the window, a
// redraw request or a stop signal comes first. The events themselves are left for the next frame.
void wait_for_next_frame(const NextFrame& next);
