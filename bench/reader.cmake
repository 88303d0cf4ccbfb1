# Container reading speed: bench/reader_bench.sh builds this, generates a large container and
# compares the scan with srec_cat and objcopy on the same records.
add_executable(vantrel-reader-bench ${CMAKE_CURRENT_LIST_DIR}/reader_bench.cpp)
target_link_libraries(vantrel-reader-bench PRIVATE vantrel_container vantrel_hex)
