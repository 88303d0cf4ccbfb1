# The platform layer's own calls (files, names, errors, the UTF-16 converter); the same source
# runs as a Windows program under wine (windows.cmake).
vantrel_test(platform_file_test SOURCES platform_file_test.cpp LIBS vantrel_platform)
vantrel_test(stop_signal_test SOURCES stop_signal_test.cpp LIBS vantrel_platform LABELS threaded)
