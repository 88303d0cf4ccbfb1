# The port on a line with a real speed: send times, thrown-away input, ports that are none.
vantrel_test(port_wire_test
  SOURCES port_wire_test.cpp support/serial_test_pty.cpp support/serial_test_termios2.cpp
  LIBS vantrel_serial util)
