// How the system's error numbers become the codes that users of the program
// see on Windows: the table in the product, case by case, built for Windows
// and run under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "io/error_codes.h"

namespace {

struct Case {
    DWORD Err;
    Direction Way;
    int Code;
    const char* Name;
};

TEST(WindowsErrorCode, MapsEachErrorNumberToItsCode) {
    const std::vector<Case> cases = {
        // The system's own numbers, as they are.
        {ERROR_FILE_NOT_FOUND, Direction::Reading, 2, "ERROR_FILE_NOT_FOUND"},
        {ERROR_PATH_NOT_FOUND, Direction::Writing, 3, "ERROR_PATH_NOT_FOUND"},
        {ERROR_TOO_MANY_OPEN_FILES, Direction::Reading, 4, "ERROR_TOO_MANY_OPEN_FILES"},
        {ERROR_ACCESS_DENIED, Direction::Writing, 5, "ERROR_ACCESS_DENIED"},
        {ERROR_INVALID_HANDLE, Direction::Reading, 6, "ERROR_INVALID_HANDLE"},
        {ERROR_NOT_ENOUGH_MEMORY, Direction::Reading, 8, "ERROR_NOT_ENOUGH_MEMORY"},
        {ERROR_INVALID_DRIVE, Direction::Reading, 15, "ERROR_INVALID_DRIVE"},
        {ERROR_NOT_SAME_DEVICE, Direction::Writing, 17, "ERROR_NOT_SAME_DEVICE"},
        {ERROR_SHARING_VIOLATION, Direction::Writing, 32, "ERROR_SHARING_VIOLATION"},
        {ERROR_LOCK_VIOLATION, Direction::Reading, 33, "ERROR_LOCK_VIOLATION"},
        {ERROR_HANDLE_EOF, Direction::Reading, 38, "ERROR_HANDLE_EOF"},
        {ERROR_NOT_SUPPORTED, Direction::Writing, 50, "ERROR_NOT_SUPPORTED"},
        {ERROR_FILE_EXISTS, Direction::Writing, 80, "ERROR_FILE_EXISTS"},
        {ERROR_INVALID_PARAMETER, Direction::Writing, 87, "ERROR_INVALID_PARAMETER"},
        // The critical device errors 19 to 31: 150 to 162.
        {ERROR_WRITE_PROTECT, Direction::Writing, 150, "ERROR_WRITE_PROTECT"},
        {ERROR_BAD_UNIT, Direction::Reading, 151, "ERROR_BAD_UNIT"},
        {ERROR_NOT_READY, Direction::Reading, 152, "ERROR_NOT_READY"},
        {ERROR_BAD_COMMAND, Direction::Reading, 153, "ERROR_BAD_COMMAND"},
        {ERROR_CRC, Direction::Reading, 154, "ERROR_CRC"},
        {ERROR_BAD_LENGTH, Direction::Writing, 155, "ERROR_BAD_LENGTH"},
        {ERROR_SEEK, Direction::Reading, 156, "ERROR_SEEK"},
        {ERROR_NOT_DOS_DISK, Direction::Reading, 157, "ERROR_NOT_DOS_DISK"},
        {ERROR_SECTOR_NOT_FOUND, Direction::Reading, 158, "ERROR_SECTOR_NOT_FOUND"},
        {ERROR_OUT_OF_PAPER, Direction::Writing, 159, "ERROR_OUT_OF_PAPER"},
        {ERROR_WRITE_FAULT, Direction::Writing, 160, "ERROR_WRITE_FAULT"},
        {ERROR_READ_FAULT, Direction::Reading, 161, "ERROR_READ_FAULT"},
        {ERROR_GEN_FAILURE, Direction::Writing, 162, "ERROR_GEN_FAILURE"},
        // A full disk: a short write.
        {ERROR_HANDLE_DISK_FULL, Direction::Writing, 101, "ERROR_HANDLE_DISK_FULL"},
        {ERROR_DISK_FULL, Direction::Writing, 101, "ERROR_DISK_FULL"},
        {ERROR_FILE_TOO_LARGE, Direction::Writing, 101, "ERROR_FILE_TOO_LARGE"},
        {ERROR_NOT_ENOUGH_QUOTA, Direction::Writing, 101, "ERROR_NOT_ENOUGH_QUOTA"},
        // Numbers from 100 on that mean a code of their own.
        {ERROR_INVALID_NAME, Direction::Reading, 3, "ERROR_INVALID_NAME"},
        {ERROR_BAD_PATHNAME, Direction::Writing, 3, "ERROR_BAD_PATHNAME"},
        {ERROR_FILENAME_EXCED_RANGE, Direction::Reading, 3, "ERROR_FILENAME_EXCED_RANGE"},
        {ERROR_DIRECTORY, Direction::Reading, 3, "ERROR_DIRECTORY"},
        {ERROR_CANT_RESOLVE_FILENAME, Direction::Reading, 3, "ERROR_CANT_RESOLVE_FILENAME"},
        {ERROR_PRIVILEGE_NOT_HELD, Direction::Writing, 5, "ERROR_PRIVILEGE_NOT_HELD"},
        {ERROR_NEGATIVE_SEEK, Direction::Reading, 25, "ERROR_NEGATIVE_SEEK"},
        {ERROR_SEEK_ON_DEVICE, Direction::Reading, 25, "ERROR_SEEK_ON_DEVICE"},
        {ERROR_IO_DEVICE, Direction::Writing, 160, "ERROR_IO_DEVICE writing"},
        {ERROR_IO_DEVICE, Direction::Reading, 161, "ERROR_IO_DEVICE reading"},
        // Every other one: a general failure.
        {ERROR_BROKEN_PIPE, Direction::Writing, 162, "ERROR_BROKEN_PIPE"},
        {ERROR_NO_DATA, Direction::Writing, 162, "ERROR_NO_DATA"},
        {ERROR_ALREADY_EXISTS, Direction::Writing, 162, "ERROR_ALREADY_EXISTS"},
        {ERROR_OPERATION_ABORTED, Direction::Reading, 162, "ERROR_OPERATION_ABORTED"},
        {ERROR_USER_MAPPED_FILE, Direction::Writing, 162, "ERROR_USER_MAPPED_FILE"},
        {0, Direction::Reading, 162, "no error number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorCode(static_cast<int>(c.Err), c.Way), c.Code);
    }
}

// Whatever the number, the code is an exit status of its own: never 0, never
// the interrupt key's 255, never the record layer's 100, 102 or 103, which
// no system error means.
TEST(WindowsErrorCode, EveryErrorNumberGetsACodeThatFitsAnExitStatus) {
    for (int err = 1; err < 16000; err++) {
        for (Direction way : {Direction::Reading, Direction::Writing}) {
            int code = ErrorCode(err, way);
            bool ownCode = code > 0 && code < 255 && code != 100 && code != 102 && code != 103;
            bool asItIs = code == err || (err >= 19 && err <= 31) || err == 39 || err >= 100;
            ASSERT_TRUE(ownCode && asItIs) << "error " << err << " gives code " << code;
        }
    }
}

}  // namespace
