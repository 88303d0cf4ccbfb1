# A short fault campaign with a fixed seed: every schedule's run is judged from the simulator's
# record (no download ends complete without every line; one healing fault always heals). It
# runs the tests' copy of vantrel-cli with widened answer windows, so that the machine's load
# adds no faults of its own. The long campaign is run by hand (docs/wire.md).
if(TARGET vantrel-campaign AND TARGET vantrel-cli-wide AND TARGET vantrel-sim)
  add_test(NAME campaign.ShortFixedSeed
    COMMAND vantrel-campaign --seed 17 --schedules 30 --jobs 6
      --cli $<TARGET_FILE:vantrel-cli-wide> --sim $<TARGET_FILE:vantrel-sim>)
  set_tests_properties(campaign.ShortFixedSeed PROPERTIES LABELS campaign TIMEOUT 900)
endif()
