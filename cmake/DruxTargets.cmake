# drux_test(NAME SOURCES ... LIBS ...): one test binary, its cases discovered by CTest.
# Its files compile in batches (a unity build), which saves most of the
# GoogleTest and library code each file would otherwise generate again; a
# test file keeps its local names inside "namespace { namespace DRUX_UNITY_ID {",
# a name of its own in each batch.
function(drux_test name)
  if(NOT DRUX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  drux_precompile_headers(${name} <gtest/gtest.h> <gmock/gmock.h>)
  drux_batch_test_files(${name})
  # A hung case fails on its own instead of holding up the whole run.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

function(drux_batch_test_files target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE 6 UNITY_BUILD_UNIQUE_ID DRUX_UNITY_ID)
endfunction()

# drux_library(NAME DIR LIBS ...): a static library of DIR/*.cc (tests and
# fuzz targets excluded).
function(drux_library name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz)\\.cc$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# Generated and third-party-shaped code is built without sanitizers or debug info:
# it is large, and instrumenting it only slows the test build. Its compile
# options are the same in both test builds, so they share one compile of it
# through the compiler cache. It is held to the same warnings as the rest: the
# array-form codec in it is this program's own code.
function(drux_plain_build target)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS -fno-sanitize=all -g0
               ${DRUX_WARNING_FLAGS})
endfunction()

# drux_precompile_headers(TARGET HEADER ...): parses heavy headers (the
# message classes, GoogleTest) once per target instead of once per file; a
# target names those most of its files include; a target this build does not
# make is passed over. Clang only: GCC's precompiled message headers take half
# a gigabyte each and save little.
function(drux_precompile_headers target)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT TARGET ${target})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# drux_thread_test(NAME SOURCES ... LIBS ...): in the race-checking build only,
# a binary of tests that start threads, its cases labelled "thread" and the
# binary added to the target thread_tests.
function(drux_thread_test name)
  if(NOT DRUX_BUILD_TESTS OR NOT CMAKE_BUILD_TYPE STREQUAL "Tsan")
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  drux_precompile_headers(${name} <gtest/gtest.h> <gmock/gmock.h>)
  drux_batch_test_files(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS thread TIMEOUT 300)
  set_property(GLOBAL APPEND PROPERTY DRUX_THREAD_TESTS ${name})
endfunction()

# drux_testing_library(NAME DIR LIBS ...): the fakes and fixtures of one
# library, from DIR/*.cc (their own tests excluded); header-only when there
# are none.
function(drux_testing_library name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cc$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()
