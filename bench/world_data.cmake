vx_bench(world_data DEPS vx_world)
