# The bytes sent are the bytes checked: held sections, records rewritten in place during each
# stage, lines of a section that are not records, refusals before the reset, the scanned hash.
if(TARGET vantrel_sim_model AND TARGET vantrel-cli AND TARGET vantrel-sim)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  vantrel_test(container_integrity_test
    SOURCES container_integrity_test.cpp
    LIBS vantrel_core vantrel_sim_model nlohmann_json::nlohmann_json OpenSSL::Crypto util LABELS threaded)
  target_compile_definitions(container_integrity_test PRIVATE
    VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli>"
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(container_integrity_test vantrel-cli vantrel-sim)
endif()
