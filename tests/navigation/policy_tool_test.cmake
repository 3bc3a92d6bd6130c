# Runs cinderhold-policy (TOOL) with arguments and with standard input, and checks its lines and
# exit codes. GAME is the compiled game host, WEBSITE the website host. TOOL may start with the
# program that runs it (Wine, for the Windows build).
function(expect_output label expected actual)
  # A Windows build writes its lines in text mode, ending them with CR LF.
  string(REPLACE "\r\n" "\n" actual "${actual}")
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${label}: expected\n${expected}\ngot\n${actual}")
  endif()
endfunction()

execute_process(COMMAND ${TOOL} "https://${GAME}/lobby" "https://${WEBSITE}/supporters"
                        "mailto:help@${WEBSITE}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out)
expect_output("exit code with arguments" "0" "${code}")
expect_output("arguments" "Allow\thttps://${GAME}/lobby\nBlock\thttps://${WEBSITE}/supporters\nOpenExternal\tmailto:help@${WEBSITE}\n" "${out}")

file(WRITE ${WORK}/addresses.txt "about:blank\r\nhttps://pay.${WEBSITE}./\n\nhttps://0x7f.1/\n")
execute_process(COMMAND ${TOOL} INPUT_FILE ${WORK}/addresses.txt
                RESULT_VARIABLE code OUTPUT_VARIABLE out)
expect_output("exit code with standard input" "0" "${code}")
expect_output("standard input" "Allow\tabout:blank\nBlock\thttps://pay.${WEBSITE}./\nBlock\t\nOpenExternal\thttps://0x7f.1/\n" "${out}")

execute_process(COMMAND ${TOOL} --frobnicate RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect_output("exit code of a usage error" "2" "${code}")
expect_output("output of a usage error" "" "${out}")
