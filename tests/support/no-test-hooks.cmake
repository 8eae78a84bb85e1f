# The shipped program reads none of the test hooks' environment variables: their names are in
# the test build of the program (build/test-program/lumbrel, where this check proves it would see them) and
# nowhere in the program itself.
set(hooks "LUMBREL_TEST_MENU_LOG|LUMBREL_TRAY_WAIT_MS|LUMBREL_TEST_CONVERTER")
file(STRINGS "${TEST_PROGRAM}" seen REGEX "${hooks}")
if(NOT seen)
  message(FATAL_ERROR "the check sees no hook in ${TEST_PROGRAM}")
endif()
file(STRINGS "${PROGRAM}" found REGEX "${hooks}")
if(found)
  message(FATAL_ERROR "the shipped program ${PROGRAM} holds a test hook: ${found}")
endif()
message(STATUS "no test hook in ${PROGRAM}")
