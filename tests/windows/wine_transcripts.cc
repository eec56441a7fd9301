// The golden transcripts played by Zelmorf.exe under Wine: the same case
// files as for the program built here, its "\r\n" taken for a line end, its
// walked paths' back slashes for the case files' slashes, the
// Windows words for a reason the system gives taken for this system's (the
// table reasons.txt), and the cases that need POSIX skipped.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("ZELMORF_TRANSCRIPT_PROGRAM", ZELMORF_WINE " " ZELMORF_WINDOWS_PROGRAM, 1);
    setenv("ZELMORF_TRANSCRIPT_CRLF", "1", 1);
    setenv("ZELMORF_TRANSCRIPT_BACKSLASH", "1", 1);
    setenv("ZELMORF_TRANSCRIPT_SKIP", "posix", 1);
    setenv("ZELMORF_TRANSCRIPT_REASONS", ZELMORF_WINDOWS_REASONS, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
