# Project-wide helpers: one library target per source folder, one test
# executable per test folder, one benchmark executable per bench file.

include(${CMAKE_CURRENT_LIST_DIR}/UnityAlone.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/CheckedLists.cmake)

# zel_compile_options(<target> [NO_COVERAGE]): our warnings and sanitizers.
# NO_COVERAGE leaves out the fuzzer's coverage instrumentation
# (fuzzer-no-link): code that no fuzz target links needs none.
function(zel_compile_options target)
  cmake_parse_arguments(ZC "NO_COVERAGE" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ZEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  set(sanitize ${ZEL_SANITIZE})
  if(ZC_NO_COVERAGE)
    string(REPLACE "," ";" sanitize "${sanitize}")
    list(REMOVE_ITEM sanitize fuzzer-no-link)
    list(JOIN sanitize "," sanitize)
  endif()
  if(sanitize)
    target_compile_options(${target} PRIVATE -fsanitize=${sanitize} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${sanitize})
    if(sanitize MATCHES "thread")
      # ThreadSanitizer does not model standalone fences; it says so as a warning.
      target_compile_options(${target} PRIVATE -Wno-tsan)
    endif()
  endif()
endfunction()

# zel_library(NAME <target> DIRS <folders relative to this CMakeLists> [RECURSE] [DEPS <targets>])
# Sources are globbed, so adding a file needs no edit here.
function(zel_library)
  cmake_parse_arguments(ZL "RECURSE" "NAME" "DIRS;DEPS;PUBLIC_INCLUDES" ${ARGN})
  set(srcs)
  foreach(d IN LISTS ZL_DIRS)
    if(ZL_RECURSE)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    endif()
    list(APPEND srcs ${found})
  endforeach()
  if(srcs)
    add_library(${ZL_NAME} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(${ZL_NAME} INTERFACE)
    set(scope INTERFACE)
  endif()
  foreach(d IN LISTS ZL_DIRS)
    target_include_directories(${ZL_NAME} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/${d})
  endforeach()
  foreach(i IN LISTS ZL_PUBLIC_INCLUDES)
    target_include_directories(${ZL_NAME} ${scope} ${i})
  endforeach()
  if(ZL_DEPS)
    target_link_libraries(${ZL_NAME} ${scope} ${ZL_DEPS})
  endif()
  if(srcs)
    zel_compile_options(${ZL_NAME})
    zel_unity(${ZL_NAME} ${ZEL_UNITY_LIBRARY_BATCH})
  endif()
endfunction()

# Compiles a target's sources in batches of up to `batch` files per
# translation unit (ZEL_UNITY): headers are parsed once per batch, not once
# per file. A source that cannot share a unit sets SKIP_UNITY_BUILD_INCLUSION.
function(zel_unity target batch)
  if(NOT ZEL_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  get_target_property(sources ${target} SOURCES)
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${src})
    if(path IN_LIST ZEL_UNITY_ALONE)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# zel_test_dir(<folder> DEPS <targets> [EXCLUDE <subfolders>] [ALONE <files>]
#              [PER_FILE]):
# every *_test.cpp below the folder goes into one test executable,
# test_<folder> (slashes become underscores), registered with CTest one
# process per test. PER_FILE keeps one executable per file,
# test_<folder>_<file>, for tests whose link set-ups or process set-ups
# differ; ALONE does so for the files named (relative to the folder, without
# "_test.cpp"), whose static set-up (an environment variable, a global test
# environment) must not reach the others. Subfolders listed under EXCLUDE
# (relative to the folder) are left to their own call.
# With ZEL_CHECK_KIND set (a sanitizer pass), only the files of that pass's
# list (tests/SanitizerChecks.cmake) are built, labelled "checked:<kind>".
function(zel_test_dir dir)
  cmake_parse_arguments(ZT "PER_FILE" "" "DEPS;EXCLUDE;ALONE" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  foreach(x IN LISTS ZT_EXCLUDE)
    list(FILTER tests EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${x}/")
  endforeach()
  set(kept)
  foreach(t IN LISTS tests)
    file(RELATIVE_PATH path ${CMAKE_CURRENT_SOURCE_DIR} ${t})
    set(checked TRUE)
    if(ZEL_CHECK_KIND)
      zel_matches_any(checked "${path}" ${ZEL_CHECKED_${ZEL_CHECK_KIND}})
    endif()
    if(checked)
      list(APPEND kept ${t})
    endif()
  endforeach()
  if(NOT kept)
    return()
  endif()
  string(REGEX REPLACE "[/.]" "_" base "test_${dir}")
  set(alone)
  foreach(a IN LISTS ZT_ALONE)
    set(file ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${a}_test.cpp)
    if(file IN_LIST kept)
      list(REMOVE_ITEM kept ${file})
      list(APPEND alone ${file})
    endif()
  endforeach()
  foreach(t IN LISTS alone)
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    _zel_test_executable(${base}_${stem} "${t}" "${ZT_DEPS}")
  endforeach()
  if(NOT kept)
    return()
  endif()
  if(ZT_PER_FILE)
    foreach(t IN LISTS kept)
      get_filename_component(stem ${t} NAME_WE)
      string(REGEX REPLACE "_test$" "" stem ${stem})
      _zel_test_executable(${base}_${stem} "${t}" "${ZT_DEPS}")
    endforeach()
  else()
    _zel_test_executable(${base} "${kept}" "${ZT_DEPS}")
  endif()
endfunction()

# The test programs' compile options, shared with the precompiled header's
# producer (the header only fits code compiled with the same options): our
# warnings and sanitizers without the fuzzer's coverage, ZEL_TEST_OPTIMIZE,
# and with the header -fPIC, which the Qt programs need anyway.
function(_zel_test_options target)
  zel_compile_options(${target} NO_COVERAGE)
  if(ZEL_TEST_PCH)
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
  # The code under test is optimised in its libraries; the test code itself
  # compiles at ZEL_TEST_OPTIMIZE (-O0: a fifth less compile time than -O1;
  # the suite runs 5 % longer).
  if(CMAKE_BUILD_TYPE MATCHES "Release|RelWithDebInfo")
    target_compile_options(${target} PRIVATE ${ZEL_TEST_OPTIMIZE})
  endif()
endfunction()

# zel_test_pch(): GoogleTest's header, precompiled once for every test
# program (ZEL_TEST_PCH): parsing it took about 2 s of each translation unit.
function(zel_test_pch)
  if(NOT ZEL_TEST_PCH)
    return()
  endif()
  add_executable(zel_test_pch ${PROJECT_SOURCE_DIR}/tests/support/TestPch.cpp)
  target_link_libraries(zel_test_pch PRIVATE GTest::gtest)
  _zel_test_options(zel_test_pch)
  target_precompile_headers(zel_test_pch PRIVATE <gtest/gtest.h>)
endfunction()

function(_zel_test_executable target sources deps)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${deps} zel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  _zel_test_options(${target})
  if(TARGET zel_test_pch)
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM zel_test_pch)
  endif()
  zel_unity(${target} ${ZEL_UNITY_TEST_BATCH})
  if(ZEL_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A file's fixtures live in its anonymous namespace; in a unity batch the
    # file is an included one, which this warning takes for a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  set(labels "")
  if(ZEL_CHECK_KIND)
    set(labels LABELS "checked:${ZEL_CHECK_KIND}")
  endif()
  # The user's data and settings folders point into the build folder: a test
  # that does not make its own never writes into the user's home.
  set(home ${CMAKE_BINARY_DIR}/test-home)
  set(results ${CMAKE_BINARY_DIR}/test-results)
  file(MAKE_DIRECTORY ${home}/data ${home}/config)
  # Each program writes its XML report into test-results/, where
  # scripts/skipped-tests finds the tests that skipped themselves.
  set(environment "QT_QPA_PLATFORM=offscreen;XDG_DATA_HOME=${home}/data;XDG_CONFIG_HOME=${home}/config"
                  "GTEST_OUTPUT=xml:${results}/")
  if((ZEL_CHECK_KIND OR ZEL_TEST_PER_PROGRAM) AND NOT target IN_LIST ZEL_CHECKED_PER_TEST)
    # One process per program (the sanitizer passes, and the main suite of
    # scripts/test): a process costs time to start (a sanitized one a second
    # or more), and suites share their set-up.
    set(filter "")
    if(ZEL_CHECK_KIND)
      zel_checked_filter(filter ${ZEL_CHECK_KIND} ${PROJECT_SOURCE_DIR}/tests ${sources})
    endif()
    add_test(NAME ${target} COMMAND ${target} ${filter} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${environment}" ${labels})
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "${environment}" ${labels}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZEL_TEST_TARGETS ${target})
endfunction()

# zel_bench_dir(<folder> DEPS <targets> [EXCLUDE <subfolders>]): every
# *_bench.cpp outside the excluded subfolders becomes one benchmark.
function(zel_bench_dir dir)
  cmake_parse_arguments(ZB "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_bench.cpp)
  foreach(x IN LISTS ZB_EXCLUDE)
    list(FILTER benches EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${x}/")
  endforeach()
  foreach(b IN LISTS benches)
    get_filename_component(stem ${b} NAME_WE)
    add_executable(bench_${stem} ${b})
    target_link_libraries(bench_${stem} PRIVATE ${ZB_DEPS} benchmark::benchmark benchmark::benchmark_main)
    zel_compile_options(bench_${stem})
  endforeach()
endfunction()
