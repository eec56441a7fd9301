// The system calls a conversion makes on its two files, as strace sees them:
// one read or write per transfer, of the whole transfer, and a repositioning
// only where the file does not already stand at the record wanted. Where
// strace is not installed or may not trace, skipped, and in CI failed.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "convert_kit.h"
#include "tools.h"

namespace {

using convert::Mode;
using convert::ModeNamed;

// What was done to one file, in order: the sizes read and written, the
// byte positions sought.
struct FileCalls {
    std::vector<long> Reads, Writes, Seeks;
    bool operator==(const FileCalls&) const = default;
};

void PrintTo(const FileCalls& calls, std::ostream* out) {
    auto list = [out](const char* name, const std::vector<long>& values) {
        *out << name << " {";
        for (long value : values) *out << " " << value;
        *out << " } ";
    };
    list("reads", calls.Reads);
    list("writes", calls.Writes);
    list("seeks", calls.Seeks);
}

struct Trace {
    std::map<std::string, FileCalls> Files;  // by the path the program opened
    std::vector<std::string> Faults;         // calls that did not do all they were asked
};

// Reads a log of strace -s 0: "read(3, ""..., 16384) = 16384",
// "lseek(3, 8192, SEEK_SET) = 8192", "openat(AT_FDCWD, "out", ...) = 4".
Trace ReadTrace(const std::string& path, const std::vector<std::string>& names) {
    static const std::regex open(R"re(^openat\(AT_FDCWD, "([^"]*)", .*\) += (-?\d+))re");
    static const std::regex transfer(R"re(^(read|write|pread64|pwrite64)\((\d+), ""[^,]*, (\d+).*\) += (-?\d+))re");
    static const std::regex seek(R"re(^lseek\((\d+), (-?\d+), SEEK_SET\) += (-?\d+))re");
    Trace trace;
    std::map<int, std::string> open_files;
    std::ifstream log(path);
    std::smatch match;
    for (std::string line; std::getline(log, line);) {
        if (std::regex_search(line, match, open)) {
            int fd = std::stoi(match[2]);
            open_files.erase(fd);
            for (const std::string& name : names)
                if (match[1] == name) open_files[fd] = name;
        } else if (std::regex_search(line, match, transfer)) {
            auto file = open_files.find(std::stoi(match[2]));
            if (file == open_files.end()) continue;
            FileCalls& calls = trace.Files[file->second];
            std::string call = match[1];
            long size = std::stol(match[3]);
            if (call == "read") calls.Reads.push_back(size);
            else if (call == "write") calls.Writes.push_back(size);
            else trace.Faults.push_back(line);
            if (std::stol(match[4]) != size) trace.Faults.push_back(line);
        } else if (std::regex_search(line, match, seek)) {
            auto file = open_files.find(std::stoi(match[1]));
            if (file == open_files.end()) continue;
            trace.Files[file->second].Seeks.push_back(std::stol(match[2]));
            if (match[2] != match[3]) trace.Faults.push_back(line);
        }
    }
    return trace;
}

struct CallsCase {
    std::string Word;
    FileCalls Source, Dest;
};

void PrintTo(const CallsCase& test, std::ostream* out) { *out << test.Word; }

class SystemCalls : public testing::TestWithParam<CallsCase> {};

// Two blocks. Every source is first probed with one record and set back to
// record 0 (from record 0, or from record 1 for SMD); an SMD result is read
// again at record 1 by the size check.
TEST_P(SystemCalls, AreOnePerTransfer) {
    const CallsCase& test = GetParam();
    REQUIRE_TOOL("strace", "strace");
    const Mode& mode = ModeNamed(test.Word);
    run::TempFolder folder;
    std::string from = convert::FileName(mode.From), to = "out" + convert::FileName(mode.To);
    fixture::WriteFile(folder / from, convert::InLayout(mode.From, convert::Game(2)));

    std::string log = folder / "trace";
    run::Result result =
        run::Program({"strace", "-s", "0", "-o", log, "-e", "trace=openat,read,write,lseek,pread64,pwrite64",
                      run::ZelmorfPath(), mode.Word, from, to},
                     {}, folder.Path());
    std::ifstream written(log);
    std::string all((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    if (all.find("+++ exited with 0 +++") == std::string::npos)
        SKIP_OR_FAIL_IN_CI("strace may not trace here (status " + std::to_string(result.Status) + ")");
    EXPECT_EQ(result.Status, 0);

    Trace trace = ReadTrace(log, {from, to});
    EXPECT_EQ(trace.Files[from], test.Source);
    EXPECT_EQ(trace.Files[to], test.Dest);
    EXPECT_TRUE(trace.Faults.empty()) << trace.Faults.front();
}

constexpr long Record = 512, Half = 8192, Block = 16384;

INSTANTIATE_TEST_SUITE_P(
    EachMode, SystemCalls,
    testing::Values(
        // MGD2 block i is piece i - 1 of each lane: records 0 and 32 for
        // block 1, 16 and 48 for block 2. The first piece is where the
        // probe left the file.
        CallsCase{"MS",
                  {{Record, Half, Half, Half, Half}, {}, {0, 2 * Half, Half, 3 * Half}},
                  {{Record}, {Record, Half, Half, Half, Half}, {Record}}},
        CallsCase{"MB",
                  {{Record, Half, Half, Half, Half}, {}, {0, 2 * Half, Half, 3 * Half}},
                  {{}, {Block, Block}, {}}},
        // The odd halves of both blocks, then the even halves; the header
        // is never read.
        CallsCase{"SM",
                  {{Record, Half, Half, Half, Half},
                   {},
                   {Record, 0, Record, Record + Block, Record + Half, Record + Block + Half}},
                  {{}, {Half, Half, Half, Half}, {}}},
        // The header is read and dropped right where the probe left the file.
        CallsCase{"SB", {{Record, Record, Block, Block}, {}, {Record, 0}}, {{}, {Block, Block}, {}}},
        CallsCase{"BS", {{Record, Block, Block}, {}, {0}}, {{Record}, {Record, Block, Block}, {Record}}},
        // Read through twice, once for each lane.
        CallsCase{"BM", {{Record, Block, Block, Block, Block}, {}, {0, 0}}, {{}, {Half, Half, Half, Half}, {}}}),
    [](const testing::TestParamInfo<CallsCase>& info) { return info.param.Word; });

}  // namespace
