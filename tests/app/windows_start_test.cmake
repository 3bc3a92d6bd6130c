# The Windows launcher without the web engine's loader beside it: it starts, says in one line on
# stderr that it needs the WebView2 Runtime and exits with an error (without a display its message
# box cannot show, so nobody has to close it). Run twice: alone, where Steam is unavailable, and as
# a copy beside the Steam stand-in, which it then loads before it looks for the engine.
# cmake -DRUNNER=wine-run -DLAUNCHER=cinderhold.exe -DSTEAM=steam_api64.dll -DWORK=dir -P ...
function(run_launcher launcher errors_var)
  execute_process(COMMAND ${RUNNER} ${launcher} RESULT_VARIABLE result ERROR_VARIABLE errors
                  OUTPUT_QUIET TIMEOUT 120)
  if(result EQUAL 0)
    message(FATAL_ERROR "${launcher} exited with 0 without a web engine; stderr: ${errors}")
  endif()
  if(NOT errors MATCHES "Cinderhold failed to start: it needs the Microsoft Edge WebView2 Runtime")
    message(FATAL_ERROR "${launcher}: no runtime-missing line on stderr (exit ${result}): ${errors}")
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
