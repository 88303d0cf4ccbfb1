# TDelay: accuracy of the 2 ms and 50 ms pauses and the processor time spent waiting.
# Run: <build>/bench/delay_bench   (exit status 1 when a target is missed)
add_executable(delay_bench ${CMAKE_CURRENT_SOURCE_DIR}/delay_bench.cpp)
target_link_libraries(delay_bench PRIVATE vantrel_serial)
