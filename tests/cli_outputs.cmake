# vantrel-cli's output files, as a process.
if(TARGET vantrel-cli-wide AND TARGET vantrel-fwcgen)
  find_package(nlohmann_json 3 REQUIRED)
  vantrel_test(cli_outputs_test SOURCES cli_outputs_test.cpp LIBS vantrel_core util nlohmann_json::nlohmann_json)
  target_compile_definitions(cli_outputs_test PRIVATE
    VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli-wide>"
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
    VANTREL_FWCGEN_PATH="$<TARGET_FILE:vantrel-fwcgen>")
  add_dependencies(cli_outputs_test vantrel-cli-wide vantrel-fwcgen)
endif()
