# The Windows side. The test programs built for Windows run under Wine, in a
# Wine prefix of this build's own, made once before the first of them.
find_program(ZELMORF_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZELMORF_WINE)
  message(FATAL_ERROR "Wine runs the Windows tests: apt-get install wine64")
endif()
find_program(ZELMORF_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine
             NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
set(wine_server_linger 30)
set(wine_command ${CMAKE_BINARY_DIR}/wine.sh)
configure_file(wine.sh.in ${wine_command} @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE
               OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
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
add_executable(windows_io_test error_codes_test.cc names_test.cc)
target_link_libraries(windows_io_test PRIVATE zelmorf_core zelmorf_process gtest_main)
add_dependencies(windows_io_test wine_prefix)
gtest_discover_tests(windows_io_test DISCOVERY_TIMEOUT 120)

# The paths the record files hand to the system, seen at CreateFileW.
add_executable(windows_files_test long_path_test.cc replace_test.cc)
target_link_libraries(windows_files_test PRIVATE zelmorf_core zelmorf_process gtest_main)
add_dependencies(windows_files_test wine_prefix)
gtest_discover_tests(windows_files_test DISCOVERY_TIMEOUT 120)

# The DAT reader, the test of the build for this system built for Windows.
add_executable(windows_dat_test ${PROJECT_SOURCE_DIR}/tests/inspect/dat_test.cc)
target_link_libraries(windows_dat_test PRIVATE zelmorf_core zelmorf_process gtest_main)
target_include_directories(windows_dat_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
add_dependencies(windows_dat_test wine_prefix)
gtest_discover_tests(windows_dat_test DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES)
# The archive reader and writer on the archives the tests assemble, as in
# the POSIX build's tests/archive (all but those Python makes).
set(archive_tests ${PROJECT_SOURCE_DIR}/tests/archive)
add_executable(windows_archive_test ${archive_tests}/archive_kind_test.cc ${archive_tests}/archive_kit.cc
               ${archive_tests}/gzip_test.cc ${archive_tests}/zip_test.cc ${archive_tests}/zip_writer_test.cc)
target_include_directories(windows_archive_test PRIVATE ${archive_tests})
target_link_libraries(windows_archive_test PRIVATE zelmorf_core zelmorf_process gtest_main)
add_dependencies(windows_archive_test wine_prefix)
gtest_discover_tests(windows_archive_test DISCOVERY_TIMEOUT 120)

# A program that holds a file as another program would, for the tests of
# files in use, and tells the 8.3 form of a name.
add_executable(holder holder.cc)
target_link_options(holder PRIVATE -municode)

# The ZIP package, unpacked and its program checked, its resources as
# Windows reads them (resources.exe, linked with the version library).
find_program(ZELMORF_WINDOWS_OBJDUMP NAMES x86_64-w64-mingw32-objdump NO_CMAKE_FIND_ROOT_PATH
             REQUIRED)
add_executable(resources resources.cc)
target_link_options(resources PRIVATE -municode)
target_link_libraries(resources PRIVATE version)
add_test(NAME windows_package
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh ${PROJECT_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR} ${ZELMORF_WINDOWS_OBJDUMP} ${wine_command}
                 $<TARGET_FILE:resources>)

# The system's messages as the tests expect them.
add_executable(system_message system_message.cc)
target_link_options(system_message PRIVATE -municode)

# The Windows words for the reasons the system gives, as this Wine has them,
# for the transcripts under Wine.
set(windows_reasons ${CMAKE_BINARY_DIR}/reasons.txt)
add_custom_command(
  OUTPUT ${windows_reasons}
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/reasons.sh ${wine_command} $<TARGET_FILE:system_message>
          ${CMAKE_CURRENT_SOURCE_DIR}/reasons.txt ${windows_reasons}
  DEPENDS reasons.sh reasons.txt system_message ${wine_prefix}/system.reg
  COMMENT "Asking Windows for its words for the reasons of the transcripts")
add_custom_target(windows_reasons ALL DEPENDS ${windows_reasons})

# The driver that runs Zelmorf.exe under Wine beside the program built for
# this system, in a build for this system of its own: the program, the test
# kit, the driver of tests/windows and that of the transcripts, nothing
# else. Its tests are this build's tests too.
include(ExternalProject)
if(CMAKE_GENERATOR MATCHES "Make")
  set(host_build_command $(MAKE) wine_test wine_transcripts_test)  # with the jobs of this build
else()
  set(host_build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target wine_test
                         wine_transcripts_test)
endif()
set(host_build ${CMAKE_BINARY_DIR}/host)
ExternalProject_Add(host_driver
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${host_build}
  LIST_SEPARATOR |
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DZELMORF_WERROR=${ZELMORF_WERROR} -DZELMORF_TESTS=ON
             -DZELMORF_TEST_FOLDERS=transcripts|windows
             -DZELMORF_WINDOWS_PROGRAM=$<TARGET_FILE:Zelmorf>
             -DZELMORF_WINDOWS_MESSAGES=$<TARGET_FILE:system_message>
             -DZELMORF_WINDOWS_HOLDER=$<TARGET_FILE:holder>
             -DZELMORF_WINDOWS_REASONS=${windows_reasons}
             -DZELMORF_WINE=${wine_command}
  BUILD_COMMAND ${host_build_command}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
add_dependencies(host_driver windows_reasons holder)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
             ${host_build}/tests/windows/wine_test[1]_include.cmake
             ${host_build}/tests/windows/wine_transcripts_test[1]_include.cmake)
