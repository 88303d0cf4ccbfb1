# The answer windows at their real length, through the engine against the simulated target.
vantrel_test(answer_timing_test SOURCES answer_timing_test.cpp LIBS vantrel_protocol vantrel_job
  LABELS threaded REALTIME "Real/AnswerWindow.*")
if(TARGET vantrel-sim)
  target_compile_definitions(answer_timing_test PRIVATE VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(answer_timing_test vantrel-sim)
endif()

# The same window through the download window (Qt offscreen).
if(VANTREL_WITH_QT AND TARGET vantrel-sim)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  vantrel_test(window_late_answer_test SOURCES window_late_answer_test.cpp LIBS vantrel_ui Qt6::Test
    LABELS threaded REALTIME "*")
  target_compile_definitions(window_late_answer_test PRIVATE VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(window_late_answer_test vantrel-sim)
endif()
