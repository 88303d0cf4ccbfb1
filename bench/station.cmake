# A production station, one vantrel-cli download to 1, 8 and 32 simulated targets:
#   station_bench: at 115200 Bd, wall time against one target and the process's processor time
#     over the whole run, each run and the medians of --runs N runs per size. Run:
#     <build>/bench/station_bench [--firmware SIZE] [--runs N] [--reset-ms MS|default]
#     [--targets 1,8,32]
#   station_memory_bench: with a container of a whole 16 MiB flash, the peak resident memory of
#     the process. Run: <build>/bench/station_memory_bench [--firmware SIZE] [--seconds S]
if(TARGET vantrel-cli AND TARGET vantrel-sim AND TARGET vantrel-fwcgen)
  foreach(bench station_bench station_memory_bench)
    add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
    target_include_directories(${bench} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${bench} PRIVATE vantrel_devkit Threads::Threads)
    target_compile_definitions(${bench} PRIVATE
      VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli>"
      VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
      VANTREL_FWCGEN_PATH="$<TARGET_FILE:vantrel-fwcgen>")
    add_dependencies(${bench} vantrel-cli vantrel-sim vantrel-fwcgen)
  endforeach()
endif()
