# The shipped program reads none of the test hooks' environment variables. Every hook's name
# begins with LUMBREL_TEST_ (app/TestHooks.cpp): the prefix is in the test build of the program
# (build/test-program/lumbrel, where this check proves it would see a hook) and nowhere in the
# program itself, whatever hooks are added later.
set(prefix "LUMBREL_TEST_")
file(STRINGS "${TEST_PROGRAM}" seen REGEX "${prefix}")
if(NOT seen)
  message(FATAL_ERROR "the check sees no hook in ${TEST_PROGRAM}")
endif()
file(STRINGS "${PROGRAM}" found REGEX "${prefix}")
if(found)
  message(FATAL_ERROR "the shipped program ${PROGRAM} holds a test hook: ${found}")
endif()
message(STATUS "no test hook in ${PROGRAM}")
