# Read by CTest after the tests of test_safety were discovered: they carry both labels.
if(test_safety_TESTS)
  set_tests_properties(${test_safety_TESTS} PROPERTIES LABELS "safety;e2e")
endif()
