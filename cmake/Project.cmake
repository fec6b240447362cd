# Conventions shared by every target of the project.
set(VEXALON_APP_DIR ${CMAKE_BINARY_DIR}/app)   # the executable and the files beside it

function(vx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wno-missing-field-initializers)
endfunction()

# Build folders made while this was an on/off option hold OFF: any false value means none.
if(NOT VEXALON_SANITIZE)
elseif(VEXALON_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VEXALON_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
else()
  message(FATAL_ERROR "VEXALON_SANITIZE must be empty, \"address\" or \"thread\", not \"${VEXALON_SANITIZE}\"")
endif()

# The fuzz build instruments every library for libFuzzer's coverage feedback, with AddressSanitizer
# and UBSan stopping at the first fault; only the fuzz targets link libFuzzer's main.
if(VEXALON_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# vx_library(NAME folder [UI] DEPS ...): a library of the folder's sources. Window-free code
# lives directly in the folder; drawing code lives in its ui/ subfolder (the UI variant).
function(vx_library name dir)
  cmake_parse_arguments(ARG "UI" "" "DEPS" ${ARGN})
  if(ARG_UI)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/ui/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    vx_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vx_test(NAME SOURCES... DEPS ...): a GoogleTest executable registered with CTest.
function(vx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VEXALON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             VEXALON_BINARY_DIR="${CMAKE_BINARY_DIR}" VEXALON_APP_DIR="${VEXALON_APP_DIR}")
  vx_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
