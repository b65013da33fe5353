# The sanitizer passes' lists fail closed (cmake/CheckedLists.cmake): on a
# small tree of test files, each stale entry (a pattern's alternative too)
# stops configuring with its own message, and a test that the skip list does
# not name runs.
#   cmake -DWORK=<scratch folder> -P checkedlists_test.cmake
# Each case runs as a script of its own (CASE set), as a configure would.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CheckedLists.cmake)
set(root ${WORK}/tests)

if(DEFINED CASE)
  set(ZEL_CHECKED_thread "^a/")
  if(CASE STREQUAL "runs")
    set(ZEL_CHECKED_thread_SKIPS a/one_test.cpp Suite.Stays Param.Case)
  elseif(CASE STREQUAL "stale-name")
    set(ZEL_CHECKED_thread_SKIPS a/one_test.cpp Suite.Stays Suite.Renamed)
  elseif(CASE STREQUAL "stale-file")
    set(ZEL_CHECKED_thread_SKIPS a/gone_test.cpp Suite.Stays)
  elseif(CASE STREQUAL "file-outside-the-pass")
    set(ZEL_CHECKED_thread_SKIPS b/unbuilt_test.cpp Other.Test)
  elseif(CASE STREQUAL "file-without-names")
    set(ZEL_CHECKED_thread_SKIPS a/one_test.cpp a/two_test.cpp Two.Test)
  elseif(CASE STREQUAL "name-before-file")
    set(ZEL_CHECKED_thread_SKIPS Suite.Stays a/one_test.cpp Suite.Stays)
  elseif(CASE STREQUAL "stale-pattern")
    list(APPEND ZEL_CHECKED_thread "^c/")
  elseif(CASE STREQUAL "renamed-alternative")
    # a/gone_test.cpp was renamed; a/one_test.cpp still matches the pattern.
    list(APPEND ZEL_CHECKED_thread "^a/(one|gone)_test")
  elseif(CASE STREQUAL "unbalanced-group")
    list(APPEND ZEL_CHECKED_thread "^a/(one|two_test")
  endif()
  zel_check_checked_lists(${root} thread)
  zel_checked_filter(filter thread ${root} ${root}/a/one_test.cpp ${root}/a/two_test.cpp)
  message("filter=[${filter}]")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(WRITE ${root}/a/one_test.cpp [=[
#include <gtest/gtest.h>
TEST(Suite, Stays) {}
TEST_F(Fixture,
       RunsASecondThread)
{
}
  TEST(Suite, AddedLater) {}
TEST_P(Param, Case) {}
// TEST(Suite, InAComment) is not a test of this file's
]=])
file(WRITE ${root}/a/two_test.cpp "TEST(Two, Test) {}\n")
file(WRITE ${root}/b/unbuilt_test.cpp "TEST(Other, Test) {}\n")

# case | exit code | what the output must hold
set(cases
  "runs|0|filter=[--gtest_filter=-Suite.Stays:*/Param.Case/*]"
  "stale-name|1|a/one_test.cpp defines no test Suite.Renamed"
  "stale-file|1|a/gone_test.cpp does not exist"
  "file-outside-the-pass|1|b/unbuilt_test.cpp is not in the thread pass"
  "file-without-names|1|a/one_test.cpp names no test"
  "name-before-file|1|\"Suite.Stays\" comes before any test file"
  "stale-pattern|1|the pattern \"^c/\" matches no test file"
  "renamed-alternative|1|the alternative \"^a/(gone)_test\" of the pattern \"^a/(one|gone)_test\" matches no test file"
  "unbalanced-group|1|\"^a/(one|two_test\" leaves a group open")
set(failures "")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 name)
  list(GET c 1 want_code)
  # The text may hold "|" itself.
  list(SUBLIST c 2 -1 want_text)
  list(JOIN want_text "|" want_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCASE=${name} -DWORK=${WORK} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code EQUAL want_code)
    string(APPEND failures "\n${name}: exit code ${code}, expected ${want_code}:\n${out}")
  endif()
  string(FIND "${out}" "${want_text}" at)
  if(at EQUAL -1)
    string(APPEND failures "\n${name}: no \"${want_text}\" in:\n${out}")
  endif()
endforeach()
# The names the scan finds, TEST_P apart, and none from a comment.
zel_test_names(names ${root}/a/one_test.cpp)
if(NOT names STREQUAL "Suite.Stays;Fixture.RunsASecondThread;Suite.AddedLater;Param.Case"
   OR NOT names_PARAMETERISED STREQUAL "Param.Case")
  string(APPEND failures "\nzel_test_names: [${names}], parameterised [${names_PARAMETERISED}]")
endif()
# Each choice of alternatives, every group's with every other's; "|" that
# is escaped or in brackets is no choice.
set(alternatives
  "^a/one_test -> ^a/one_test"
  "^a/(one|two)_test -> ^a/(one)_test ^a/(two)_test"
  "^c(|_p)_test -> ^c()_test ^c(_p)_test"
  "^(a|b)/(x|y) -> ^(a)/(x) ^(a)/(y) ^(b)/(x) ^(b)/(y)"
  "^p/(.*/)?(x|y)_test -> ^p/(.*/)?(x)_test ^p/(.*/)?(y)_test"
  "^a(b(c|d)|e)f -> ^a(b(c))f ^a(e)f ^a(b(d))f"
  "^a/x|^b/y -> ^a/x ^b/y"
  "^a\\|(b|c) -> ^a\\|(b) ^a\\|(c)"
  "^a[|(]b -> ^a[|(]b"
  "^a[^|]b|c -> ^a[^|]b c")
foreach(c IN LISTS alternatives)
  string(FIND "${c}" " -> " at)
  string(SUBSTRING "${c}" 0 ${at} pattern)
  math(EXPR at "${at} + 4")
  string(SUBSTRING "${c}" ${at} -1 want)
  zel_pattern_alternatives(got "${pattern}")
  list(JOIN got " " got)
  if(NOT got STREQUAL want)
    string(APPEND failures "\nzel_pattern_alternatives(${pattern}): [${got}], expected [${want}]")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message("checked lists: every case passes")
