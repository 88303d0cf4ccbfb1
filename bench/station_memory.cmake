# A station's memory: one vantrel-cli download to 1, 8 and 32 simulated targets with a container
# of a whole 16 MiB flash, the peak resident memory of the process.
# Run: <build>/bench/station_memory_bench [--firmware SIZE] [--seconds S]
if(TARGET vantrel-cli AND TARGET vantrel-sim AND TARGET vantrel-fwcgen)
  add_executable(station_memory_bench ${CMAKE_CURRENT_LIST_DIR}/station_memory_bench.cpp)
  target_include_directories(station_memory_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(station_memory_bench PRIVATE Threads::Threads)
  target_compile_definitions(station_memory_bench PRIVATE
    VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli>"
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
    VANTREL_FWCGEN_PATH="$<TARGET_FILE:vantrel-fwcgen>")
  add_dependencies(station_memory_bench vantrel-cli vantrel-sim vantrel-fwcgen)
endif()
