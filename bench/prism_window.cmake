vx_bench(prism_window DEPS vx_prism_ui)
