# Lists a test program's tests when ctest first runs them, and writes the ctest tests that run them:
# one process for each test suite, or for each test of the suites (or programs) that need a process
# of their own per test. A sanitized process costs a good part of a CPU-second to start and end, so
# a process per suite spares most of the suite stages' time.
#
# Set before including: FV_DISCOVER_EXECUTABLE, FV_DISCOVER_WRAPPER (list), FV_DISCOVER_WORKING_DIR,
# FV_DISCOVER_PROPERTIES (property/value list), FV_DISCOVER_TIMEOUT (seconds per test),
# FV_DISCOVER_EACH (ON: a process per test throughout), FV_DISCOVER_EACH_SUITES (suites that need
# one) and FV_DISCOVER_OUTPUT (the tests file to write).

cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW) # if(IN_LIST)

execute_process(
  COMMAND "${FV_DISCOVER_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${FV_DISCOVER_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FV_DISCOVER_EXECUTABLE} could not list its tests (${result}):\n${listing}${listing_errors}")
endif()

# gtest's listing: "Suite." (or "Prefix/Suite/0.  # TypeParam = ...") and then "  Test" lines.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_${suite} "")
  elseif(suite AND line MATCHES "^  ([^ ]+)( +#.*)?$")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
      list(APPEND tests_${suite} "${test}")
    endif()
  endif()
endforeach()

function(fv_quote out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(properties "")
foreach(item IN LISTS FV_DISCOVER_PROPERTIES)
  fv_quote(quoted "${item}")
  string(APPEND properties " ${quoted}")
endforeach()
set(command "")
foreach(item IN LISTS FV_DISCOVER_WRAPPER ITEMS "${FV_DISCOVER_EXECUTABLE}")
  if(NOT item STREQUAL "")
    fv_quote(quoted "${item}")
    string(APPEND command " ${quoted}")
  endif()
endforeach()
fv_quote(workdir "${FV_DISCOVER_WORKING_DIR}")

set(content "")
macro(fv_write_test name filter count)
  fv_quote(quoted_name "${name}")
  fv_quote(quoted_filter "--gtest_filter=${filter}")
  # A test's time-out for each of the suite's tests, but no more than a quarter hour: a hang ends
  # well inside CI's limit even in a large suite.
  math(EXPR timeout "${FV_DISCOVER_TIMEOUT} * ${count}")
  if(timeout GREATER 900)
    set(timeout 900)
  endif()
  string(APPEND content "add_test(${quoted_name}${command} ${quoted_filter})\n"
    "set_tests_properties(${quoted_name} PROPERTIES WORKING_DIRECTORY ${workdir}${properties} TIMEOUT ${timeout})\n")
endmacro()

foreach(suite IN LISTS suites)
  list(LENGTH tests_${suite} count)
  if(count EQUAL 0)
    continue()
  endif()
  if(FV_DISCOVER_EACH OR suite IN_LIST FV_DISCOVER_EACH_SUITES)
    foreach(test IN LISTS tests_${suite})
      fv_write_test("${suite}.${test}" "${suite}.${test}" 1)
    endforeach()
  else()
    fv_write_test("${suite}" "${suite}.*" ${count})
  endif()
endforeach()
file(WRITE "${FV_DISCOVER_OUTPUT}" "${content}")
cmake_policy(POP)
