# The Windows build, cross-compiled with the toolchain file beside this one:
# Zelmorf.exe, its tests (run under Wine) and its ZIP package.

# What Windows shows of the program: its version resource, in the Details
# of its Properties (the version as numbers too: the project's two and the
# release letter's place in the alphabet, a = 1, none = 0), and its
# application manifest.
enable_language(RC)
string(FIND "abcdefghijklmnopqrstuvwxyz" "${ZELMORF_VERSION_SUFFIX}" letter)
math(EXPR letter "${letter} + 1")
if(ZELMORF_VERSION_SUFFIX STREQUAL "")
  set(letter 0)
endif()
set(ZELMORF_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${letter},0")
file(READ LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([0-9, -]+) ([^\n]*)" found "${licence}")
set(ZELMORF_COPYRIGHT_HOLDER ${CMAKE_MATCH_2})
set(ZELMORF_LEGAL_COPYRIGHT "Copyright (c) ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}. MIT License.")
set(ZELMORF_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/package/windows/Zelmorf.exe.manifest)
set(windows_staged ${CMAKE_CURRENT_BINARY_DIR}/staged)
configure_file(package/windows/Zelmorf.rc.in ${windows_staged}/Zelmorf.rc @ONLY)
target_sources(Zelmorf PRIVATE ${windows_staged}/Zelmorf.rc)
set_source_files_properties(${windows_staged}/Zelmorf.rc PROPERTIES
                            OBJECT_DEPENDS ${ZELMORF_MANIFEST})

# The texts for the user of Windows, made from the sources with CRLF line
# ends, which every Notepad shows as lines, and an extension Explorer opens:
# README.txt (what the program does there, with the versions filled in),
# LICENSE.txt: the licence, then the libraries the program holds and theirs,
# and COPYING.LIB.txt.
# The versions of libgcrypt and libgpg-error linked in, which README.txt
# names with their sources: those of Debian's packages of them for MinGW-w64.
foreach(library gcrypt gpg-error)
  string(TOUPPER ${library} name)
  string(REPLACE "-" "_" name ${name})
  execute_process(COMMAND dpkg-query -W -f=\${Version} lib${library}-mingw-w64-dev
                  OUTPUT_VARIABLE ZELMORF_${name}_VERSION RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR ZELMORF_${name}_VERSION STREQUAL "")
    message(FATAL_ERROR "The Windows build links lib${library}: apt-get install lib${library}-mingw-w64-dev")
  endif()
endforeach()
configure_file(package/windows/README.txt.in ${windows_staged}/README.txt @ONLY NEWLINE_STYLE CRLF)
file(READ LICENSE licence_text)
file(READ package/windows/libraries.txt libraries_text)
file(WRITE ${windows_staged}/LICENSE.in "${licence_text}${libraries_text}")
configure_file(${windows_staged}/LICENSE.in ${windows_staged}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE package/windows/libraries.txt)
# The text of the libraries' licence, the GNU LGPL 2.1.
configure_file(package/windows/COPYING.LIB ${windows_staged}/COPYING.LIB.txt @ONLY NEWLINE_STYLE CRLF)

# The package: the program, README.txt, LICENSE.txt and COPYING.LIB.txt, in
# one folder.
install(TARGETS Zelmorf RUNTIME DESTINATION .)
install(FILES ${windows_staged}/README.txt ${windows_staged}/LICENSE.txt ${windows_staged}/COPYING.LIB.txt
        DESTINATION .)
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
