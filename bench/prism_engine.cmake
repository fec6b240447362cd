vx_bench(prism_engine DEPS vx_prism)
