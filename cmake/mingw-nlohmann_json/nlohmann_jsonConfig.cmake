# nlohmann-json for the Windows build: the header-only library of the build machine, seen
# through a folder that holds nothing else, so that the cross compiler never meets the
# machine's own C headers in /usr/include.
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(VANTREL_NLOHMANN_HOST_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VANTREL_NLOHMANN_HOST_INCLUDE)
    set(nlohmann_json_FOUND FALSE)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/nlohmann-json-include)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${VANTREL_NLOHMANN_HOST_INCLUDE}/nlohmann ${dir}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
endif()
set(nlohmann_json_FOUND TRUE)
