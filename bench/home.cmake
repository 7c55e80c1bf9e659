# The home screen's speed figures (drag movement over a 3840 × 2160 preview, countdown tick,
# the day strip's scrub and Play).
# Included from bench/CMakeLists.txt; needs the test support library for the manual clock.
if(NOT TARGET benchmark::benchmark)
  find_package(benchmark REQUIRED)
endif()
if(TARGET quorvel_testsupport)
  add_executable(home_screen_bench ${CMAKE_CURRENT_LIST_DIR}/home_screen_bench.cpp)
  target_link_libraries(home_screen_bench PRIVATE quorvel_testsupport benchmark::benchmark Qt6::Test)
  set_target_properties(home_screen_bench PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
endif()

# The day's strip: a key press to the preview's new picture, and Play's pace (day_scrub_bench.cpp).
if(TARGET quorvel_testsupport)
  add_executable(day_scrub_bench ${CMAKE_CURRENT_LIST_DIR}/day_scrub_bench.cpp)
  target_link_libraries(day_scrub_bench PRIVATE quorvel_testsupport Qt6::Test)
  set_target_properties(day_scrub_bench PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
endif()
