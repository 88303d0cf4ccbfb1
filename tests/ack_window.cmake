# Acknowledgement windows on a line with a real speed, against the simulator's modelled wire.
vantrel_test(ack_window_test SOURCES ack_window_test.cpp LIBS vantrel_protocol vantrel_job
  LABELS threaded REALTIME "*AckWindowRates.*")
if(TARGET vantrel-sim)
  target_compile_definitions(ack_window_test PRIVATE VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(ack_window_test vantrel-sim)
endif()
