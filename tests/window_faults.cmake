# What a technician and a host program met at the window and the library: Enter during a run,
# the port dialog's Enter, Abbruch's feedback, the reason of a failed run, long paths; the
# library called from a second thread, with an owner that is no widget, from a Qt host, and
# where the Qt platform cannot start.
if(VANTREL_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Test)

  vantrel_test(window_faults_test SOURCES window_faults_test.cpp LIBS vantrel_ui Qt6::Test LABELS threaded)

  vantrel_test(library_faults_test SOURCES library_faults_test.cpp
    LIBS vantrel_dl_header vantrel_hex Qt6::Widgets Qt6::Test ${CMAKE_DL_LIBS})
  target_compile_definitions(library_faults_test PRIVATE
    VANTREL_DL_PATH="$<TARGET_FILE:vantrel_dl>"
    VANTREL_HOST_PATH="$<TARGET_FILE:vantrel-host>"
    VANTREL_PROGRAM_PATH="$<TARGET_FILE:Vantrel2>")
  add_dependencies(library_faults_test vantrel_dl vantrel-host Vantrel2)
endif()
