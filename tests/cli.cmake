# The download worker thread and the command-line tool.
set(cli_tool_tests)
vantrel_test(thrd_download_test
  SOURCES thrd_download_test.cpp support/serial_test_pty.cpp support/serial_test_termios2.cpp
  LIBS vantrel_core util LABELS threaded)
list(APPEND cli_tool_tests thrd_download_test)

if(TARGET vantrel_cli_parts)
  vantrel_test(cli_parts_test SOURCES cli_parts_test.cpp LIBS vantrel_cli_parts)
endif()

# The tool as a process, against the simulated target.
if(TARGET vantrel-cli AND TARGET vantrel-sim AND TARGET vantrel-fwcgen)
  foreach(t cli_download_test cli_info_pack_test)
    vantrel_test(${t}
      SOURCES ${t}.cpp support/serial_test_pty.cpp support/serial_test_termios2.cpp
      LIBS vantrel_core util LABELS threaded)
    list(APPEND cli_tool_tests ${t})
  endforeach()
  # The real program's 50 ms wake-up window.
  vantrel_test(cli_late_answer_test
    SOURCES cli_late_answer_test.cpp support/serial_test_pty.cpp support/serial_test_termios2.cpp
    LIBS vantrel_core util LABELS threaded REALTIME "*")
  list(APPEND cli_tool_tests cli_late_answer_test)
  # The engine's step as the window's logic and the tool show it, in one download each.
  vantrel_test(phase_shown_test SOURCES phase_shown_test.cpp LIBS vantrel_front util LABELS threaded)
  list(APPEND cli_tool_tests phase_shown_test)
  foreach(t ${cli_tool_tests})
    target_compile_definitions(${t} PRIVATE
      # The tests' copy with the answer windows widened (answer_windows.cmake); the original
      # for the tests that check the windows.
      VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli-wide>"
      VANTREL_REAL_CLI_PATH="$<TARGET_FILE:vantrel-cli>"
      VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
      VANTREL_FWCGEN_PATH="$<TARGET_FILE:vantrel-fwcgen>"
      VANTREL_SAMPLE_FWC="${CMAKE_SOURCE_DIR}/examples/sample.fwc")
    add_dependencies(${t} vantrel-cli vantrel-cli-wide vantrel-sim vantrel-fwcgen)
  endforeach()
endif()
