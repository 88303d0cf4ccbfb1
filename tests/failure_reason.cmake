# Why a download failed: the reason the engine and the worker keep in the download data.
vantrel_test(engine_failure_reason_test
  SOURCES engine_failure_reason_test.cpp support/serial_test_pty.cpp support/serial_test_termios2.cpp
  LIBS vantrel_core util LABELS threaded)
if(TARGET vantrel-sim)
  target_compile_definitions(engine_failure_reason_test PRIVATE
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(engine_failure_reason_test vantrel-sim)
endif()
