# zelm_test(<name> SOURCES <files...> LIBS <targets...> [ENVIRONMENT <VAR=value...>])
# One GoogleTest binary; every test case becomes one ctest test. Test cases
# keep their files under the build tree's own scratch directory, so that runs
# of other build trees at the same time (the sanitizer presets, other
# checkouts) never share, or remove, a test's directory.
set(ZELM_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${ZELM_TEST_TMPDIR})
function(zelm_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    ENVIRONMENT_MODIFICATION "TEST_TMPDIR=set:${ZELM_TEST_TMPDIR}" ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# zelm_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(zelm_benchmark name)
  if(NOT ZELM_BENCHMARKS)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# Window tests: the X server wrapper, the event pump and the toolkit's own
# sanitizer suppressions, shared by every program with windows.
set(ZELM_GUI_TESTING ${PROJECT_SOURCE_DIR}/tests/gui)
set(ZELM_GUI_TEST_ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${ZELM_GUI_TESTING}/lsan.supp;TSAN_OPTIONS=suppressions=${ZELM_GUI_TESTING}/tsan.supp")

# Tests of controls that draw text go through the toolkit's font cache, whose
# leaks and races are not ours. A discovered test takes one variable only, so
# the one the preset's sanitizer reads.
if(ZELM_SANITIZE STREQUAL "thread")
  set(ZELM_FONT_CACHE_SUPPRESSIONS TSAN_OPTIONS=suppressions=${ZELM_GUI_TESTING}/tsan.supp)
else()
  set(ZELM_FONT_CACHE_SUPPRESSIONS LSAN_OPTIONS=suppressions=${ZELM_GUI_TESTING}/lsan.supp)
endif()
