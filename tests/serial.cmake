# The serial port driver, its platform layer, the pauses and the port names.
vantrel_test(portname_test SOURCES portname_test.cpp LIBS vantrel_serial)
vantrel_test(delay_test SOURCES delay_test.cpp LIBS vantrel_serial LABELS threaded)
vantrel_test(comdrv_test
  SOURCES comdrv_test.cpp support/serial_test_pty.cpp support/serial_test_termios2.cpp
  LIBS vantrel_serial util LABELS threaded)
