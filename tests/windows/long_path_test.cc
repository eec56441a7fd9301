// The paths the record files hand to CreateFileW, built for Windows and run
// under Wine. Wine takes a path of any length, so a long one that reached
// the system as typed would work here and fail on Windows at MAX_PATH; the
// test sees what the system is handed instead: every call of CreateFileW
// in this program goes through one entry of its import table, which the
// test points at a procedure that notes the name and passes the call on.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/record_file.h"

// The import table's entry for CreateFileW, as the linker names it.
extern "C" decltype(&CreateFileW) __imp_CreateFileW;

namespace {

std::vector<std::wstring> Handed;  // every name CreateFileW was given, in order
decltype(&CreateFileW) RealCreateFileW = nullptr;

HANDLE WINAPI NotingCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) {
    Handed.push_back(name);
    return RealCreateFileW(name, access, share, security, disposition, flags, model);
}

void PointEntryAt(decltype(&CreateFileW) procedure) {
    DWORD was;
    ASSERT_TRUE(VirtualProtect(&__imp_CreateFileW, sizeof __imp_CreateFileW, PAGE_READWRITE, &was));
    __imp_CreateFileW = procedure;
    VirtualProtect(&__imp_CreateFileW, sizeof __imp_CreateFileW, was, &was);
}

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(),
                                     static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return wide;
}

std::wstring FullPath(const std::wstring& path) {
    std::wstring full(40000, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                    nullptr);
    full.resize(length);
    return full;
}

// A folder of this test's own below the temporary folder, the current folder
// while the test runs, with a chain of folders below it whose names make the
// path of a file at its end longer than 300 characters.
class LongPathTest : public testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        Folder = std::wstring(temp) + L"zelmorf-long-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(Folder.c_str(), nullptr));
        GetCurrentDirectoryW(MAX_PATH, Before);
        ASSERT_TRUE(SetCurrentDirectoryW(Folder.c_str()));
        for (char letter : {'a', 'b', 'c'}) {
            Chain += std::string(100, letter) + "\\";
            ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + FullPath(Wide(Chain))).c_str(), nullptr));
        }
        RealCreateFileW = __imp_CreateFileW;
        PointEntryAt(NotingCreateFileW);
        Handed.clear();
    }

    void TearDown() override {
        PointEntryAt(RealCreateFileW);
        // The chain goes from its deepest folder up, each under the prefix.
        std::vector<std::string> folders{""};
        for (std::size_t at = 0; (at = Chain.find('\\', at)) != std::string::npos; at++)
            folders.push_back(Chain.substr(0, at + 1));
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
            for (const char* name : {"game.smd", "out.bin"})
                DeleteFileW((L"\\\\?\\" + FullPath(Wide(*folder + name))).c_str());
            if (!folder->empty()) RemoveDirectoryW((L"\\\\?\\" + FullPath(Wide(*folder))).c_str());
        }
        SetCurrentDirectoryW(Before);
        RemoveDirectoryW(Folder.c_str());
    }

    // Makes a file of a few bytes at path, typed as the user would.
    void MakeFile(const std::string& path) {
        HANDLE file = RealCreateFileW((L"\\\\?\\" + FullPath(Wide(path))).c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD put;
        WriteFile(file, "Zelmorf", 7, &put, nullptr);
        CloseHandle(file);
    }

    std::wstring Folder;
    wchar_t Before[MAX_PATH] = L"";
    std::string Chain;  // "aaa...\bbb...\ccc...\", relative to Folder
};

TEST_F(LongPathTest, ALongPathReachesTheSystemAbsoluteWithThePrefix) {
    const std::string path = Chain + "game.smd";
    ASSERT_GT(FullPath(Wide(path)).size(), 300u);
    MakeFile(path);
    RecordFile file;
    AssignPath(file, path.c_str());
    Handed.clear();
    ASSERT_EQ(OpenExisting(file), 0);
    ASSERT_FALSE(Handed.empty());
    EXPECT_EQ(Handed.front(), L"\\\\?\\" + FullPath(Wide(path)));
    EXPECT_STREQ(file.Path, path.c_str()) << "the file keeps the name as typed";
    CloseFile(file);
}

TEST_F(LongPathTest, AShortPathReachesTheSystemAsTyped) {
    for (const std::string& path : {std::string("game.smd"), std::string("aaaa\\..\\game.smd")}) {
        SCOPED_TRACE(path);
        MakeFile("game.smd");
        RecordFile file;
        AssignPath(file, path.c_str());
        Handed.clear();
        ASSERT_EQ(OpenExisting(file), 0);
        ASSERT_FALSE(Handed.empty());
        EXPECT_EQ(Handed.front(), Wide(path));
        CloseFile(file);
        DeleteFileW(L"game.smd");
    }
}

// On a share the prefix is \\?\UNC\ and the path goes on with the server.
TEST_F(LongPathTest, ALongPathOnAShareGetsThePrefixOfShares) {
    const std::string path = "\\\\zelmorf-server\\share\\" + Chain + "game.smd";
    RecordFile file;
    AssignPath(file, path.c_str());
    Handed.clear();
    EXPECT_NE(OpenExisting(file), 0);  // there is no such server
    ASSERT_FALSE(Handed.empty());
    EXPECT_EQ(Handed.front(), L"\\\\?\\UNC\\zelmorf-server\\share\\" + Wide(Chain) + L"game.smd");
}

// A conversion's result: the new file beside the destination and every
// other file the record files open for it go to the system prefixed, and
// the result takes the long name.
TEST_F(LongPathTest, ADestinationOfALongPathIsMadeThroughPrefixedPathsOnly) {
    const std::string path = Chain + "out.bin";
    RecordFile file;
    AssignPath(file, path.c_str());
    Handed.clear();
    ASSERT_TRUE(CreateEmpty(file));
    char record[RecordSize] = "Zelmorf";
    WriteRecords(file, record, 1);
    ASSERT_TRUE(ReplaceDestination(file));
    ASSERT_FALSE(Handed.empty());
    for (const std::wstring& name : Handed) EXPECT_EQ(name.rfind(L"\\\\?\\", 0), 0u) << name.c_str();
    HANDLE result = RealCreateFileW((L"\\\\?\\" + FullPath(Wide(path))).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(result, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    GetFileSizeEx(result, &size);
    CloseHandle(result);
    EXPECT_EQ(size.QuadPart, RecordSize);
}

}  // namespace
