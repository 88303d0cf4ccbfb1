# Several targets from one vantrel-cli download, the result records, and the parts behind them.
find_package(nlohmann_json 3 REQUIRED)
if(TARGET vantrel_cli_parts)
  vantrel_test(station_parts_test SOURCES station_parts_test.cpp
    LIBS vantrel_cli_parts nlohmann_json::nlohmann_json)
endif()
if(TARGET vantrel-cli AND TARGET vantrel-sim AND TARGET vantrel-fwcgen)
  vantrel_test(station_test
    SOURCES station_test.cpp support/serial_test_pty.cpp support/serial_test_termios2.cpp
    LIBS vantrel_core util nlohmann_json::nlohmann_json LABELS threaded)
  target_compile_definitions(station_test PRIVATE
    VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli-wide>"
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
    VANTREL_FWCGEN_PATH="$<TARGET_FILE:vantrel-fwcgen>")
  add_dependencies(station_test vantrel-cli-wide vantrel-sim vantrel-fwcgen)
endif()
if(TARGET vantrel_sim_model)
  vantrel_test(sim_json_test SOURCES sim_json_test.cpp LIBS vantrel_sim_model nlohmann_json::nlohmann_json)
endif()
vantrel_test(held_settings_test SOURCES held_settings_test.cpp LIBS vantrel_settings)
