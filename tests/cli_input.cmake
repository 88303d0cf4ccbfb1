# vantrel-cli with careless and hostile input, as a process.
if(TARGET vantrel-cli-wide AND TARGET vantrel-sim AND TARGET vantrel-fwcgen)
  find_package(nlohmann_json 3 REQUIRED)
  vantrel_test(cli_careless_input_test
    SOURCES cli_careless_input_test.cpp support/serial_test_pty.cpp support/serial_test_termios2.cpp
    LIBS vantrel_core util nlohmann_json::nlohmann_json LABELS threaded)
  # The copy with widened answer windows: these runs test the tool's checks, not the windows.
  target_compile_definitions(cli_careless_input_test PRIVATE
    VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli-wide>"
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
    VANTREL_FWCGEN_PATH="$<TARGET_FILE:vantrel-fwcgen>")
  add_dependencies(cli_careless_input_test vantrel-cli-wide vantrel-sim vantrel-fwcgen)
endif()
if(TARGET vantrel_cli_parts)
  vantrel_test(cli_input_parts_test SOURCES cli_input_parts_test.cpp LIBS vantrel_cli_parts)
endif()
