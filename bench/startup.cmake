# The start-up measure's two programs (bench/peers/run-startup): the reference window and the
# writer of the full prism.bin the application starts with.
vx_bench(minimal_window DEPS imgui glfw GLEW::GLEW OpenGL::GL)
vx_bench(full_prism_bin DEPS vx_prism)
target_include_directories(bench_minimal_window PRIVATE ${CMAKE_SOURCE_DIR})
