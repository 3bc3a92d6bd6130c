# The Windows launcher without a web view backend: it starts, says why it cannot go on in one line
# on stderr and exits with an error, never waiting for anyone. Run twice: alone, where Steam is
# unavailable, and as a copy beside the Steam stand-in, which it then loads.
# cmake -DRUNNER=wine-run -DLAUNCHER=cinderhold.exe -DSTEAM=steam_api64.dll -DWORK=dir -P ...
function(run_launcher launcher errors_var)
  execute_process(COMMAND ${RUNNER} ${launcher} RESULT_VARIABLE result ERROR_VARIABLE errors
                  OUTPUT_QUIET TIMEOUT 120)
  if(result EQUAL 0)
    message(FATAL_ERROR "${launcher} exited with 0 without a web view; stderr: ${errors}")
  endif()
  if(NOT errors MATCHES "Cinderhold failed to start: no web view")
    message(FATAL_ERROR "${launcher}: no 'no web view' line on stderr (exit ${result}): ${errors}")
  endif()
  set(${errors_var} "${errors}" PARENT_SCOPE)
endfunction()

run_launcher(${LAUNCHER} alone)
if(NOT alone MATCHES "steam unavailable: steam_api64.dll not found beside the launcher")
  message(FATAL_ERROR "no 'steam unavailable' line on stderr: ${alone}")
endif()

set(copy ${WORK}/launcher-beside-steam)
file(REMOVE_RECURSE ${copy})
file(MAKE_DIRECTORY ${copy})
file(COPY ${LAUNCHER} ${STEAM} DESTINATION ${copy})
get_filename_component(name ${LAUNCHER} NAME)
run_launcher(${copy}/${name} beside)
if(beside MATCHES "steam unavailable")
  message(FATAL_ERROR "the launcher did not take the Steam library beside it: ${beside}")
endif()
file(REMOVE_RECURSE ${copy})
