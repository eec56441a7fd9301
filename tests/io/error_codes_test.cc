// How the operating system's error numbers become the codes that users of
// the program see: the table in the product, case by case.
#include "io/error_codes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "run.h"

namespace {

// ErrorCode is called here without a path, so ENOENT comes out as plain 2. The direction decides
// the code for EROFS (150 writing, 5 reading) and EIO (160 writing, 161 reading), which is why
// those two have a row for each way.
TEST(ErrorCode, MapsEachErrorNumberToItsCode) {
    struct Case {
        int Err;
        Direction Way;
        int Code;
        const char* Name;
    };
    const std::vector<Case> cases = {
        {ENOENT, Direction::Reading, 2, "ENOENT"},
        {ENOTDIR, Direction::Reading, 3, "ENOTDIR"},
        {ENAMETOOLONG, Direction::Reading, 3, "ENAMETOOLONG"},
        {ELOOP, Direction::Reading, 3, "ELOOP"},
        {EMFILE, Direction::Reading, 4, "EMFILE"},
        {ENFILE, Direction::Writing, 4, "ENFILE"},
        {EACCES, Direction::Reading, 5, "EACCES"},
        {EPERM, Direction::Writing, 5, "EPERM"},
        {EISDIR, Direction::Writing, 5, "EISDIR"},
        {EBADF, Direction::Writing, 5, "EBADF"},
        {ESPIPE, Direction::Reading, 25, "ESPIPE"},
        {ENOSPC, Direction::Writing, 101, "ENOSPC"},
        {EDQUOT, Direction::Writing, 101, "EDQUOT"},
        {EFBIG, Direction::Writing, 101, "EFBIG"},
        {EROFS, Direction::Writing, 150, "EROFS writing"},
        {EROFS, Direction::Reading, 5, "EROFS reading"},
        {ENXIO, Direction::Reading, 152, "ENXIO"},
        {EIO, Direction::Writing, 160, "EIO writing"},
        {EIO, Direction::Reading, 161, "EIO reading"},
        {EINVAL, Direction::Writing, 162, "EINVAL"},
        {EOVERFLOW, Direction::Reading, 162, "EOVERFLOW"},
    };
    for (const Case& c : cases) {
        // Several rows share a code, 5 and 3 among them, so a failure is told apart by this name
        // and not by the number expected.
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorCode(c.Err, c.Way), c.Code);
    }
}

// The sweep takes in numbers that have no row in the table above, so ErrorCode needs a usable
// answer for an unknown number too.
TEST(ErrorCode, EveryErrorNumberGetsACodeThatFitsAnExitStatus) {
    for (int err = 1; err < 200; err++) {
        SCOPED_TRACE(err);
        for (Direction way : {Direction::Reading, Direction::Writing}) {
            int code = ErrorCode(err, way);
            // An exit status of 0 would tell the caller that the failed run had succeeded.
            EXPECT_GT(code, 0);
            EXPECT_LT(code, 255);  // 255 is the interrupt key's
            EXPECT_NE(code, 102);  // the record layer's own
            EXPECT_NE(code, 103);
        }
    }
}

// A missing file is code 2 when its folder exists, 3 when the folder is missing.
TEST(ErrorCode, TellsAMissingFileFromAMissingFolder) {
    run::TempFolder folder;
    EXPECT_EQ(ErrorCode(ENOENT, Direction::Reading, (folder / "missing.smd").c_str()), 2);
    // A name without a slash lies in the current folder, which exists, and the next one lies in
    // the root folder.
    EXPECT_EQ(ErrorCode(ENOENT, Direction::Reading, "missing.smd"), 2);
    EXPECT_EQ(ErrorCode(ENOENT, Direction::Reading, "/missing.smd"), 2);
    EXPECT_EQ(ErrorCode(ENOENT, Direction::Writing, (folder / "gone/missing.smd").c_str()), 3);
    EXPECT_EQ(ErrorCode(ENOENT, Direction::Reading, "gone/deeper/missing.smd"), 3);
}

}  // namespace
