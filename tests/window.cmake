# The download window, the port dialog, the program and the library (Qt offscreen).
if(VANTREL_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Test)

  vantrel_test(window_test SOURCES window_test.cpp LIBS vantrel_ui Qt6::Test LABELS threaded)

  # Whole downloads against the simulated target.
  vantrel_test(window_download_test SOURCES window_download_test.cpp LIBS vantrel_ui Qt6::Test
    LABELS threaded)
  target_compile_definitions(window_download_test PRIVATE VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(window_download_test vantrel-sim)

  # The library as a host loads it. The test links the core only for its helpers (settings,
  # paths); the window it talks to is the one inside the loaded library.
  add_library(library_closer_preload SHARED library_closer_preload.cpp)
  target_link_libraries(library_closer_preload PRIVATE Qt6::Widgets)
  vantrel_test(library_test SOURCES library_test.cpp LIBS vantrel_core vantrel_dl_header Qt6::Widgets Qt6::Test ${CMAKE_DL_LIBS}
    LABELS threaded)
  target_compile_definitions(library_test PRIVATE
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
    # The tests' copy with the answer windows widened (answer_windows.cmake).
    VANTREL_DL_PATH="$<TARGET_FILE:vantrel_dl_wide>"
    VANTREL_HOST_PATH="$<TARGET_FILE:vantrel-host>"
    VANTREL_CLOSER_PRELOAD="$<TARGET_FILE:library_closer_preload>")
  add_dependencies(library_test vantrel-sim vantrel_dl_wide vantrel-host library_closer_preload)
endif()
