# Writes the desktop entry: the template with MimeType= filled from what quiverbook-cli reads.
#   cmake -DCLI=quiverbook-cli -DIN=quiverbook.desktop.in -DOUT=quiverbook.desktop -P make_desktop.cmake
execute_process(COMMAND "${CLI}" formats --mime OUTPUT_VARIABLE QB_MIME_TYPES
                RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR QB_MIME_TYPES STREQUAL "")
  message(FATAL_ERROR "quiverbook-cli formats --mime failed: ${result}")
endif()
configure_file("${IN}" "${OUT}" @ONLY)
