# The executable exports only the few symbols its shared libraries interpose (a few hundred at most),
# not its own thousands: nothing looks them up, and every exported symbol costs the loader at start.
#   cmake -DNM=<nm> -DBINARY=<executable> -DLIMIT=<n> -P exported_symbols.cmake
execute_process(COMMAND ${NM} -D --defined-only ${BINARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${BINARY}")
endif()
string(REGEX MATCHALL "\n" lines "\n${out}")
list(LENGTH lines count)
math(EXPR count "${count} - 1")
if(count GREATER LIMIT)
  message(FATAL_ERROR "${BINARY} exports ${count} symbols (at most ${LIMIT} expected): is -Wl,--export-dynamic back?")
endif()
message(STATUS "${BINARY} exports ${count} symbols")
