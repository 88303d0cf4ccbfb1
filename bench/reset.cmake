# The target reset: wall time, process processor time and the DTR pace of one reset and of
# four at once on pseudo-terminals, with the default timing and with a half period too short
# to sleep (toggled back to back).
# Run: <build>/bench/reset_bench   (exit status 1 when a paced reset costs more than 5 % of a core)
add_executable(reset_bench ${CMAKE_CURRENT_LIST_DIR}/reset_bench.cpp)
target_include_directories(reset_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(reset_bench PRIVATE vantrel_protocol vantrel_job Threads::Threads)
