# Runs a libFuzzer target for a bounded time on the committed seed corpus. New inputs go to a
# scratch folder in the build tree, never into the committed corpus.
#   cmake -DFUZZER=... -DCORPUS=... -DWORK=... -DSECONDS=... -P run-fuzz.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/new ${WORK}/artifacts)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=65536
          -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/ ${WORK}/new ${CORPUS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "fuzzer found a problem (exit ${result}); reproducer in ${WORK}/artifacts")
endif()
