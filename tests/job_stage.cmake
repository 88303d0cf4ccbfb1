# The record's fields and labels by stage.
vantrel_test(job_stage_test SOURCES job_stage_test.cpp LIBS vantrel_job)
