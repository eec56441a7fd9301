# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): every test that
# skipped, with the reason it gave, read from the run's log (LOG), so a run
# shows at its end what it did not test and why.
#
#   cmake -DLOG=Testing/Temporary/LastTest.log -P skips.cmake
#
# A GoogleTest skip leaves its reason between "FILE:LINE: Skipped" and
# "[  SKIPPED ] NAME" in the test's output.
# While ctest runs, the log of this run is still LOG.tmp; LOG is the last
# run's.
if(EXISTS "${LOG}.tmp")
  set(LOG "${LOG}.tmp")
elseif(NOT EXISTS "${LOG}")
  return()
endif()
file(STRINGS "${LOG}" lines)
set(test "")
set(reason "")
set(in_reason FALSE)
set(skips "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]+/[0-9]+ Test: (.*)$")
    set(test "${CMAKE_MATCH_1}")
    set(in_reason FALSE)
  elseif(line MATCHES ": Skipped$")
    set(in_reason TRUE)
    set(reason "")
  elseif(line MATCHES "^\\[  SKIPPED \\] ")
    if(in_reason)
      string(STRIP "${reason}" reason)
      list(APPEND skips "  ${test}: ${reason}")
    endif()
    set(in_reason FALSE)
  elseif(in_reason)
    string(APPEND reason " ${line}")
  endif()
endforeach()
list(LENGTH skips count)
if(count GREATER 0)
  list(SORT skips)
  message("Skipped, with their reasons (${count}):")
  foreach(skip IN LISTS skips)
    message("${skip}")
  endforeach()
endif()
