# Fails when the shared library holds code of the simulated bench, or needs
# libtrevok-sim.so to load: the bench comes only from dlopen, when
# TREVOK_SIMULATION names a bench file.
execute_process(COMMAND nm -C --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR symbols STREQUAL "")
  message(FATAL_ERROR "nm found no symbol table in ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*(Sim[A-Z][A-Za-z]*::|trevok_sim_backend)[^\n]*" simulator "${symbols}")
if(simulator)
  list(LENGTH simulator count)
  list(GET simulator 0 first)
  message(FATAL_ERROR "${LIBRARY} holds ${count} symbols of the simulator, e.g. ${first}")
endif()
execute_process(COMMAND objdump -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
if(headers MATCHES "NEEDED +libtrevok-sim")
  message(FATAL_ERROR "${LIBRARY} needs libtrevok-sim.so")
endif()
