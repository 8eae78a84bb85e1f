# Builds each probe target: the GOOD ones must compile, the BAD ones must fail for want of the
# header they include (and for nothing else).
foreach(p IN LISTS GOOD)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target layer_probe_${p}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "probe ${p} should compile but does not:\n${out}")
  endif()
  message(STATUS "compiles, as it should: ${p}")
endforeach()
foreach(p IN LISTS BAD)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target layer_probe_${p}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "probe ${p} compiles, but its include must not be found")
  endif()
  if(NOT out MATCHES "No such file or directory")
    message(FATAL_ERROR "probe ${p} fails, but not for want of its header:\n${out}")
  endif()
  message(STATUS "refused, as it should be: ${p}")
endforeach()
