// Entry point: start-up, frame loop and shutdown.
#include "shell/app/app.h"

int main() {
  install_stop_signals();
  AppLoop loop;
  // Threads may already run (objects built before main start their own); returning from main
  // would destroy them joinable, so every way out ends the process directly.
  if (!start_up(loop)) end_process(-1);
  while (keep_running(loop)) run_frame(loop);
  shut_down(loop);
}
