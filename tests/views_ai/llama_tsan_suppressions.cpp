// Built into the AI tests: ThreadSanitizer's suppressions for llama.cpp's own code, and nothing
// else. The llama and ggml libraries are not instrumented, and ggml's worker threads hand work to
// each other through atomics ThreadSanitizer never sees; it only sees the memcpy and free calls
// those threads make, and takes their well-ordered hand-overs for races. Reports whose stacks
// hold no llama or ggml function still fail the run.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:^ggml\nrace:^llama\n"; }
#endif
