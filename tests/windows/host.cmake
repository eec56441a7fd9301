# The side of this system: the driver that runs a Zelmorf.exe under Wine
# beside this build's program, once a Windows build hands one over.
set(ZELMORF_WINDOWS_PROGRAM "" CACHE FILEPATH
    "Zelmorf.exe to run under Wine beside this build's program")
set(ZELMORF_WINDOWS_MESSAGES "" CACHE FILEPATH "system_message.exe of the same Windows build")
set(ZELMORF_WINDOWS_HOLDER "" CACHE FILEPATH "holder.exe of the same Windows build")
set(ZELMORF_WINE "" CACHE FILEPATH "wine.sh of the same Windows build: Wine in its prefix")
set(ZELMORF_WINDOWS_REASONS "" CACHE FILEPATH
    "The same Windows build's table of the Windows words for the system's reasons")
if(ZELMORF_WINDOWS_PROGRAM)
  # With the kits of the conversion and terminal tests, as they are.
  set(tests ${CMAKE_CURRENT_SOURCE_DIR}/..)
  add_executable(wine_test wine_test.cc wine_console_test.cc wine_face_test.cc wine_files_test.cc
                 wine_walk_test.cc
                 wine_kit.cc ${tests}/convert/convert_kit.cc ${tests}/terminal/tmux.cc)
  target_include_directories(wine_test PRIVATE ${tests}/convert ${tests}/terminal ${tests}/support)
  target_compile_definitions(wine_test PRIVATE
    ZELMORF_WINDOWS_PROGRAM="${ZELMORF_WINDOWS_PROGRAM}"
    ZELMORF_WINDOWS_MESSAGES="${ZELMORF_WINDOWS_MESSAGES}"
    ZELMORF_WINDOWS_HOLDER="${ZELMORF_WINDOWS_HOLDER}"
    ZELMORF_WINE="${ZELMORF_WINE}")
  target_link_libraries(wine_test PRIVATE zelmorf_testkit GTest::gtest_main)
  gtest_discover_tests(wine_test NO_PRETTY_VALUES PROPERTIES LABELS wine)

  # The golden transcripts of tests/transcripts played by Zelmorf.exe; case
  # files are found when the tests run. Their runner and the program are
  # words split at blanks: the paths of both hold none.
  add_executable(wine_transcripts_test ${tests}/transcripts/transcripts_test.cc
                 ${tests}/transcripts/variants_test.cc wine_transcripts.cc)
  target_compile_definitions(wine_transcripts_test PRIVATE
    ZELMORF_WINDOWS_PROGRAM="${ZELMORF_WINDOWS_PROGRAM}"
    ZELMORF_WINDOWS_REASONS="${ZELMORF_WINDOWS_REASONS}"
    ZELMORF_WINE="${ZELMORF_WINE}")
  target_link_libraries(wine_transcripts_test PRIVATE transcript_kit GTest::gtest)
  gtest_discover_tests(wine_transcripts_test NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST TEST_PREFIX Wine/
                       PROPERTIES LABELS wine TIMEOUT 600)
endif()
