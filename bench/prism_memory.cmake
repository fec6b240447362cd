vx_bench(prism_memory DEPS vx_prism)
