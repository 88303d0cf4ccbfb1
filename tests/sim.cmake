# The simulated target: its protocol model driven directly, and the program on a pseudo-terminal.
if(TARGET vantrel-sim)
  vantrel_test(sim_target_test SOURCES sim_target_test.cpp LIBS vantrel_sim_model)
  vantrel_test(sim_process_test SOURCES sim_process_test.cpp LIBS vantrel_sim_model)
  target_compile_definitions(sim_process_test PRIVATE
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
    VANTREL_SIM_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sim")
  add_dependencies(sim_process_test vantrel-sim)
endif()
