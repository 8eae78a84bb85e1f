# lumbrel_expose_headers(<target> <prefix> [HEADERS <file>...])
#
# Gives a library its own include folder, build/include/<target>, holding one link named as the
# library's headers are included ("core", "mailcheck", "windows/about") to the library's source
# folder, or, with HEADERS, to those headers only (for a small library that shares its folder
# with a larger one). That folder is the library's only public include folder, so a part sees
# another part's headers only when it links that part's library: an include upwards or sideways
# does not compile. Include lines stay as they are ("core/Date.h", "mailcheck/PopSocket.h").
function(lumbrel_expose_headers target prefix)
  cmake_parse_arguments(E "" "" "HEADERS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/include/${target})
  set(link ${dir}/${prefix})
  file(REMOVE_RECURSE ${dir})
  if(E_HEADERS)
    file(MAKE_DIRECTORY ${link})
    foreach(h IN LISTS E_HEADERS)
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${h} ${link}/${h} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${link} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${dir})
  else()
    target_include_directories(${target} PUBLIC ${dir})
  endif()
endfunction()
