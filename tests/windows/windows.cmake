# The Windows side. The test programs built for Windows run under Wine, in a
# Wine prefix of this build's own, made once before the first of them.
find_program(ZELMORF_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZELMORF_WINE)
  message(FATAL_ERROR "Wine runs the Windows tests: apt-get install wine64")
endif()
set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
set(wine_command env WINEDEBUG=-all WINEPREFIX=${wine_prefix} ${ZELMORF_WINE})
add_custom_command(
  OUTPUT ${wine_prefix}/system.reg
  COMMAND ${wine_command} wineboot --init
  COMMENT "Making the Wine prefix of the tests")
add_custom_target(wine_prefix ALL DEPENDS ${wine_prefix}/system.reg)

# GoogleTest, built from Debian's sources (googletest) for Windows.
find_path(ZELMORF_GOOGLETEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZELMORF_GOOGLETEST_SOURCE)
  message(FATAL_ERROR "GoogleTest's sources build the Windows tests: apt-get install googletest")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${ZELMORF_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_command})
add_executable(windows_io_test error_codes_test.cc)
target_link_libraries(windows_io_test PRIVATE zelmorf_core zelmorf_process gtest_main)
add_dependencies(windows_io_test wine_prefix)
gtest_discover_tests(windows_io_test DISCOVERY_TIMEOUT 120)
