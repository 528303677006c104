# Runs a command and checks that it fails with the exit status and the
# standard-error text expected:
#   cmake -DSTATUS=2 -DERROR=regex -P expect_failure.cmake -- COMMAND [ARGS...]
set(command)
set(collect OFF)
foreach(index RANGE ${CMAKE_ARGC})
  if(collect)
    list(APPEND command "${CMAKE_ARGV${index}}")
  elseif("${CMAKE_ARGV${index}}" STREQUAL "--")
    set(collect ON)
  endif()
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\nstdout: ${output}\nstderr: ${error}")
endif()
if(NOT error MATCHES "${ERROR}")
  message(FATAL_ERROR "standard error does not match '${ERROR}':\n${error}")
endif()
