# lumbrel_expose_headers(<target> <prefix> [HEADERS <file>...])
#
# Gives a library its own include folder, build/include/<target>, holding a folder named as the
# library's headers are included ("core", "mailcheck", "windows/about") with one link per header
# of the library's source folder (*.h), or, with HEADERS, per header named (for a small library
# that shares its folder with a larger one). That folder is the library's only public include
# folder, so a part sees another part's headers only when it links that part's library: an include
# upwards or sideways does not compile. Include lines stay as they are ("core/Date.h",
# "mailcheck/PopSocket.h").
#
# The folders are real folders, not links to the source folders: "core/../../app/App.h" climbs
# within build/include, where no part's headers lie, and does not reach the source tree. A header
# that is itself a link out of its library's folder is refused here. A header added to the folder
# is seen at the next build (the list is globbed with CONFIGURE_DEPENDS).
function(lumbrel_expose_headers target prefix)
  cmake_parse_arguments(E "" "" "HEADERS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/include/${target})
  set(folder ${dir}/${prefix})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${folder})
  set(headers ${E_HEADERS})
  if(NOT E_HEADERS)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
      ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  file(REAL_PATH ${CMAKE_CURRENT_SOURCE_DIR} own)
  foreach(h IN LISTS headers)
    file(REAL_PATH ${CMAKE_CURRENT_SOURCE_DIR}/${h} real)
    cmake_path(IS_PREFIX own ${real} NORMALIZE inside)
    if(NOT inside)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${h} leads to ${real}, outside the folder of "
        "${target}: a library exposes its own headers only")
    endif()
    get_filename_component(parent ${folder}/${h} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${h} ${folder}/${h} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${dir})
  else()
    target_include_directories(${target} PUBLIC ${dir})
  endif()
endfunction()
