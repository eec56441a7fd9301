// The system calls a conversion makes, as strace sees them: on its two files
// a few transfers per batch of blocks, each of the whole batch (or of what is
// left of the image), a repositioning only where the file does not already
// stand at the record wanted; on standard output one write per redraw of the
// block counter for a whole batch. A result's bytes are flushed before it
// takes its name, and its folder right after. Where strace is not installed
// or may not trace, skipped, and in CI failed.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "convert_kit.h"
#include "games.h"
#include "image/units.h"
#include "tools.h"

namespace {

using modes::Mode;

// What was done to one file, in order: the sizes read and written, the
// byte positions sought, the offsets that positioned transfers named, and
// how it was ended: "fdatasync" of its new file, "rename" of that file to
// its name (or "link" and "unlink" of the new file's name), "fsync folder"
// of the folder after that.
struct FileCalls {
    std::vector<long> Reads, Writes, Seeks, At;
    std::vector<std::string> Ending = {};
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
    list("at", calls.At);
    *out << "ending {";
    for (const std::string& call : calls.Ending) *out << " " << call;
    *out << " }";
}

struct Trace {
    std::map<std::string, FileCalls> Files;  // by the path the program opened
    int CounterWrites = 0;                   // writes to standard output that move the cursor back
    std::vector<std::string> Faults;         // calls that did not do all they were asked
};

// The bytes a call was asked to move: its count, or the sum of its vector's
// lengths.
long Asked(const std::string& call, const std::string& arguments) {
    static const std::regex length(R"re(iov_len=(\d+))re");
    static const std::regex count(R"re(, (\d+)\)$)re");
    std::smatch match;
    if (call.find('v') == std::string::npos) {
        std::regex_search(arguments, match, count);
        return std::stol(match[1]);
    }
    long total = 0;
    for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), length);
         it != std::sregex_iterator(); ++it)
        total += std::stol((*it)[1]);
    return total;
}

// Reads a log of strace -s 64: "read(3, "..."..., 16384) = 16384",
// "preadv(3, [{iov_base="..."..., iov_len=8192}, ...], 16, 0) = 131072",
// "lseek(3, 8192, SEEK_SET) = 8192", "openat(AT_FDCWD, "out", ...) = 4", and
// "openat(5, ".out.Ab3xYz", ...) = 6" for the new file that becomes "out",
// "fdatasync(6) = 0", "renameat2(5, ".out.Ab3xYz", 5, "out", RENAME_NOREPLACE)
// = 0" and "fsync(5) = 0" of the folder open as 5.
Trace ReadTrace(const std::string& path, const std::vector<std::string>& names) {
    static const std::regex open(R"re(^openat\((?:AT_FDCWD|\d+), "([^"]*)", .*\) += (-?\d+))re");
    static const std::regex transfer(
        R"re(^(read|write|readv|writev|preadv|pwritev|pread64|pwrite64)\((\d+), (.*\)) += (-?\d+))re");
    static const std::regex offset(R"re(, (\d+)\)$)re");
    static const std::regex seek(R"re(^lseek\((\d+), (-?\d+), SEEK_SET\) += (-?\d+))re");
    static const std::regex flush(R"re(^(fdatasync|fsync)\((\d+)\) += 0)re");
    static const std::regex naming(
        R"re(^(renameat2?|linkat)\(\d+, "([^"]*)", \d+, "([^"]*)".*\) += 0)re");
    static const std::regex removal(R"re(^unlinkat\(\d+, "([^"]*)", 0\) += 0)re");
    Trace trace;
    std::map<int, std::string> open_files;
    std::set<int> folders;
    std::string named;  // the file that took its name last
    // The file whose new file has the name given, if any.
    auto newFileOf = [&](const std::string& name) -> FileCalls* {
        for (const std::string& file : names)
            if (name.rfind("." + file + ".", 0) == 0) return &trace.Files[file];
        return nullptr;
    };
    std::ifstream log(path);
    std::smatch match;
    for (std::string line; std::getline(log, line);) {
        if (std::regex_search(line, match, open)) {
            int fd = std::stoi(match[2]);
            open_files.erase(fd);
            folders.erase(fd);
            if (line.find("O_DIRECTORY") != std::string::npos) folders.insert(fd);
            std::string opened = match[1];
            for (const std::string& name : names)
                if (opened == name || opened.rfind("." + name + ".", 0) == 0) open_files[fd] = name;
        } else if (std::regex_search(line, match, transfer)) {
            std::string call = match[1], arguments = match[3];
            int fd = std::stoi(match[2]);
            if (fd == 1 && call == "write" && arguments.find("\\10") != std::string::npos)
                trace.CounterWrites++;
            auto file = open_files.find(fd);
            if (file == open_files.end()) continue;
            FileCalls& calls = trace.Files[file->second];
            long size = Asked(call, arguments);
            bool reads = call.find("read") != std::string::npos;
            (reads ? calls.Reads : calls.Writes).push_back(size);
            if (call[0] == 'p') {
                std::smatch at;
                std::regex_search(arguments, at, offset);
                calls.At.push_back(std::stol(at[1]));
            }
            if (std::stol(match[4]) != size) trace.Faults.push_back(line);
        } else if (std::regex_search(line, match, flush)) {
            int fd = std::stoi(match[2]);
            auto file = open_files.find(fd);
            if (match[1] == "fdatasync" && file != open_files.end())
                trace.Files[file->second].Ending.push_back("fdatasync");
            else if (match[1] == "fsync" && folders.count(fd) && !named.empty())
                trace.Files[named].Ending.push_back("fsync folder");
            else
                trace.Faults.push_back("a flush of neither a result nor its folder: " + line);
        } else if (std::regex_search(line, match, naming)) {
            FileCalls* file = newFileOf(match[2]);
            if (file == nullptr) continue;
            file->Ending.push_back(match[1] == "linkat" ? "link" : "rename");
            named = match[3];
        } else if (std::regex_search(line, match, removal)) {
            if (FileCalls* file = newFileOf(match[1])) file->Ending.push_back("unlink");
        } else if (std::regex_search(line, match, seek)) {
            auto file = open_files.find(std::stoi(match[1]));
            if (file == open_files.end()) continue;
            trace.Files[file->second].Seeks.push_back(std::stol(match[2]));
            if (match[2] != match[3]) trace.Faults.push_back(line);
        }
    }
    return trace;
}

// The calls a mode makes on its source and on its result.
struct CallsCase {
    std::string Word;
    FileCalls Source, Dest;
};

// Every mode of the tests' list is run; each has its calls written down in
// CallsOfEachMode below.
class SystemCalls : public testing::TestWithParam<Mode> {};

const CallsCase* CallsOf(const std::string& word);

// Two whole batches and a last one of half a batch.
constexpr long Batch = BatchBlocks, Last = BatchBlocks / 2, Blocks = 2 * Batch + Last;

// Every source is first probed with one record and set back to record 0
// (from record 0, or from record 1 for SMD); an SMD result is read again at
// record 1 by the size check. An SMD result goes out a record late: the
// header with the first batch, and each batch's last record with the next,
// the last one alone.
TEST_P(SystemCalls, AreAFewPerBatch) {
    const Mode& mode = GetParam();
    const CallsCase* calls = CallsOf(mode.Word);
    ASSERT_NE(calls, nullptr) << "the calls of " << mode.Word << " are not written down";
    const CallsCase& test = *calls;
    REQUIRE_TOOL("strace", "strace");
    run::TempFolder folder;
    std::string from = modes::FileName(mode.From), to = "out" + modes::FileName(mode.To);
    fixture::WriteFile(folder / from, modes::InLayout(mode.From, fixture::Game(Blocks)));

    std::string log = folder / "trace";
    run::Result result = run::Program(
        {"strace", "-s", "64", "-o", log, "-e",
         "trace=openat,read,write,lseek,readv,writev,preadv,pwritev,pread64,pwrite64,fdatasync,fsync,"
         "renameat,renameat2,linkat,unlinkat",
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
    // The counter of each batch goes out in one write.
    EXPECT_EQ(trace.CounterWrites, 3);
}

constexpr long Record = 512, Half = 8192, Block = 16384;
constexpr long Lane = Blocks * Half;  // where an MGD2 image's even lane starts

const std::vector<CallsCase>& CallsOfEachMode() {
    // Every result is flushed, takes its new name, and its folder is flushed.
    const std::vector<std::string> Named = {"fdatasync", "rename", "fsync folder"};
    static const std::vector<CallsCase> cases = {
        // Each lane's share of a batch in one positioned read, straight to
        // the halves of the SMD blocks.
        CallsCase{"MS",
                  {{Record, Batch * Half, Batch * Half, Batch * Half, Batch * Half, Last * Half, Last * Half},
                   {},
                   {0},
                   {0, Lane, Batch * Half, Lane + Batch * Half, 2 * Batch * Half, Lane + 2 * Batch * Half}},
                  {{Record}, {Batch * Block, Batch * Block, Last * Block, Record}, {Record}, {}, Named}},
        CallsCase{"MB",
                  {{Record, Batch * Half, Batch * Half, Batch * Half, Batch * Half, Last * Half, Last * Half},
                   {},
                   {0},
                   {0, Lane, Batch * Half, Lane + Batch * Half, 2 * Batch * Half, Lane + 2 * Batch * Half}},
                  {{}, {Batch * Block, Batch * Block, Last * Block}, {}, {}, Named}},
        // Read through once from record 1, a batch at a time; the odd halves
        // of a batch written together to the odd lane, the even halves to
        // the even lane.
        CallsCase{"SM",
                  {{Record, Batch * Block, Batch * Block, Last * Block}, {}, {Record, 0, Record}, {}},
                  {{}, {Batch * Half, Batch * Half, Batch * Half, Batch * Half, Last * Half, Last * Half},
                   {Lane, Batch * Half, Lane + Batch * Half, 2 * Batch * Half, Lane + 2 * Batch * Half}, {}, Named}},
        // The header is read and dropped right where the probe left the file.
        CallsCase{"SB",
                  {{Record, Record, Batch * Block, Batch * Block, Last * Block}, {}, {Record, 0}, {}},
                  {{}, {Batch * Block, Batch * Block, Last * Block}, {}, {}, Named}},
        CallsCase{"BS",
                  {{Record, Batch * Block, Batch * Block, Last * Block}, {}, {0}, {}},
                  {{Record}, {Batch * Block, Batch * Block, Last * Block, Record}, {Record}, {}, Named}},
        // Read through once; each batch split and its two lanes written to
        // their places.
        CallsCase{"BM",
                  {{Record, Batch * Block, Batch * Block, Last * Block}, {}, {0}, {}},
                  {{}, {Batch * Half, Batch * Half, Batch * Half, Batch * Half, Last * Half, Last * Half},
                   {Lane, Batch * Half, Lane + Batch * Half, 2 * Batch * Half, Lane + 2 * Batch * Half}, {}, Named}}};
    return cases;
}

const CallsCase* CallsOf(const std::string& word) {
    for (const CallsCase& test : CallsOfEachMode())
        if (test.Word == word) return &test;
    return nullptr;
}

INSTANTIATE_TEST_SUITE_P(EachMode, SystemCalls, testing::ValuesIn(modes::All()),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.Word; });

// The report's trim and a run over a collection end their results as a
// conversion does: each result's bytes are flushed before it takes its
// name, and the folder after, so a power cut never finds a name holding a
// result that is not whole.
struct EndingCase {
    const char* What;
    std::vector<std::string> Args;
    std::string Input;
    std::vector<std::string> Results;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.What; }

class FlushedResults : public testing::TestWithParam<EndingCase> {};

TEST_P(FlushedResults, AreFlushedBeforeTheyTakeTheirNamesAndTheirFolderAfter) {
    const EndingCase& c = GetParam();
    REQUIRE_TOOL("strace", "strace");
    run::TempFolder folder;
    const fixture::Bytes smd = fixture::ToSmd(fixture::PaddedGame());
    for (const char* name : {"game.smd", "other.smd"}) fixture::WriteFile(folder / name, smd);
    std::string log = folder / "trace";
    std::vector<std::string> argv{"strace", "-s", "64", "-o", log, "-e",
                                  "trace=openat,fdatasync,fsync,renameat,renameat2,linkat,unlinkat",
                                  run::ZelmorfPath()};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    run::Result result = run::Program(argv, c.Input, folder.Path());
    std::ifstream written(log);
    std::string all((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    if (all.find("+++ exited with 0 +++") == std::string::npos)
        SKIP_OR_FAIL_IN_CI("strace may not trace here (status " + std::to_string(result.Status) + ")");

    Trace trace = ReadTrace(log, c.Results);
    for (const std::string& name : c.Results) {
        SCOPED_TRACE(name);
        EXPECT_EQ(trace.Files[name].Ending, (std::vector<std::string>{"fdatasync", "rename", "fsync folder"}));
    }
    EXPECT_TRUE(trace.Faults.empty()) << trace.Faults.front();
}

INSTANTIATE_TEST_SUITE_P(
    EachKindOfRun, FlushedResults,
    testing::Values(EndingCase{"the report's trim", {"game.smd"}, "yes\n", {"game.smd"}},
                    EndingCase{"a conversion with its trim", {"SB", "game.smd", "out.bin"}, "yes\n", {"out.bin"}},
                    EndingCase{"a collection", {"--to", "bin", "--jobs", "1", "game.smd", "other.smd"}, "", {"game.bin", "other.bin"}}),
    [](const testing::TestParamInfo<EndingCase>& info) {
        std::string name;
        for (const char* c = info.param.What; *c != '\0'; c++)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

}  // namespace

namespace {

// The times each name was opened in a log of strace -e trace=openat.
std::map<std::string, int> OpensOf(const std::string& log) {
    static const std::regex open(R"re(^openat\((?:AT_FDCWD|\d+), "([^"]*)", .*\) += \d+)re");
    std::map<std::string, int> opens;
    std::ifstream lines(log);
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, match, open)) opens[match[1]]++;
    return opens;
}

// A run over a collection opens each image once: what its probe found (the
// open file, its layout, its length) is what its conversion goes on with,
// whether the image is converted, trimmed to its game image or already in
// the layout.
TEST(CollectionCalls, OpenEachImageOnce) {
    REQUIRE_TOOL("strace", "strace");
    const std::vector<std::string> images{"one.smd", "two.mgd", "three.bin"};
    struct Case {
        std::vector<std::string> Options;
        const char* Shown;  // what the run's totals show
    };
    for (const Case& c : {Case{{"bin"}, "2 converted, 0 trimmed, 1 already BIN"},
                          Case{{"smd", "--trim"}, "1 converted, 1 trimmed, 1 already SMD"}}) {
        SCOPED_TRACE(c.Shown);
        run::TempFolder folder;
        fixture::WriteFile(folder / "one.smd", fixture::ToSmd(fixture::Game(3)));
        fixture::WriteFile(folder / "two.mgd", fixture::ToMgd2(fixture::PaddedGame()));
        fixture::WriteFile(folder / "three.bin", fixture::Game(3));
        std::string log = folder / "trace";
        std::vector<std::string> argv{"strace", "-o", log, "-e", "trace=openat", run::ZelmorfPath(), "--to"};
        argv.insert(argv.end(), c.Options.begin(), c.Options.end());
        argv.insert(argv.end(), images.begin(), images.end());
        run::Result result = run::Program(argv, {}, folder.Path());
        std::ifstream written(log);
        std::string all((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        if (all.find("+++ exited with") == std::string::npos)
            SKIP_OR_FAIL_IN_CI("strace may not trace here (status " + std::to_string(result.Status) + ")");
        EXPECT_EQ(result.Status, 0) << result.Output;
        EXPECT_NE(result.Output.find(c.Shown), std::string::npos) << result.Output;

        std::map<std::string, int> opens = OpensOf(log);
        for (const std::string& name : images) EXPECT_EQ(opens[name], 1) << name;
    }
}

}  // namespace
