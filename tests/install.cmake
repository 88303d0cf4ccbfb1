# Where the programs keep their settings and logs once installed, and the checks of the files
# the command-line tool is pointed at.
vantrel_test(settings_location_test SOURCES settings_location_test.cpp LIBS vantrel_core)
vantrel_test(settings_dotted_name_test SOURCES dotted_name_test.cpp LIBS vantrel_core)
set_target_properties(settings_dotted_name_test PROPERTIES OUTPUT_NAME "settings_dotted.name.test")

if(TARGET vantrel-cli AND TARGET vantrel-sim)
  vantrel_test(cli_setup_test
    SOURCES cli_setup_test.cpp support/serial_test_pty.cpp support/serial_test_termios2.cpp
    LIBS vantrel_core util)
  target_compile_definitions(cli_setup_test PRIVATE
    VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli>"
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(cli_setup_test vantrel-cli vantrel-sim)
endif()

# The bash completion, through bash and bash-completion's helpers.
vantrel_test(completion_test SOURCES completion_test.cpp LIBS Threads::Threads)
target_compile_definitions(completion_test PRIVATE
  VANTREL_COMPLETION_DIR="${CMAKE_SOURCE_DIR}/completion")
