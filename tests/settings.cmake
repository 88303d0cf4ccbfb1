# Settings profile, trace log, version texts, text table and error boxes, and the platform
# layers beneath them (INI file, notice hooks, process paths).
vantrel_test(settings_ini_file_test SOURCES ini_file_test.cpp LIBS vantrel_platform)
vantrel_test(settings_ini_crash_test SOURCES ini_crash_test.cpp LIBS vantrel_settings
  LABELS threaded)
vantrel_test(settings_profile_test SOURCES profile_test.cpp LIBS vantrel_settings)
vantrel_test(settings_convert_test SOURCES convert_test.cpp LIBS vantrel_settings)
vantrel_test(settings_errorlog_test SOURCES errorlog_test.cpp LIBS vantrel_settings
  LABELS threaded)
vantrel_test(settings_fileinfo_test SOURCES fileinfo_test.cpp LIBS vantrel_settings)
target_compile_definitions(settings_fileinfo_test PRIVATE
  VANTREL_TEST_PROJECT_VERSION="${PROJECT_VERSION}")
vantrel_test(settings_process_test SOURCES process_test.cpp LIBS vantrel_platform)
vantrel_test(settings_texts_test SOURCES texts_test.cpp LIBS vantrel_texts)
vantrel_test(settings_notice_test SOURCES notice_test.cpp LIBS vantrel_texts LABELS threaded)
