# The download protocol's speed: firmware lines per second against a bare poll() loop on a
# pseudo-terminal, the whole download at 115200 Bd against the protocol's own minimum, and
# the processor time outside the reset, with the trace log off and on; the whole download at
# 9600 and 115200 Bd with 16- and 255-byte records against its minimum ("wire" runs only that).
# Run: <build>/bench/download_bench [rate|whole|wire [RUNS]]   (needs vantrel-sim; exit status 1
# when a target is missed)
add_executable(download_bench ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
target_include_directories(download_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(download_bench PRIVATE vantrel_protocol vantrel_job vantrel_devkit util Threads::Threads)
if(TARGET vantrel-sim)
  target_compile_definitions(download_bench PRIVATE VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(download_bench vantrel-sim)
endif()
