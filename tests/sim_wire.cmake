# The simulated target's modelled line, on a virtual clock.
if(TARGET vantrel-sim)
  vantrel_test(sim_wire_test SOURCES sim_wire_test.cpp LIBS vantrel_sim_model)
endif()
