# The download data, the container scan and the protocol engine.
vantrel_test(container_scan_test SOURCES container_scan_test.cpp LIBS vantrel_job)
vantrel_test(engine_parts_test SOURCES engine_parts_test.cpp LIBS vantrel_protocol vantrel_job
  LABELS threaded)
vantrel_test(engine_reset_test SOURCES engine_reset_test.cpp LIBS vantrel_protocol vantrel_job
  LABELS threaded)
vantrel_test(engine_download_test SOURCES engine_download_test.cpp
  LIBS vantrel_protocol vantrel_job LABELS threaded
  REALTIME "EngineDownload.ATargetOnARealLineSpeedAnswersLaterAndTheDownloadStillSucceeds")
if(TARGET vantrel-sim)
  target_compile_definitions(engine_download_test PRIVATE
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(engine_download_test vantrel-sim)
endif()
