# Compares the defined dynamic symbols of LIBRARY with the C interface.
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${listing}")
list(TRANSFORM names STRIP)
list(SORT names)
set(expected VentraCheckRelay VentraCurrentCode VentraFree VentraLanProgress VentraProgress VentraReceiveCode
  VentraReceiveProgress VentraReceiveStart VentraReceiveStop VentraSetConnectionSink VentraStart VentraStop
  VentraUpdateFiles VentraUpdateLan)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()
