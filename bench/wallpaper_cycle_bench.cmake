# The wallpaper refresh's tick-to-reply benchmark; include() it from bench/CMakeLists.txt.
# Run: build/bin/quorvel_wallpaper_bench [rounds]; idle CPU: bench/measure_idle_cpu.sh
if(TARGET quorvel_testsupport)
  add_executable(quorvel_wallpaper_bench ${CMAKE_CURRENT_LIST_DIR}/wallpaper_cycle_bench.cpp)
  target_link_libraries(quorvel_wallpaper_bench PRIVATE quorvel_host quorvel_testsupport)
  set_target_properties(quorvel_wallpaper_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
endif()

# Bytes per hour with and without the cached copy's validators.
if(TARGET quorvel_testsupport)
  add_executable(quorvel_conditional_download_bench ${CMAKE_CURRENT_LIST_DIR}/conditional_download_bench.cpp)
  target_link_libraries(quorvel_conditional_download_bench PRIVATE quorvel_testsupport)
  set_target_properties(quorvel_conditional_download_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY
    ${CMAKE_BINARY_DIR}/bin BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
endif()

# A ComfyUI job's round trip against the server's own time (the fake server over loopback).
if(TARGET quorvel_testsupport)
  add_executable(comfyui_round_trip_bench ${CMAKE_CURRENT_LIST_DIR}/comfyui_round_trip_bench.cpp)
  target_link_libraries(comfyui_round_trip_bench PRIVATE quorvel_testsupport)
  set_target_properties(comfyui_round_trip_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
endif()

# The cache budget's eviction pass over 10 000 places.
if(TARGET quorvel_testsupport)
  add_executable(quorvel_cache_budget_bench ${CMAKE_CURRENT_LIST_DIR}/cache_budget_bench.cpp)
  target_link_libraries(quorvel_cache_budget_bench PRIVATE quorvel_testsupport)
  set_target_properties(quorvel_cache_budget_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY
    ${CMAKE_BINARY_DIR}/bin BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
endif()
