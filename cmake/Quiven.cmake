# One static library per source folder. Sources are globbed so that adding a file needs no
# change here; CONFIGURE_DEPENDS makes Ninja notice new files. Its sources compile in unity
# batches; ALONE names those (relative to src/) that define a file-local name another source of
# the same folder defines too (see quiven_unity).
function(quiven_library name dir)
  cmake_parse_arguments(Q "" "" "DEPS;ALONE" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  set(srcs ${all})
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${all})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${Q_DEPS})
    quiven_precompile(${name} library)
    quiven_unity(${name} ALONE ${Q_ALONE})
  else()
    # A folder not yet holding code still gives its name, so dependants link unchanged.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${Q_DEPS})
  endif()
  set_target_properties(${name} PROPERTIES QUIVEN_FOLDER ${dir} QUIVEN_SOURCES "${all}")
  set_property(GLOBAL APPEND PROPERTY QUIVEN_LIBRARIES ${name})
endfunction()

# Each library may include only the headers of the libraries it links, itself included: the
# folders are layered (platform at the bottom, the program's life at the top), and a header from
# a layer above is a loop in the making. The linker does not catch one (lld takes a symbol from
# any archive on the line, and every program links the top layers), so the configure does: it
# fails on each source of every library made so far (quiven_library) that includes a folder its
# library does not reach through its links. The lowest layers are checked too: one reaching up is
# the loop that costs most to undo later.
function(quiven_check_layers)
  get_property(libs GLOBAL PROPERTY QUIVEN_LIBRARIES)
  foreach(lib ${libs})
    get_target_property(dir ${lib} QUIVEN_FOLDER)
    set(owner_${dir} ${lib})
  endforeach()
  foreach(lib ${libs})
    set(reach ${lib})
    set(queue ${lib})
    while(queue)
      list(POP_FRONT queue t)
      get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
      foreach(d IN LISTS deps)
        if(TARGET ${d} AND NOT d IN_LIST reach)
          get_target_property(folder ${d} QUIVEN_FOLDER)
          if(folder)
            list(APPEND reach ${d})
            list(APPEND queue ${d})
          endif()
        endif()
      endforeach()
    endwhile()
    get_target_property(srcs ${lib} QUIVEN_SOURCES)
    foreach(src IN LISTS srcs)
      file(STRINGS ${src} lines REGEX "^#include \"[a-z0-9_/]+/[a-z0-9_]+\\.h\"")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^#include \"(.+)/[^/]+\".*$" "\\1" folder "${line}")
        set(owner "${owner_${folder}}")
        if(owner AND NOT owner IN_LIST reach)
          message(SEND_ERROR "${src} includes a header of ${folder}/ (${owner}), which ${lib} does not "
                              "link: a library includes only what it links, and links nothing above it.")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# One GoogleTest executable per test folder, registered with CTest under the given label.
# Tests never need a display (the test mains choose the offscreen platform, and scripts/test
# sets it too), and each gets a timeout so that a hang fails instead of waiting. EXECUTOR names
# a program that runs the tests (and their listing), for example under a mocked device tree.
# ALONE names sources compiled on their own rather than in a unity batch (see quiven_unity).
# WIDGETS: the tests show windows, and run on the widget application of tests/support/widgetmain
# instead of the core application of tests/support/testmain.cpp.
# COST, a rough share of the sanitizer pass's time for the executables that run longest whole
# there, starts those first (see quiven_sanitizer_whole_test).
function(quiven_test name dir label)
  cmake_parse_arguments(Q "WIDGETS" "TIMEOUT;EXECUTOR;COST" "DEPS;ALONE" ${ARGN})
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 120)
  endif()
  # Test folders are named relative to tests/, wherever this is called from.
  if(NOT IS_ABSOLUTE ${dir})
    set(dir ${PROJECT_SOURCE_DIR}/tests/${dir})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  # Sources shared with other test executables come in through their object library (DEPS).
  get_property(shared GLOBAL PROPERTY QUIVEN_SHARED_TEST_SOURCES)
  if(shared)
    list(REMOVE_ITEM srcs ${shared})
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} quiven_testsupport GTest::gtest)
  if(Q_WIDGETS)
    target_link_libraries(${name} PRIVATE quiven_widgettestmain)
  endif()
  quiven_precompile(${name} test)
  quiven_unity(${name} ALONE ${Q_ALONE})
  # A sanitizer build lists its tests when CTest starts, under the sanitizer options scripts/test
  # sets, rather than at build time under none.
  if(QUIVEN_SANITIZERS)
    set(discovery PRE_TEST)
  else()
    set(discovery POST_BUILD)
  endif()
  if(Q_EXECUTOR)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${Q_EXECUTOR})
  endif()
  if(QUIVEN_SANITIZERS)
    quiven_sanitizer_whole_test(${name} ${label} "${Q_EXECUTOR}" "${Q_COST}")
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE ${discovery}
    PROPERTIES LABELS ${label} TIMEOUT ${Q_TIMEOUT}
               ENVIRONMENT "QUIVEN_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  quiven_shuffle_test(${name} LABELS ${label} EXECUTOR ${Q_EXECUTOR})
  # The exclusions must come after the discovered tests they name: move them to the end.
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  list(REMOVE_ITEM includes ${QUIVEN_SANITIZER_EXCLUSIONS_SCRIPT})
  list(APPEND includes ${QUIVEN_SANITIZER_EXCLUSIONS_SCRIPT})
  set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${includes})
endfunction()

# In a sanitizer tree each of these executables runs whole, as one test "TARGET.whole" with its
# folder's label, in GoogleTest's own order. A process under AddressSanitizer costs some half a
# CPU-second before its first test (the runtime registers every global of a 45 MB executable),
# and the quick folders' tests take less than that each: one process per test made most of the
# sanitizer pass's time start-up, on a two-core CI machine a quarter of an hour. Each test still
# runs alone once per CI run: the plain tree runs each executable whole and shuffled, and a
# failure there runs them one per process (scripts/test). The long end-to-end, safety and soak
# tests keep a process each here (their folders register them themselves), so that they spread
# over the cores. Tests named in tests/sanitizer-exclusions.txt are filtered out of the run.
# COST starts the longest first on a fresh machine, where CTest has no timings of its own: one of
# them begun last would run on alone at the end of the pass.
function(quiven_sanitizer_whole_test target label executor cost)
  set(filter "")
  file(STRINGS ${QUIVEN_SANITIZER_EXCLUSIONS_FILE} entries)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(entry MATCHES "^([^ \t]+)[ \t]")
      list(APPEND filter ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(args "")
  if(filter)
    list(JOIN filter ":" filter)
    set(args "--gtest_filter=-${filter}")
  endif()
  add_test(NAME ${target}.whole COMMAND ${executor} $<TARGET_FILE:${target}> ${args})
  set_tests_properties(${target}.whole PROPERTIES
    LABELS ${label} TIMEOUT 1200 ENVIRONMENT "QUIVEN_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  if(cost)
    set_tests_properties(${target}.whole PROPERTIES COST ${cost})
  endif()
endfunction()

# The whole executable TARGET as one process, its tests in an order shuffled by a seed: a test
# that leaves state behind (a static, a window, a timer, a variable of the environment) breaks
# whichever test comes after it, which one process per test, as CTest runs them, never shows.
# Registered in the plain tree only, as "TARGET.shuffle" with the label "shuffle" besides LABELS
# (so that -L picks them with their folder's tests), the environment of the target's own tests,
# and FIXTURES they require. They run only when QUIVEN_SHUFFLE_SEED names the seed (scripts/test
# picks one per run and prints it); without it they are skipped:
#   QUIVEN_SHUFFLE_SEED=7 ctest --test-dir build -L shuffle
# TIMEOUT is for all of the target's tests one after another, on a loaded machine; COST, a rough
# share of the whole pass's time, for the long ones.
function(quiven_shuffle_test target)
  cmake_parse_arguments(Q "" "TIMEOUT;EXECUTOR;COST" "LABELS;FIXTURES" ${ARGN})
  if(QUIVEN_SANITIZERS)
    return()
  endif()
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 900)
  endif()
  add_test(NAME ${target}.shuffle
           COMMAND ${PROJECT_SOURCE_DIR}/tests/shuffle-run ${Q_EXECUTOR} $<TARGET_FILE:${target}>)
  set_tests_properties(${target}.shuffle PROPERTIES
    LABELS "shuffle;${Q_LABELS}" TIMEOUT ${Q_TIMEOUT} SKIP_RETURN_CODE 77
    ENVIRONMENT "QUIVEN_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  if(Q_FIXTURES)
    set_tests_properties(${target}.shuffle PROPERTIES FIXTURES_REQUIRED "${Q_FIXTURES}")
  endif()
  # The longest runs start first on a fresh machine (CTest has no timings of its own there), so
  # that one of them does not begin last and run on alone.
  if(Q_COST)
    set_tests_properties(${target}.shuffle PROPERTIES COST ${Q_COST})
  endif()
endfunction()

include(GoogleTest)
