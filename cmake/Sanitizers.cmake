# Sanitizer builds. scripts/test builds a second tree with QUIVEN_SANITIZERS=address,undefined and
# runs the whole suite there: use-after-free, use-after-return and teardown-order faults pass a
# plain build silently, however often the tests reach them.
#
# "thread" gives a ThreadSanitizer build for chasing a race by hand. It is not part of CI: the Qt
# libraries here are not instrumented, so it also reports Qt's own cross-thread event posting.
set(QUIVEN_SANITIZERS "" CACHE STRING
    "Sanitizers to build with: empty, address,undefined or thread")
set_property(CACHE QUIVEN_SANITIZERS PROPERTY STRINGS "" "address,undefined" "thread")

if(QUIVEN_SANITIZERS)
  if(QUIVEN_SANITIZERS MATCHES "thread" AND QUIVEN_SANITIZERS MATCHES "address")
    message(FATAL_ERROR "QUIVEN_SANITIZERS: thread cannot be combined with address")
  endif()
  add_compile_options(-fsanitize=${QUIVEN_SANITIZERS} -fno-omit-frame-pointer)
  # Reports need functions and lines, not local variables: -g1 keeps the line tables and spares
  # the compiler the variable tracking that made up a fifth of this build's time.
  add_compile_options(-g1)
  # -O1 for everything this tree compiles (it comes after the build type's -O2, and the last -O
  # wins): the sanitizers' own documentation recommends it for reasonable speed with readable
  # reports, and it spares this tree a quarter of the compile time -O2 takes for the program. What
  # optimisation gives is measured by the benchmarks in the plain tree, never here.
  add_compile_options(-O1)
  add_link_options(-fsanitize=${QUIVEN_SANITIZERS})
  # Executables of this tree are linked at a fixed address. As position-independent executables
  # each carried some 460,000 relocations (the sanitizers' descriptors of every global and every
  # check point hold pointers), which the loader applied at every start: over half the CPU time
  # of a short test, and every test runs in a process of its own.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  # g++ links AddressSanitizer and UBSan as two shared runtimes, and only the first honours
  # log_path: UBSan reports would reach stderr alone, which a test reading its child's output
  # swallows. Linked in statically the two share one report file.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    if(QUIVEN_SANITIZERS MATCHES "address")
      add_link_options(-static-libasan)
    endif()
    if(QUIVEN_SANITIZERS MATCHES "undefined")
      add_link_options(-static-libubsan)
    endif()
  endif()
endif()

# Tests that cannot run under the sanitizers, one per line with the reason (see the file). They
# are disabled in a sanitizer build, so CTest lists each as "Disabled" and scripts/test prints
# the reasons: nothing is left out silently.
set(QUIVEN_SANITIZER_EXCLUSIONS_FILE ${PROJECT_SOURCE_DIR}/tests/sanitizer-exclusions.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${QUIVEN_SANITIZER_EXCLUSIONS_FILE})
set(QUIVEN_SANITIZER_EXCLUSIONS_SCRIPT ${PROJECT_BINARY_DIR}/sanitizer-exclusions.cmake)
set(_lines "# Written by CMake from tests/sanitizer-exclusions.txt.\n")
if(QUIVEN_SANITIZERS)
  file(STRINGS ${QUIVEN_SANITIZER_EXCLUSIONS_FILE} _entries)
  foreach(_entry IN LISTS _entries)
    if(_entry MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT _entry MATCHES "^([^ \t]+)[ \t]+(.+)$")
      message(FATAL_ERROR "sanitizer-exclusions.txt: a test name and its reason expected: ${_entry}")
    endif()
    string(APPEND _lines "set_tests_properties([=[${CMAKE_MATCH_1}]=] PROPERTIES DISABLED TRUE)\n")
  endforeach()
endif()
file(CONFIGURE OUTPUT ${QUIVEN_SANITIZER_EXCLUSIONS_SCRIPT} CONTENT "${_lines}" @ONLY)
unset(_lines)
unset(_entries)
