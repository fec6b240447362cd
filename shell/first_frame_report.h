#pragma once
// The line the start-up benchmark (bench/peers/run-startup) waits for on a program's standard
// output: printed once, right after the first frame was swapped, with the monotonic time then and
// the CPU time the process (all its threads) has taken so far.
#include <cstdio>
#include <ctime>

inline void print_first_frame_report() {
  timespec now{}, cpu{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  std::printf("first_frame_monotonic_ns=%lld process_cpu_ns=%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec,
              cpu.tv_sec * 1000000000LL + cpu.tv_nsec);
  std::fflush(stdout);
}
