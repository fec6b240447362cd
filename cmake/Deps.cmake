# Third-party packages, all from Debian; Dear ImGui from the prefix scripts/setup builds.
set(VEXALON_DEPS_PREFIX "$ENV{VEXALON_DEPS_PREFIX}")
if(NOT VEXALON_DEPS_PREFIX)
  set(VEXALON_DEPS_PREFIX /opt/vexalon-deps)
endif()

set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)
find_package(glfw3 3.3 REQUIRED)
find_package(X11 REQUIRED)  # the application handles a lost X display itself
find_package(GLEW REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)

find_library(IMGUI_LIBRARY imgui PATHS ${VEXALON_DEPS_PREFIX}/imgui/lib NO_DEFAULT_PATH REQUIRED)
add_library(imgui STATIC IMPORTED GLOBAL)
set_target_properties(imgui PROPERTIES IMPORTED_LOCATION ${IMGUI_LIBRARY})
target_include_directories(imgui SYSTEM INTERFACE ${VEXALON_DEPS_PREFIX}/imgui/include)
# Item hooks the library calls when a harness switches them on (see shell/imgui_hooks).
add_library(vx_imgui_hooks STATIC ${CMAKE_SOURCE_DIR}/shell/imgui_hooks/item_hooks.cpp)
target_include_directories(vx_imgui_hooks SYSTEM PUBLIC ${VEXALON_DEPS_PREFIX}/imgui/include)
target_include_directories(vx_imgui_hooks PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(imgui INTERFACE vx_imgui_hooks glfw OpenGL::GL ${CMAKE_DL_LIBS})

# stb comes compiled (libstb): include its headers, never define an STB_*_IMPLEMENTATION macro.
find_library(STB_LIBRARY stb REQUIRED)
add_library(stb INTERFACE)
target_include_directories(stb SYSTEM INTERFACE /usr/include/stb)
target_link_libraries(stb INTERFACE ${STB_LIBRARY})

if(VEXALON_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VEXALON_BENCH)
  find_package(benchmark REQUIRED)
endif()
