# vantrel-fwcgen: synthetic firmware containers for tests, benchmarks and examples.
add_executable(vantrel-fwcgen ${CMAKE_CURRENT_LIST_DIR}/fwcgen.cpp)
target_link_libraries(vantrel-fwcgen PRIVATE vantrel_container)
