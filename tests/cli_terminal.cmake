# The command-line tool's terminal handling.
if(TARGET vantrel_cli_parts)
  vantrel_test(cli_terminal_test SOURCES cli_terminal_test.cpp LIBS vantrel_cli_parts)
endif()
