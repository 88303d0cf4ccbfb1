# The wire as the target sees it: late answers, low rates, the reset's lead-in, stops during
# the reset and the erase.
vantrel_test(engine_wire_test SOURCES engine_wire_test.cpp LIBS vantrel_protocol vantrel_job
  LABELS threaded)
if(TARGET vantrel-sim)
  target_compile_definitions(engine_wire_test PRIVATE VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(engine_wire_test vantrel-sim)
endif()
