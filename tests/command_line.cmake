# The command-line reading vantrel-cli and vantrel-sim share.
if(TARGET vantrel-cli AND TARGET vantrel-sim)
  vantrel_test(command_line_test SOURCES command_line_test.cpp LIBS vantrel_sim_model util)
  target_compile_definitions(command_line_test PRIVATE
    VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli>"
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
    VANTREL_VERSION="${PROJECT_VERSION}")
  add_dependencies(command_line_test vantrel-cli vantrel-sim)
endif()
