# The Windows build, cross-compiled with the toolchain file beside this one:
# Zelmorf.exe, its tests (run under Wine) and its ZIP package.

# The package: the program, the README and the licence, in one folder.
install(TARGETS Zelmorf RUNTIME DESTINATION .)
install(FILES README.md LICENSE DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zelmorf)
set(CPACK_PACKAGE_VENDOR "Zelmorf")
set(CPACK_PACKAGE_VERSION ${ZELMORF_VERSION})
set(CPACK_PACKAGE_FILE_NAME zelmorf-${ZELMORF_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(ZELMORF_TESTS)
  enable_testing()
  add_subdirectory(tests)
endif()
