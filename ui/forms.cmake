# The Qt half of ui/: the download window, the port dialog and the Qt notice hooks. Both the
# program and the shared library link it, so it is built position-independent.
add_library(vantrel_forms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DlgDownload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DlgDownload.h
  ${CMAKE_CURRENT_LIST_DIR}/DlgComX.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DlgComX.h
  ${CMAKE_CURRENT_LIST_DIR}/QtNotice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtNotice.h)
set_target_properties(vantrel_forms PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
target_link_libraries(vantrel_forms PUBLIC vantrel_core Qt6::Widgets)
