# The pace of the reset's DTR square wave, one reset and several at once.
vantrel_test(engine_reset_timing_test SOURCES engine_reset_timing_test.cpp
  LIBS vantrel_protocol vantrel_job LABELS threaded)
