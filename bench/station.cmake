# A production station: one vantrel-cli download to 1, 8 and 32 simulated targets at 115200 Bd,
# wall time against one target and the process's processor time over the whole run.
# Run: <build>/bench/station_bench [--firmware SIZE] [--runs N] [--reset-ms MS|default] [--targets 1,8,32]
if(TARGET vantrel-cli AND TARGET vantrel-sim AND TARGET vantrel-fwcgen)
  add_executable(station_bench ${CMAKE_CURRENT_LIST_DIR}/station_bench.cpp)
  target_include_directories(station_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(station_bench PRIVATE Threads::Threads)
  target_compile_definitions(station_bench PRIVATE
    VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli>"
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
    VANTREL_FWCGEN_PATH="$<TARGET_FILE:vantrel-fwcgen>")
  add_dependencies(station_bench vantrel-cli vantrel-sim vantrel-fwcgen)
endif()
