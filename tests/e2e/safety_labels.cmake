# Read by CTest once the tests of test_safety and test_window_e2e were discovered: each carries
# two labels.
if(test_safety_TESTS)
  set_tests_properties(${test_safety_TESTS} PROPERTIES LABELS "safety;e2e")
endif()
if(test_window_e2e_TESTS)
  set_tests_properties(${test_window_e2e_TESTS} PROPERTIES LABELS "mainwindow;e2e")
endif()
