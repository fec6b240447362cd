vx_bench(prism_store DEPS vx_prism)
