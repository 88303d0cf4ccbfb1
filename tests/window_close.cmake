# The window's end of a run and close, the port dialog's keyboard order, Qt's German texts,
# the display check, and the program and the library started where no display answers.
vantrel_test(thread_base_test SOURCES thread_base_test.cpp LIBS vantrel_platform LABELS threaded)

if(VANTREL_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Test)

  vantrel_test(window_close_test SOURCES window_close_test.cpp LIBS vantrel_ui Qt6::Test
    LABELS threaded)
  target_compile_definitions(window_close_test PRIVATE VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(window_close_test vantrel-sim)

  # The library loaded by a host, in-process (no Qt of the host's own, or a Qt host) and as
  # processes without any display.
  vantrel_test(library_texts_test SOURCES library_texts_test.cpp
    LIBS vantrel_dl_header vantrel_container Qt6::Widgets Qt6::Test ${CMAKE_DL_LIBS})
  target_compile_definitions(library_texts_test PRIVATE
    VANTREL_DL_PATH="$<TARGET_FILE:vantrel_dl>"
    VANTREL_HOST_PATH="$<TARGET_FILE:vantrel-host>"
    VANTREL_PROGRAM_PATH="$<TARGET_FILE:Vantrel2>"
    VANTREL_CLOSER_PRELOAD="$<TARGET_FILE:library_closer_preload>")
  add_dependencies(library_texts_test vantrel_dl vantrel-host Vantrel2 library_closer_preload)
endif()
