# The tests' own copies of the programs that they run as a process or load as a library, with
# both answer windows widened from the start (support/answer_windows.h). They keep the names
# of the originals, in a folder of their own, so that what derives from the program's name
# (settings section, log names) stays the same. The originals stay for the tests that check
# the windows themselves.
if(TARGET vantrel-cli)
  add_executable(vantrel-cli-wide ${PROJECT_SOURCE_DIR}/cli/main.cpp support/wide_answer_windows.cpp)
  target_link_libraries(vantrel-cli-wide PRIVATE vantrel_cli_parts)
  target_include_directories(vantrel-cli-wide PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(vantrel-cli-wide PROPERTIES OUTPUT_NAME vantrel-cli
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/wide)
endif()
if(TARGET vantrel_dl)
  add_library(vantrel_dl_wide SHARED ${PROJECT_SOURCE_DIR}/lib/DownloadStart.cpp support/wide_answer_windows.cpp)
  target_link_libraries(vantrel_dl_wide PRIVATE vantrel_ui vantrel_dl_header)
  target_include_directories(vantrel_dl_wide PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  get_target_property(dl_version vantrel_dl VERSION)
  get_target_property(dl_soversion vantrel_dl SOVERSION)
  set_target_properties(vantrel_dl_wide PROPERTIES
    OUTPUT_NAME vantrel_dl
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/wide
    VERSION ${dl_version}
    SOVERSION ${dl_soversion}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(vantrel_dl_wide PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/lib/exports.map -Wl,--no-undefined)
endif()

# The check that what ships is no widened copy (scripts/check-shipped.sh, run by the package
# steps) tells the two apart.
if(TARGET vantrel-cli-wide)
  add_test(NAME shipped_check_refuses_the_widened_copy
    COMMAND sh -c "bash \"$1\" \"$2\" && ! bash \"$1\" \"$3\" 2>/dev/null" check
      ${PROJECT_SOURCE_DIR}/scripts/check-shipped.sh $<TARGET_FILE:vantrel-cli> $<TARGET_FILE:vantrel-cli-wide>)
endif()
if(TARGET vantrel_dl_wide)
  add_test(NAME shipped_check_refuses_the_widened_library
    COMMAND sh -c "bash \"$1\" \"$2\" && ! bash \"$1\" \"$3\" 2>/dev/null" check
      ${PROJECT_SOURCE_DIR}/scripts/check-shipped.sh $<TARGET_FILE:vantrel_dl> $<TARGET_FILE:vantrel_dl_wide>)
endif()
