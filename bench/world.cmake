vx_bench(world DEPS vx_world_ui)
