# The Windows launcher without a web view backend: it starts, says why it cannot go on in one line
# on stderr and exits with an error, never waiting for anyone.
# cmake -DRUNNER=wine-run -DLAUNCHER=cinderhold.exe -P windows_start_test.cmake
execute_process(COMMAND ${RUNNER} ${LAUNCHER} RESULT_VARIABLE result ERROR_VARIABLE errors
                OUTPUT_QUIET TIMEOUT 120)
if(result EQUAL 0)
  message(FATAL_ERROR "the launcher exited with 0 without a web view; stderr: ${errors}")
endif()
if(NOT errors MATCHES "Cinderhold failed to start: no web view")
  message(FATAL_ERROR "no 'no web view' line on stderr (exit ${result}): ${errors}")
endif()
if(NOT errors MATCHES "steam unavailable: steam_api64.dll not found beside the launcher")
  message(FATAL_ERROR "no 'steam unavailable' line on stderr: ${errors}")
endif()
