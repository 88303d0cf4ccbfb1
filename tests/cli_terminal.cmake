# The command-line tool: its terminal handling and its help texts.
if(TARGET vantrel_cli_parts)
  vantrel_test(cli_terminal_test SOURCES cli_terminal_test.cpp LIBS vantrel_cli_parts)
endif()
# The help texts' settings file, from the search itself.
if(TARGET vantrel_cli_parts)
  vantrel_test(cli_settings_help_test SOURCES cli_settings_help_test.cpp LIBS vantrel_cli_parts)
endif()
