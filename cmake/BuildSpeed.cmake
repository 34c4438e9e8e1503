# What keeps a cold build short. CI builds the whole tree twice from nothing (plain and with the
# sanitizers) on machines that may have two cores and an empty ccache; most of that time went to
# parsing the same Qt and GoogleTest headers in every source, to debug information, and to linking
# some forty test executables.

# lld links those executables in a fraction of the default linker's time (scripts/setup installs
# it; without it the default linker is used).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QUIVEN_HAVE_LLD)
if(QUIVEN_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

option(QUIVEN_PCH "Precompile the Qt and GoogleTest headers every source includes" ON)
option(QUIVEN_UNITY "Compile the sources of each library and test executable in batches" ON)
# Sixteen: a batch parses the headers its sources share once, and most targets have fewer sources
# than that, so each compiles as one unit (with eight, five libraries and two test executables
# took an extra unit each, every one paying for the precompiled header and its own headers again).
set(QUIVEN_UNITY_BATCH 16 CACHE STRING "Sources compiled together in one unity batch")

# The headers most sources include, whole or in part. A precompiled header is made once per kind
# of target and reused by every target of that kind: the libraries under src/, and the tests.
set(QUIVEN_PCH_HEADERS_common
    <algorithm> <atomic> <chrono> <functional> <memory> <mutex> <optional> <string> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList>
    <QObject> <QProcess> <QRegularExpression> <QString> <QStringList> <QThread> <QTimer> <QUrl>
    <QVariant>)
set(QUIVEN_PCH_HEADERS_library ${QUIVEN_PCH_HEADERS_common})
set(QUIVEN_PCH_HEADERS_test ${QUIVEN_PCH_HEADERS_common} <QTemporaryDir> <thread> <gtest/gtest.h>)

# Gives TARGET the precompiled header of KIND (library or test): the first target of a kind
# makes it, later ones reuse it. Targets of one kind share their compiler flags, which GCC
# checks before it uses a precompiled header (-Winvalid-pch says when it does not).
function(quiven_precompile target kind)
  if(NOT QUIVEN_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY QUIVEN_PCH_OWNER_${kind})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    set_property(GLOBAL PROPERTY QUIVEN_PCH_OWNER_${kind} ${target})
    target_precompile_headers(${target} PRIVATE ${QUIVEN_PCH_HEADERS_${kind}})
  endif()
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  # Qt's moc step gives every target a mocs_compilation.cpp, which is empty for most of them (their
  # classes with signals are moc'ed through the library they link). Loading the precompiled header
  # for it cost some 6.5 CPU-s (the header is 150 MB), compiling it alone 0.1: some 45 targets a
  # tree, twice per CI run. The few that hold code include what they need.
  get_target_property(bin ${target} BINARY_DIR)
  set_source_files_properties(${bin}/${target}_autogen/mocs_compilation.cpp
                              DIRECTORY ${bin} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# A target's sources (a library under src/, a test executable) compiled in batches: each batch
# parses the headers, instantiates the templates and generates the inline functions its sources
# share once. Sources named after ALONE (relative to the calling folder) cannot share a batch:
# each defines a file-local name that another source of the same target defines too, so it is
# compiled on its own.
function(quiven_unity target)
  cmake_parse_arguments(Q "" "" "ALONE" ${ARGN})
  if(NOT QUIVEN_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                        UNITY_BUILD_BATCH_SIZE ${QUIVEN_UNITY_BATCH})
  # A fixture in a source's anonymous namespace is, to GCC, a type of another file once the
  # source is included into a batch: the warning it gives then says nothing about the code.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  if(Q_ALONE)
    set_source_files_properties(${Q_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# A source that several test executables need (a fixture, the simulated player) is compiled
# once, into an object library of its own, which each of them links.
function(quiven_test_objects name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} OBJECT ${Q_SOURCES})
  target_link_libraries(${name} PUBLIC ${Q_DEPS} quiven_testsupport GTest::gtest)
  foreach(src ${Q_SOURCES})
    get_filename_component(dir ${src} DIRECTORY)
    target_include_directories(${name} PUBLIC ${dir})
  endforeach()
  quiven_precompile(${name} test)
  set_property(GLOBAL APPEND PROPERTY QUIVEN_SHARED_TEST_SOURCES ${Q_SOURCES})
endfunction()
