# Run at every build: writes BuildInfo.h with today's date, touching it only when it changes.
string(TIMESTAMP LUMBREL_BUILD_DATE "%Y-%m-%d" UTC)
configure_file(${IN} ${OUT}.tmp @ONLY)
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
