vx_bench(market_frame DEPS vx_views)
