#pragma once
// The X server can go away under a running program (killed, or its connection dropped). Xlib
// then calls its I/O error handler, whose default prints a line and calls exit(): the static
// destructors run while the exchange and strategy threads still use those objects, and the
// process aborts without saving. This hands the loss to the application instead.

// From now on a lost display calls `on_lost` once, on the thread whose X call failed. It must
// end the process (Xlib can't continue after the loss); if it returns, the process ends with
// status 1. Call before the first X call (before glfwInit).
void on_display_loss(void (*on_lost)());
