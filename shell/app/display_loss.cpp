#include "shell/app/display_loss.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

void (*lost_handler)() = nullptr;

int on_io_error(Display*) {
  if (lost_handler) lost_handler();
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void on_display_loss(void (*on_lost)()) {
  lost_handler = on_lost;
  XSetIOErrorHandler(on_io_error);
}
