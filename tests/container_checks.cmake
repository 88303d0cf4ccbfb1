# What the download sends is the container it checked: the preparation, info, pack, the
# decoder after failures and a container changed under a running download.
if(TARGET vantrel_cli_parts AND TARGET vantrel-cli AND TARGET vantrel-sim)
  vantrel_test(container_checks_test
    SOURCES container_checks_test.cpp
    LIBS vantrel_cli_parts vantrel_core util LABELS threaded)
  target_compile_definitions(container_checks_test PRIVATE
    VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli>"
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(container_checks_test vantrel-cli vantrel-sim)
endif()
