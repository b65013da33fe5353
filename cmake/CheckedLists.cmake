# The sanitizer passes' test lists (tests/SanitizerChecks.cmake), checked so
# that they fail closed: a pass's file patterns and its skip list must each
# match something, or configuring stops. Usable from a project and from a
# script (cmake -P), which the lists' own test does.
#
# ZEL_CHECKED_<kind>: regular expressions over test files' paths below
# tests/; the files a pass builds.
# ZEL_CHECKED_<kind>_SKIPS: a file path (below tests/, ending in .cpp), then
# the names ("Suite.Name") of its tests that the pass skips; then the next
# file. Every other test of a listed file runs in the pass.

# zel_test_names(<out> <file>): "Suite.Name" of every TEST, TEST_F and TEST_P
# in a test file, the macro's arguments on one line or several; those of the
# TEST_P tests (which run as <prefix>/Suite.Name/<index>) also in
# <out>_PARAMETERISED.
function(zel_test_names out file)
  file(READ ${file} text)
  set(space "[ \t\r\n]*")
  string(REGEX MATCHALL "(^|\n)[ \t]*TEST(_F|_P)?\\(${space}[A-Za-z0-9_]+${space},${space}[A-Za-z0-9_]+${space}\\)"
         found "${text}")
  set(names)
  set(parameterised)
  foreach(m IN LISTS found)
    string(REGEX REPLACE "[ \t\r\n]" "" m "${m}")
    string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),([A-Za-z0-9_]+)\\)$" "\\2.\\3" name "${m}")
    list(APPEND names ${name})
    if(m MATCHES "^TEST_P")
      list(APPEND parameterised ${name})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
  set(${out}_PARAMETERISED ${parameterised} PARENT_SCOPE)
endfunction()

# zel_matches_any(<out> <text> <patterns...>): TRUE when a regular
# expression of the list matches text.
function(zel_matches_any out text)
  foreach(pattern IN LISTS ARGN)
    if(text MATCHES "${pattern}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# _zel_skip_entries(<kind>): parses ZEL_CHECKED_<kind>_SKIPS into
# _zel_skip_files and _zel_skip_<file> in the caller's scope; a name before
# any file stops configuring.
macro(_zel_skip_entries kind)
  set(_zel_skip_files)
  set(_zel_file "")
  foreach(_zel_item IN LISTS ZEL_CHECKED_${kind}_SKIPS)
    if(_zel_item MATCHES "\\.cpp$")
      set(_zel_file "${_zel_item}")
      if(NOT _zel_file IN_LIST _zel_skip_files)
        list(APPEND _zel_skip_files "${_zel_file}")
        set(_zel_skip_${_zel_file})
      endif()
    elseif(_zel_file STREQUAL "")
      message(FATAL_ERROR "ZEL_CHECKED_${kind}_SKIPS: \"${_zel_item}\" comes before any test file")
    else()
      list(APPEND _zel_skip_${_zel_file} "${_zel_item}")
    endif()
  endforeach()
endmacro()

# zel_check_checked_lists(<root> <kinds...>): stops configuring when a file
# pattern of a pass matches no test file below root, or when its skip list
# names a file that does not exist or that the pass does not build, a file
# with no names, or a name that the file does not define.
function(zel_check_checked_lists root)
  file(GLOB_RECURSE all RELATIVE ${root} ${root}/*_test.cpp)
  set(errors)
  foreach(kind IN LISTS ARGN)
    foreach(pattern IN LISTS ZEL_CHECKED_${kind})
      set(hit FALSE)
      foreach(path IN LISTS all)
        zel_matches_any(hit "${path}" "${pattern}")
        if(hit)
          break()
        endif()
      endforeach()
      if(NOT hit)
        list(APPEND errors "ZEL_CHECKED_${kind}: the pattern \"${pattern}\" matches no test file")
      endif()
    endforeach()
    _zel_skip_entries(${kind})
    foreach(path IN LISTS _zel_skip_files)
      if(NOT EXISTS ${root}/${path})
        list(APPEND errors "ZEL_CHECKED_${kind}_SKIPS: ${path} does not exist")
        continue()
      endif()
      zel_matches_any(built "${path}" ${ZEL_CHECKED_${kind}})
      if(NOT built)
        list(APPEND errors "ZEL_CHECKED_${kind}_SKIPS: ${path} is not in the ${kind} pass (ZEL_CHECKED_${kind})")
      endif()
      if(NOT _zel_skip_${path})
        list(APPEND errors "ZEL_CHECKED_${kind}_SKIPS: ${path} names no test")
      endif()
      zel_test_names(defined ${root}/${path})
      foreach(name IN LISTS _zel_skip_${path})
        if(NOT name IN_LIST defined)
          list(APPEND errors "ZEL_CHECKED_${kind}_SKIPS: ${path} defines no test ${name}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "The sanitizer passes' test lists (tests/SanitizerChecks.cmake) are stale:\n  ${text}")
  endif()
endfunction()

# zel_checked_filter(<out> <kind> <root> <sources...>): the pass's GoogleTest
# filter for a program of these files: empty, or the tests of its listed
# files that ZEL_CHECKED_<kind>_SKIPS names. Every other test runs.
function(zel_checked_filter out kind root)
  _zel_skip_entries(${kind})
  set(skipped)
  foreach(t IN LISTS ARGN)
    file(RELATIVE_PATH path ${root} ${t})
    if(NOT path IN_LIST _zel_skip_files)
      continue()
    endif()
    zel_test_names(defined ${t})
    foreach(name IN LISTS _zel_skip_${path})
      if(name IN_LIST defined_PARAMETERISED)
        list(APPEND skipped "*/${name}/*")
      else()
        list(APPEND skipped "${name}")
      endif()
    endforeach()
  endforeach()
  set(filter "")
  if(skipped)
    list(JOIN skipped ":" filter)
    set(filter "--gtest_filter=-${filter}")
  endif()
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()
