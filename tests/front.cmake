# The window's logic without any toolkit (front/): tables of events and what the window then
# shows, the port dialog's rules and the library call's rules.
vantrel_test(front_window_logic_test SOURCES front_window_logic_test.cpp LIBS vantrel_front LABELS threaded)
vantrel_test(front_rules_test SOURCES front_rules_test.cpp LIBS vantrel_front)
vantrel_test(front_form_test SOURCES front_form_test.cpp LIBS vantrel_front)
