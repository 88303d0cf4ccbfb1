# The Windows tree's tests, run as Windows programs under wine (CMAKE_CROSSCOMPILING_EMULATOR):
# the units of every layer whose tests need nothing Linux-only (pseudo-terminals, fork,
# signals), and the Win32 sources of the platform layer. scripts/test-windows.sh runs them
# in a prefix whose COM ports are all mapped first.
if(NOT WIN32)
  return()
endif()

# Debian ships GoogleTest as source; it is built here with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
find_path(VANTREL_GTEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_subdirectory(${VANTREL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# One test per program: under wine a program start costs far more than a test case.
function(vantrel_win_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

vantrel_win_test(win32_platform_test SOURCES win32_platform_test.cpp LIBS vantrel_serial vantrel_platform)
vantrel_win_test(win32_serial_driver_test SOURCES win32_serial_driver_test.cpp LIBS vantrel_platform)
vantrel_win_test(platform_file_test SOURCES platform_file_test.cpp LIBS vantrel_platform)
vantrel_win_test(intel_hex_test SOURCES intel_hex_test.cpp LIBS vantrel_hex)
vantrel_win_test(dateiname_test SOURCES dateiname_test.cpp LIBS vantrel_container)
vantrel_win_test(settings_convert_test SOURCES convert_test.cpp LIBS vantrel_settings)
vantrel_win_test(settings_texts_test SOURCES texts_test.cpp LIBS vantrel_texts)
vantrel_win_test(thread_base_test SOURCES thread_base_test.cpp LIBS vantrel_platform)
vantrel_win_test(stop_signal_test SOURCES stop_signal_test.cpp LIBS vantrel_platform)
vantrel_win_test(delay_test SOURCES delay_test.cpp LIBS vantrel_serial)
# The form table, the key rule and the button order of front/, which both faces follow.
vantrel_win_test(front_form_test SOURCES front_form_test.cpp LIBS vantrel_front)
# Not yet here: the tests of the line reader, the INI file, the profile, the trace log and
# the container scan use POSIX test helpers (mkdtemp, setenv, rlimit, narrow filesystem
# paths); the same behaviour is checked under wine by the downloads of scripts/test-windows.sh.

# The Win32 face of the window and the library, under wine on an X display (Xvfb): made,
# driven by messages and read back. scripts/test-windows.sh gives them the display and, for
# the downloads, simulators on mapped COM ports.
if(TARGET vantrel_ui_win32)
  # Its downloads check the face, not the answer windows: widened from the start.
  vantrel_win_test(win32_window_test SOURCES win32_window_test.cpp support/wide_answer_windows.cpp
                   LIBS vantrel_ui_win32)
  set_target_properties(win32_window_test PROPERTIES VANTREL_OWN_MANIFEST ON)
  target_sources(win32_window_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/win32_test_manifest.rc)
  set_tests_properties(win32_window_test PROPERTIES LABELS window)
endif()
if(TARGET vantrel_dl)
  vantrel_win_test(win32_dll_test SOURCES win32_dll_test.cpp LIBS vantrel_dl_header version)
  # A host's process: no UTF-8 manifest, so that it runs in the ANSI code page hosts run in.
  set_target_properties(win32_dll_test PROPERTIES VANTREL_OWN_MANIFEST ON)
  add_dependencies(win32_dll_test Vantrel2)
  target_include_directories(win32_dll_test PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(win32_dll_test vantrel_dl)
  set_tests_properties(win32_dll_test PROPERTIES LABELS window)
endif()

# The tests' own copy of vantrel-cli.exe with both answer windows widened from the start
# (support/answer_windows.h): the downloads under wine run beside the Linux suites and check
# the tool, not the 50 ms and 100 ms windows, which the Linux tests check at real priority.
add_executable(vantrel-cli-wide ${PROJECT_SOURCE_DIR}/cli/main.cpp support/wide_answer_windows.cpp)
target_link_libraries(vantrel-cli-wide PRIVATE vantrel_cli_parts)
target_include_directories(vantrel-cli-wide PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(vantrel-cli-wide PROPERTIES OUTPUT_NAME vantrel-cli
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/wide)
