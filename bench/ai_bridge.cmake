vx_bench(ai_bridge DEPS vx_views_ai)
add_dependencies(bench_ai_bridge tiny_model)
target_compile_definitions(bench_ai_bridge PRIVATE VEXALON_TINY_MODEL_DIR="${VX_TINY_MODEL_DIR}")
