vx_bench(strategy_runner DEPS vx_strategies vx_shell)
