# The side of this system: the driver that runs a Zelmorf.exe under Wine
# beside this build's program, once a Windows build hands one over.
set(ZELMORF_WINDOWS_PROGRAM "" CACHE FILEPATH
    "Zelmorf.exe to run under Wine beside this build's program")
set(ZELMORF_WINDOWS_MESSAGES "" CACHE FILEPATH "system_message.exe of the same Windows build")
set(ZELMORF_WINE "" CACHE FILEPATH "wine.sh of the same Windows build: Wine in its prefix")
if(ZELMORF_WINDOWS_PROGRAM)
  # With the kits of the conversion and terminal tests, as they are.
  set(tests ${CMAKE_CURRENT_SOURCE_DIR}/..)
  add_executable(wine_test wine_test.cc wine_console_test.cc wine_kit.cc
                 ${tests}/convert/convert_kit.cc ${tests}/terminal/tmux.cc)
  target_include_directories(wine_test PRIVATE ${tests}/convert ${tests}/terminal ${tests}/support)
  target_compile_definitions(wine_test PRIVATE
    ZELMORF_WINDOWS_PROGRAM="${ZELMORF_WINDOWS_PROGRAM}"
    ZELMORF_WINDOWS_MESSAGES="${ZELMORF_WINDOWS_MESSAGES}"
    ZELMORF_WINE="${ZELMORF_WINE}")
  target_link_libraries(wine_test PRIVATE zelmorf_testkit GTest::gtest_main)
  gtest_discover_tests(wine_test PROPERTIES LABELS wine)
endif()
