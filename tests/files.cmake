# The container line reader, file names and the Intel HEX record decoder.
vantrel_test(dateiread_test SOURCES dateiread_test.cpp LIBS vantrel_container)
vantrel_test(dateiname_test SOURCES dateiname_test.cpp LIBS vantrel_container)
vantrel_test(intel_hex_test SOURCES intel_hex_test.cpp LIBS vantrel_hex)
vantrel_test(intel_hex_nomem_test SOURCES intel_hex_nomem_test.cpp LIBS vantrel_hex)
vantrel_test(sample_container_test SOURCES sample_container_test.cpp LIBS vantrel_container vantrel_hex)
target_compile_definitions(sample_container_test PRIVATE VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
