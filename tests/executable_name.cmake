# The executable's name and the files named after it.
vantrel_test(executable_name_test SOURCES executable_name_test.cpp LIBS vantrel_platform)
