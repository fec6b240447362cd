vx_bench(stream_peers DEPS vx_exchange vx_exchange_sim vx_prism vx_shell)
