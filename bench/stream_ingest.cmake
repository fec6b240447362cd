vx_bench(stream_ingest DEPS vx_exchange vx_exchange_sim vx_prism vx_shell)
