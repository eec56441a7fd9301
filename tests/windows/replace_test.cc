// The new file of a destination on Windows, built for Windows and run under
// Wine: marked for deletion from its making until just before it takes its
// name, so that no other program may open it meanwhile and a process that
// ends without its clean-up leaves nothing; the move tried again while
// another program holds a file, and a new file that cannot take its name
// gone once its holder lets go, named while it is held. The move's calls
// go through this program's import table, whose entries the tests point
// at procedures that fail as a held file makes them fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/console.h"
#include "io/record_file.h"
#include "io/run_error.h"

extern "C" decltype(&MoveFileExW) __imp_MoveFileExW;
extern "C" decltype(&ReplaceFileW) __imp_ReplaceFileW;

namespace {

decltype(&MoveFileExW) RealMoveFileExW = nullptr;
decltype(&ReplaceFileW) RealReplaceFileW = nullptr;
int Refusals = 0;       // the moves still to refuse, as a held file refuses them
bool HoldOnRefusal = false;  // the first refused move opens the new file, as its holder
int Moves = 0;          // the moves tried
std::wstring HeldName;  // the new file, opened by the first refused move
HANDLE Held = INVALID_HANDLE_VALUE;

// A move refused with a sharing violation while Refusals last; with
// HoldOnRefusal the first refused one opens the file it was to move as
// another program would, one that shares everything.
bool Refused(const wchar_t* from) {
    Moves++;
    if (Refusals == 0) return false;
    Refusals--;
    if (HoldOnRefusal && Held == INVALID_HANDLE_VALUE) {
        HeldName = from;
        Held = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return true;
}

BOOL WINAPI RefusingMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    return Refused(from) ? FALSE : RealMoveFileExW(from, to, flags);
}

BOOL WINAPI RefusingReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                 LPVOID exclude, LPVOID reserved) {
    return Refused(replacement) ? FALSE
                                : RealReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

template <typename Procedure>
void PointEntry(Procedure& entry, Procedure procedure) {
    DWORD was;
    VirtualProtect(&entry, sizeof entry, PAGE_READWRITE, &was);
    entry = procedure;
    VirtualProtect(&entry, sizeof entry, was, &was);
}

// The names in the current folder but "." and "..".
std::vector<std::wstring> Names() {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(L"*", &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do
        if (std::wstring(entry.cFileName) != L"." && std::wstring(entry.cFileName) != L"..")
            names.push_back(entry.cFileName);
    while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

std::string Content(const wchar_t* name) {
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(none)";
    char bytes[RecordSize + 1];
    DWORD got = 0;
    ReadFile(file, bytes, sizeof bytes, &got, nullptr);
    CloseHandle(file);
    return std::string(bytes, got);
}

void MakeFile(const wchar_t* name, const char* text, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD put;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &put, nullptr);
    CloseHandle(file);
}

// A folder of the test's own, the current folder while it runs.
class NewFileTest : public testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        Folder = std::wstring(temp) + L"zelmorf-new-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(Folder.c_str(), nullptr));
        GetCurrentDirectoryW(MAX_PATH, Before);
        ASSERT_TRUE(SetCurrentDirectoryW(Folder.c_str()));
        RealMoveFileExW = __imp_MoveFileExW;
        RealReplaceFileW = __imp_ReplaceFileW;
        PointEntry(__imp_MoveFileExW, &RefusingMoveFileExW);
        PointEntry(__imp_ReplaceFileW, &RefusingReplaceFileW);
        Refusals = Moves = 0;
        HoldOnRefusal = false;
        Held = INVALID_HANDLE_VALUE;
        CatchRunErrors(true);
    }

    void TearDown() override {
        CatchRunErrors(false);
        if (Held != INVALID_HANDLE_VALUE) CloseHandle(Held);
        PointEntry(__imp_MoveFileExW, RealMoveFileExW);
        PointEntry(__imp_ReplaceFileW, RealReplaceFileW);
        for (const std::wstring& name : Names()) {
            SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(name.c_str());
        }
        SetCurrentDirectoryW(Before);
        RemoveDirectoryW(Folder.c_str());
    }

    // Writes one record of text into a new file for path.
    void Begin(RecordFile& file, const char* path, const char* text) {
        AssignPath(file, path);
        ASSERT_TRUE(CreateEmpty(file));
        char record[RecordSize] = {};
        strcpy(record, text);
        WriteRecords(file, record, 1);
    }

    std::wstring Folder;
    wchar_t Before[MAX_PATH] = L"";
};

// While it is written, the new file may not be opened by a program that
// would keep it from being renamed or removed (a scanner, a backup client
// that shares all but deletion), and a process that lets go of it without
// its clean-up (a kill, a closed console) leaves nothing: the system
// removes it with its last handle. (Windows refuses any opening of a file
// marked for deletion; Wine lets one that shares deletion open it.)
TEST_F(NewFileTest, NoOneMayHoldTheNewFileAndItGoesWithItsLastHandle) {
    RecordFile file;
    Begin(file, "out.bin", "new");
    std::vector<std::wstring> names = Names();
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(names[0].rfind(L".out.bin.", 0), 0u);
    HANDLE other = CreateFileW(names[0].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    CloseHandle(file.Handle);  // as the system closes it when the process is killed
    EXPECT_TRUE(Names().empty());
}

// A move refused for a moment (a program holding a file lets go) is tried
// again, and the result takes its name: to a new name and over an old file.
TEST_F(NewFileTest, AMoveRefusedForAMomentIsTriedAgain) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an old file" : "to a new name");
        if (existing) MakeFile(L"out.bin", "old");
        Refusals = 3;
        Moves = 0;
        RecordFile file;
        Begin(file, "out.bin", "new");
        EXPECT_TRUE(ReplaceDestination(file));
        EXPECT_EQ(Moves, 4);
        if (Held != INVALID_HANDLE_VALUE) CloseHandle(Held);
        Held = INVALID_HANDLE_VALUE;
        EXPECT_EQ(Content(L"out.bin").substr(0, 3), "new");
        EXPECT_EQ(Names(), std::vector<std::wstring>{L"out.bin"});
        DeleteFileW(L"out.bin");
    }
}

// A move refused for good: the run stops with the system's code, the old
// file as it was, and the new file goes; while another program holds it,
// the failure names it, and it goes once that program lets go.
TEST_F(NewFileTest, ANewFileThatCannotTakeItsNameGoesOnceItsHolderLetsGo) {
    MakeFile(L"out.bin", "old");
    Refusals = 1000;
    HoldOnRefusal = true;
    RecordFile file;
    Begin(file, "out.bin", "new");
    HoldFailureLines(true);
    try {
        ReplaceDestination(file);
        ADD_FAILURE() << "the move was refused, yet it went through";
    } catch (const RunFailure& failure) {
        EXPECT_EQ(failure.Code, 32);
        EXPECT_STREQ(failure.Message, "Runtime error 032 at 000B:0000");
    }
    std::string lines = TakeFailureLines();
    HoldFailureLines(false);
    // Both lines name the new file, which is left for now.
    std::string made = file.NewName;
    EXPECT_EQ(lines.find("Zelmorf: " + made + ": held by another program: removed once it lets go\n"), 0u)
        << lines;
    EXPECT_NE(lines.find("\nZelmorf: " + made + ": "), std::string::npos) << lines;
    EXPECT_GT(Moves, 1);
    ASSERT_NE(Held, INVALID_HANDLE_VALUE);
    // Held by the other program, the new file waits for it to let go.
    EXPECT_EQ(Names().size(), 2u);
    EXPECT_EQ(Content(L"out.bin"), "old");
    std::string held(HeldName.begin(), HeldName.end());
    std::string leaf = made.substr(made.rfind('\\') + 1);
    EXPECT_EQ(held.substr(held.size() - leaf.size()), leaf) << held << " is not " << made;
    CloseHandle(Held);
    Held = INVALID_HANDLE_VALUE;
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"out.bin"});
    EXPECT_EQ(Content(L"out.bin"), "old");
}

// The close of the console's window, a logoff and a shutdown remove the new
// file, through the console handler's answer and the hidden window's:
// Wine sends neither those events nor those messages, so the test calls
// the two answers as the system would. The new file's delete disposition
// is cleared first, as it is just before the rename, so that only the
// answer can remove it. Ctrl-C, the question before a logoff and a logoff
// called off leave it.
TEST_F(NewFileTest, ClosingTheWindowLoggingOffOrShuttingDownRemovesTheNewFile) {
    struct Case {
        const char* What;
        bool (*Answer)();
        bool Removes;
    };
    const Case cases[] = {
        {"close", [] { return OnConsoleEvent(CTRL_CLOSE_EVENT); }, true},
        {"logoff", [] { return OnConsoleEvent(CTRL_LOGOFF_EVENT); }, true},
        {"shutdown", [] { return OnConsoleEvent(CTRL_SHUTDOWN_EVENT); }, true},
        {"Ctrl-C", [] { return !OnConsoleEvent(CTRL_C_EVENT); }, false},
        {"Ctrl-Break", [] { return !OnConsoleEvent(CTRL_BREAK_EVENT); }, false},
        {"the question", [] { return OnLogoffMessage(WM_QUERYENDSESSION, 0) == TRUE; }, false},
        {"an end called off", [] { return OnLogoffMessage(WM_ENDSESSION, FALSE) == 0; }, false},
        {"the message of a logoff", [] { return OnLogoffMessage(WM_ENDSESSION, TRUE) == 0; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        RecordFile file;
        Begin(file, "out.bin", "new");
        FILE_DISPOSITION_INFO kept{FALSE};
        ASSERT_TRUE(SetFileInformationByHandle(file.Handle, FileDispositionInfo, &kept, sizeof kept));
        EXPECT_TRUE(c.Answer());
        HANDLE handle = file.Handle;
        CloseHandle(handle);  // as the system closes it when the process ends
        EXPECT_EQ(Names().empty(), c.Removes);
        file.Handle = NoHandle;
        AbandonFile(file);
        for (const std::wstring& name : Names()) DeleteFileW(name.c_str());
    }
}

// A hidden, a system and a read-only destination keep their attributes.
TEST_F(NewFileTest, AReplacedFileKeepsItsAttributes) {
    for (DWORD attributes : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
                             DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY}}) {
        SCOPED_TRACE(attributes);
        MakeFile(L"out.bin", "old", attributes);
        RecordFile file;
        Begin(file, "out.bin", "new");
        EXPECT_TRUE(ReplaceDestination(file));
        DWORD now = GetFileAttributesW(L"out.bin");
        EXPECT_EQ(now & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY), attributes);
        EXPECT_EQ(Content(L"out.bin").substr(0, 3), "new");
        SetFileAttributesW(L"out.bin", FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(L"out.bin");
        EXPECT_TRUE(Names().empty());
    }
}

}  // namespace
