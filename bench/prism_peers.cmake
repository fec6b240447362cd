vx_bench(prism_peers DEPS vx_prism)
target_sources(bench_prism_peers PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/peers/prism/bot_indicators.c)
