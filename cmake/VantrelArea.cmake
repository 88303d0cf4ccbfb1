# vantrel_area(<folder> SOURCES ... [DEPS ...]): the static library vantrel_<folder> of one
# layer of the core.
#
# Every header is included by its folder ("serial/ComDrv.h"). A target's include path holds
# only the folders it links: each layer gets a directory of its own in the build tree with a
# single link to its source folder, made PUBLIC, so that an include of a layer that is not
# linked (an include that runs up a layer) fails to compile.
function(vantrel_layer_includes target folder)
  set(dir ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${dir})
  elseif(kind STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${dir})
  else()
    target_include_directories(${target} PUBLIC ${dir})
  endif()
endfunction()

function(vantrel_area folder)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vantrel_${folder} STATIC ${A_SOURCES})
  target_link_libraries(vantrel_${folder} PUBLIC ${A_DEPS})
  vantrel_layer_includes(vantrel_${folder} ${folder})
endfunction()
