// Failing and killed disks across a collection: --to bin and --check over a
// folder of an SMD, an MGD2 and a BIN image and a file that is no image. The
// fault injector fails the 1st, 2nd, ... call on the folder's files in turn
// (or that call and every one after it, a disk gone for good), or kills the
// run there, until a run goes through untouched. What each image gives alone,
// without faults, is the yardstick: after every run each line is that line
// or the image's failure ("failed ...", "could not be read: ..."), never a
// third thing; an image whose call failed is that failure; a failed image
// leaves no result and a killed one at most its own new file; a result that
// is there is whole; the sources stay as they were; the status is the
// highest the lines call for, and the totals count the lines. A transfer
// that moves fewer bytes than asked changes nothing at all.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "fixture.h"
#include "injection.h"
#include "run.h"

namespace {

using fixture::Bytes;
using Words = std::vector<std::string>;

// One file of the collection, and what it gives alone.
struct Entry {
    std::string Name;    // in the folder "games"
    Bytes Content;
    std::string Result;  // the name of its --to bin result; empty where it has none
    std::string Line;    // its line when it is given alone, without faults
    int Status = 0;      // the status of that run
    Bytes ResultBytes;   // its result from that run
};

// An image of blocks blocks whose first name is name.
Bytes Image(std::size_t blocks, const std::string& name) {
    fixture::Cartridge cartridge;
    cartridge.Name1 = name;
    cartridge.End = 0x0000FFFF;  // under 1 Mbit: nothing to trim
    return fixture::MakeImage(blocks * fixture::Block, cartridge);
}

// The walk visits them in this order, the order of their names.
std::vector<Entry> Collection() {
    return {
        {"a.smd", fixture::ToSmd(Image(3, "SMD GAME")), "a.bin", "", 0, {}},
        {"b.mgd", fixture::ToMgd2(Image(2, "MGD2 GAME")), "b.bin", "", 0, {}},
        {"c.bin", Image(2, "BIN GAME"), "", "", 0, {}},
        {"d.txt", Bytes(4096, 0), "", "", 0, {}},
    };
}

// A command form over the folder.
struct Form {
    std::string Name;
    Words Args;  // after the program's name, before the options of the jobs
    bool Converts;
    bool Json;
};

const Form Forms[] = {
    {"ToBin", {"--to", "bin"}, true, false},
    {"Check", {"--check"}, false, false},
    {"CheckJson", {"--check", "--json"}, false, true},
};

// How many images a run works on at once: the options that say so, and the
// most images that are in flight at one time.
struct Jobs {
    std::string Name;
    Words Args;
    int InFlight;
};

const Jobs JobCounts[] = {{"OneJob", {"--jobs", "1"}, 1}, {"ThreeJobs", {"--jobs", "3"}, 3}};

struct Fault {
    std::string Name;
    std::string Kinds;  // the kinds of call that are counted and failed
    int Errno;
    long Short;    // >= 0: a short transfer instead of an error
    bool Persist;  // every counted call after the faulty one fails too
};

const Fault Faults[] = {
    {"EioOnEveryCall", "", EIO, -1, false},
    {"EioOnEveryCallFromThereOn", "", EIO, -1, true},
    {"FullDiskOnEveryWrite", "write", ENOSPC, -1, false},
    {"FullDiskOnEveryWriteFromThereOn", "write", ENOSPC, -1, true},
    {"OneByteShortOnEveryReadAndWrite", "read,write", 0, 1, false},
};

void PrintTo(const Form& form, std::ostream* out) { *out << form.Name; }
void PrintTo(const Jobs& jobs, std::ostream* out) { *out << jobs.Name; }
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.Name; }

// The lines of a run's output, without their line ends, and without the
// banner that --to shows first.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text.starts_with(run::Banner) ? text.substr(run::Banner.size()) : text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The image a path of the folder belongs to: its source, its result, or the
// result's new file (".a.bin.XXXXXX"), all of one stem; -1 for none.
int ImageOf(const std::vector<Entry>& entries, const std::string& path) {
    std::string name = std::filesystem::path(path).filename();
    if (name.starts_with(".")) name.erase(0, 1);
    std::string stem = name.substr(0, name.find('.'));
    for (std::size_t i = 0; i < entries.size(); i++)
        if (entries[i].Name.substr(0, entries[i].Name.find('.')) == stem) return static_cast<int>(i);
    return -1;
}

// The image each call is for: that of its path, or of its target (a link
// of a file made without a name gives it its name); a call on a file made
// without a name, which goes by its folder's path, is for the image whose
// call came before it.
std::vector<int> ImagesOf(const std::vector<Entry>& entries, const std::vector<faults::Call>& calls) {
    std::vector<int> images;
    int last = -1;
    for (const faults::Call& call : calls) {
        int image = ImageOf(entries, call.Path);
        if (image < 0 && !call.Target.empty()) image = ImageOf(entries, call.Target);
        if (image < 0) image = last;
        images.push_back(image);
        last = image;
    }
    return images;
}

// A call whose failure loses nothing: a close of a file never written
// through, or the setting of a new file's permission bits.
bool Harmless(const faults::Call& failed, const std::vector<faults::Call>& calls) {
    if (failed.Kind == "chmod") return true;
    if (failed.Kind != "close") return false;
    return std::none_of(calls.begin(), calls.end(), [&](const faults::Call& call) {
        return call.Kind == "write" && call.Path == failed.Path && call.Result > 0;
    });
}

// How many of calls are of the kinds in a comma list (empty: every kind).
long OfKinds(const std::vector<faults::Call>& calls, const std::string& kinds) {
    return std::count_if(calls.begin(), calls.end(), [&](const faults::Call& call) {
        return kinds.empty() || ("," + kinds + ",").find("," + call.Kind + ",") != std::string::npos;
    });
}

// A new file of a result, as a conversion names it: ".a.bin.XXXXXX".
bool IsNewFileOf(const std::string& name, const std::string& result) {
    static const std::regex six("\\.[A-Za-z0-9]{6}$");
    return name.size() == result.size() + 8 && name.starts_with("." + result) &&
           std::regex_search(name.substr(result.size() + 1), six);
}

class Collections {
  public:
    Collections(const Form& form, const Jobs& jobs) : form_(form), jobs_(jobs), entries_(Collection()) {}

    const std::vector<Entry>& Entries() const { return entries_; }
    std::string Games() const { return root_ / "games"; }
    std::string PathOf(const Entry& entry) const { return "games/" + entry.Name; }

    // Runs the form over the folder, made afresh, with the injection; in
    // calls the calls that the injector logged.
    run::Result Run(faults::Injection injection, std::vector<faults::Call>& calls) {
        Fill();
        return RunOn({"games"}, injection, calls);
    }

    // Each file given alone, without faults: its line, status and result.
    void LearnAlone() {
        for (Entry& entry : entries_) {
            SCOPED_TRACE(entry.Name);
            Fill();
            std::vector<faults::Call> calls;
            run::Result alone = RunOn({PathOf(entry)}, {}, calls);
            std::vector<std::string> lines = LinesOf(alone.Output);
            ASSERT_FALSE(lines.empty());
            entry.Line = lines[0];
            entry.Status = alone.Status;
            EXPECT_EQ(alone.Output.starts_with(run::Banner), form_.Converts);
            if (form_.Converts && !entry.Result.empty())
                entry.ResultBytes = fixture::ReadFile(Games() + "/" + entry.Result);
        }
    }

    // The files of the folder now.
    std::vector<std::string> Names() const { return fixture::NamesIn(Games()); }

  private:
    void Fill() {
        std::filesystem::remove_all(Games());
        std::filesystem::create_directory(Games());
        for (const Entry& entry : entries_) fixture::WriteFile(Games() + "/" + entry.Name, entry.Content);
    }

    run::Result RunOn(const Words& paths, faults::Injection injection, std::vector<faults::Call>& calls) {
        std::string log = logs_ / "calls.log";
        std::filesystem::remove(log);
        injection.Folder = Games();
        injection.Log = log;
        Words argv{run::ZelmorfPath()};
        argv.insert(argv.end(), form_.Args.begin(), form_.Args.end());
        argv.insert(argv.end(), jobs_.Args.begin(), jobs_.Args.end());
        argv.insert(argv.end(), paths.begin(), paths.end());
        run::Result result = run::Program(argv, std::nullopt, root_.Path(), faults::Environment(injection));
        calls = faults::ReadLog(log);
        return result;
    }

    const Form& form_;
    const Jobs& jobs_;
    std::vector<Entry> entries_;
    run::TempFolder root_, logs_;
};

// What became of a file in a run with faults.
enum class Fate { Right, Failed, Wrong };

void PrintTo(Fate fate, std::ostream* out) {
    *out << (fate == Fate::Right ? "its own line" : fate == Fate::Failed ? "its failure" : "a wrong line");
}

// The line of a file is its line alone, or its failure: for --to the head
// the image's line has up to its failure ("--  PATH  " where it was not
// probed) followed by "failed"; for --check "could not be read: REASON" in
// the columns before the path, or an object of the path and the error.
Fate FateOf(const Form& form, const Entry& entry, const std::string& path, const std::string& line,
            std::string& reason) {
    if (line == entry.Line) return Fate::Right;
    if (form.Converts) {
        std::size_t outcome = entry.Line.rfind("  ") + 2;
        std::string head = entry.Line.substr(0, outcome);
        bool failed = line.starts_with(head + "failed") || line.starts_with("--  " + path + "  failed");
        return failed ? Fate::Failed : Fate::Wrong;
    }
    if (form.Json) {
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object() || object.size() != 2 || object.value("path", "") != path ||
            !object.contains("error") || !object["error"].is_string())
            return Fate::Wrong;
        reason = object["error"];
        return reason.empty() ? Fate::Wrong : Fate::Failed;
    }
    const std::string unread = "could not be read: ";
    if (!line.starts_with(unread) || !line.ends_with("  " + path) || line.size() != entry.Line.size())
        return Fate::Wrong;
    reason = line.substr(unread.size(), line.size() - path.size() - unread.size());
    reason.erase(reason.find_last_not_of(' ') + 1);
    return reason.empty() ? Fate::Wrong : Fate::Failed;
}

// The totals line of a --to run with these fates.
std::string ConversionTotals(const std::vector<Entry>& entries, const std::vector<Fate>& fates) {
    long converted = 0, already = 0, unknown = 0, failed = 0;
    for (std::size_t i = 0; i < entries.size(); i++) {
        const std::string& line = entries[i].Line;
        if (fates[i] == Fate::Failed) failed++;
        else if (line.ends_with("converted")) converted++;
        else if (line.ends_with("already BIN")) already++;
        else if (line.ends_with("not recognised")) unknown++;
    }
    return std::to_string(entries.size()) + " files: " + std::to_string(converted) + " converted, 0 trimmed, " +
           std::to_string(already) + " already BIN, " + std::to_string(unknown) + " not recognised, 0 skipped, " +
           std::to_string(failed) + " failed";
}

// Whether a --check totals line counts these fates: the files read count
// their bytes, a file that could not be read its bytes where it was opened
// and none where it was not.
bool CheckTotalsFit(const std::vector<Entry>& entries, const std::vector<Fate>& fates, const std::string& line) {
    long recognised = 0, unknown = 0, unread = 0;
    std::int64_t bytes = 0;
    std::vector<std::int64_t> unreadSizes;
    for (std::size_t i = 0; i < entries.size(); i++) {
        if (fates[i] == Fate::Failed) {
            unread++;
            unreadSizes.push_back(static_cast<std::int64_t>(entries[i].Content.size()));
            continue;
        }
        bytes += static_cast<std::int64_t>(entries[i].Content.size());
        (entries[i].Line.starts_with("not recognised") ? unknown : recognised)++;
    }
    for (std::size_t some = 0; some < (std::size_t{1} << unreadSizes.size()); some++) {
        std::int64_t total = bytes;
        for (std::size_t k = 0; k < unreadSizes.size(); k++)
            if (some & (std::size_t{1} << k)) total += unreadSizes[k];
        if (line == std::to_string(entries.size()) + " files: " + std::to_string(recognised) + " recognised, " +
                        std::to_string(unknown) + " not recognised, " + std::to_string(unread) +
                        " unreadable, " + std::to_string(total) + " bytes")
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------

using Row = std::tuple<Form, Fault, Jobs>;

class FailEachCallInACollection : public testing::TestWithParam<Row> {};

TEST_P(FailEachCallInACollection, EachImageIsItsOwnResultOrItsFailure) {
    const auto& [form, fault, jobs] = GetParam();
    Collections games(form, jobs);
    games.LearnAlone();
    if (testing::Test::HasFatalFailure()) return;
    const std::vector<Entry>& entries = games.Entries();

    // Without faults the folder gives the lines of its files alone.
    std::vector<faults::Call> untouchedCalls;
    run::Result untouched = games.Run({}, untouchedCalls);
    std::vector<std::string> lines = LinesOf(untouched.Output);
    // After the files' lines: a blank line and the totals (--to), the
    // totals (--check), nothing (--json).
    std::size_t shift = form.Converts ? 2 : form.Json ? 0 : 1;
    ASSERT_EQ(lines.size(), entries.size() + shift) << untouched.Output;
    int status = 0;
    for (std::size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(lines[i], entries[i].Line);
        status = std::max(status, entries[i].Status);
    }
    EXPECT_EQ(untouched.Status, status);
    EXPECT_EQ(untouched.Errors, "");
    const std::vector<std::string> names = games.Names();
    ASSERT_GT(untouchedCalls.size(), 10u);
    if (form.Converts) {
        ASSERT_TRUE(entries[0].ResultBytes == fixture::FromSmd(entries[0].Content));
        ASSERT_TRUE(entries[1].ResultBytes == fixture::FromMgd2(entries[1].Content));
    }

    for (long k = 1;; k++) {
        SCOPED_TRACE("call " + std::to_string(k));
        ASSERT_LT(k, 100 * static_cast<long>(untouchedCalls.size())) << "the sweep does not end";
        faults::Injection injection;
        injection.Kinds = fault.Kinds;
        injection.Call = k;
        injection.Errno = fault.Errno;
        injection.Short = fault.Short;
        injection.Persist = fault.Persist;
        std::vector<faults::Call> calls;
        run::Result result = games.Run(injection, calls);
        for (const Entry& entry : entries)
            EXPECT_TRUE(fixture::ReadFile(games.Games() + "/" + entry.Name) == entry.Content)
                << entry.Name << " was changed";

        auto failed = std::find_if(calls.begin(), calls.end(),
                                   [&](const faults::Call& call) { return call.Number == k; });
        if (failed == calls.end() || fault.Short >= 0) {
            // No call k (the run went through untouched), or a partial count,
            // which is carried on: the run is the untouched one.
            EXPECT_EQ(result.Status, untouched.Status);
            EXPECT_EQ(result.Output, untouched.Output);
            EXPECT_EQ(result.Errors, "");
            EXPECT_EQ(games.Names(), names);
            for (const Entry& entry : entries) {
                if (form.Converts && !entry.Result.empty()) {
                    EXPECT_TRUE(fixture::ReadFile(games.Games() + "/" + entry.Result) == entry.ResultBytes);
                }
            }
            if (failed == calls.end()) {
                EXPECT_EQ(k - 1, OfKinds(untouchedCalls, fault.Kinds)) << "calls went uncounted";
                break;
            }
            if (testing::Test::HasFailure()) return;
            continue;
        }
        SCOPED_TRACE("the failed call: " + failed->Kind + " " + failed->Path);

        // The images whose calls failed and lost something: their lines must
        // be failures.
        std::vector<bool> mustFail(entries.size(), false);
        std::vector<bool> removalFailed(entries.size(), false);  // a new file that could not be removed
        std::vector<int> images = ImagesOf(entries, calls);
        for (std::size_t c = 0; c < calls.size(); c++) {
            const faults::Call& call = calls[c];
            if (call.Number < k || (call.Number > k && !fault.Persist) || call.Result != -1) continue;
            int image = images[c];
            ASSERT_GE(image, 0) << call.Path;
            if (!Harmless(call, calls)) mustFail[static_cast<std::size_t>(image)] = true;
            if (call.Kind == "unlink") removalFailed[static_cast<std::size_t>(image)] = true;
        }

        std::vector<std::string> faulted = LinesOf(result.Output);
        ASSERT_EQ(faulted.size(), entries.size() + shift) << result.Output;
        std::vector<Fate> fates;
        int expected = 0;
        for (std::size_t i = 0; i < entries.size(); i++) {
            const Entry& entry = entries[i];
            SCOPED_TRACE(entry.Name);
            std::string path = games.PathOf(entry), reason;
            Fate fate = FateOf(form, entry, path, faulted[i], reason);
            fates.push_back(fate);
            EXPECT_NE(fate, Fate::Wrong) << faulted[i] << "\nalone: " << entry.Line;
            if (mustFail[i]) {
                EXPECT_EQ(fate, Fate::Failed) << "a failure went unnoticed: " << faulted[i];
            }
            expected = std::max(expected, fate == Fate::Failed ? 2 : entry.Status);
            // Each failure is named on standard error: the check's with the
            // line's reason, the conversion's with the source, the result or,
            // where the new file could not be made, the folder.
            if (fate == Fate::Failed) {
                std::string named = form.Converts ? "Zelmorf: games/" + entry.Name.substr(0, 2)
                                                  : "Zelmorf: " + path + ": " + reason + "\n";
                bool folderNamed = form.Converts && result.Errors.find("Zelmorf: games: ") != std::string::npos;
                EXPECT_TRUE(result.Errors.find(named) != std::string::npos || folderNamed) << result.Errors;
            }
            if (!form.Converts || entry.Result.empty()) continue;
            // A result is there, whole, where the line says it was converted.
            std::string at = games.Games() + "/" + entry.Result;
            if (fate == Fate::Right) {
                EXPECT_TRUE(fixture::ReadFile(at) == entry.ResultBytes) << "the result is not whole";
            } else {
                EXPECT_EQ(fixture::FileSize(at), -1) << "a failed image left its result";
            }
        }
        EXPECT_EQ(result.Status, expected) << result.Output;
        for (const std::string& line : LinesOf(result.Errors))
            EXPECT_TRUE(line.starts_with("Zelmorf: games/") || line.starts_with("Zelmorf: games: ")) << line;
        if (form.Converts) {
            EXPECT_EQ(faulted[entries.size()], "");
            EXPECT_EQ(faulted[entries.size() + 1], ConversionTotals(entries, fates));
        } else if (!form.Json) {
            EXPECT_TRUE(CheckTotalsFit(entries, fates, faulted[entries.size()])) << faulted[entries.size()];
        }
        // Nothing else is left beside the files: no new file of a result but
        // where the disk refused its removal too.
        for (const std::string& name : games.Names()) {
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            int image = ImageOf(entries, name);
            bool leftOver = image >= 0 && removalFailed[static_cast<std::size_t>(image)] &&
                            IsNewFileOf(name, entries[static_cast<std::size_t>(image)].Result);
            EXPECT_TRUE(leftOver) << name << " is left in the folder";
        }
        if (testing::Test::HasFailure()) return;  // one failing k tells enough
    }
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
    const auto& [form, fault, jobs] = info.param;
    return form.Name + "_" + fault.Name + "_" + jobs.Name;
}

INSTANTIATE_TEST_SUITE_P(EveryForm, FailEachCallInACollection,
                         testing::Combine(testing::ValuesIn(Forms), testing::ValuesIn(Faults),
                                          testing::ValuesIn(JobCounts)),
                         RowName);

// ---------------------------------------------------------------------------

using FormAndJobs = std::tuple<Form, Jobs>;

std::string FormName(const testing::TestParamInfo<FormAndJobs>& info) {
    return std::get<0>(info.param).Name + "_" + std::get<1>(info.param).Name;
}

// Every read and write moving only a few bytes at a time, as a slow pipe or
// a signal cuts them: the run is the one of whole transfers.
class ShortTransfersInACollection : public testing::TestWithParam<FormAndJobs> {};

TEST_P(ShortTransfersInACollection, GiveTheRunOfWholeTransfers) {
    const auto& [form, jobs] = GetParam();
    Collections games(form, jobs);
    std::vector<faults::Call> calls;
    run::Result untouched = games.Run({}, calls);
    const std::vector<std::string> names = games.Names();
    std::map<std::string, Bytes> results;
    for (const std::string& name : names) results[name] = fixture::ReadFile(games.Games() + "/" + name);
    ASSERT_LE(untouched.Status, 1) << untouched.Output;

    for (long most : {1L, 700L, 8191L}) {
        SCOPED_TRACE("at most " + std::to_string(most) + " bytes a call");
        faults::Injection injection;
        injection.ShortEvery = most;
        run::Result result = games.Run(injection, calls);
        EXPECT_EQ(result.Status, untouched.Status);
        EXPECT_EQ(result.Output, untouched.Output);
        EXPECT_EQ(result.Errors, "");
        EXPECT_EQ(games.Names(), names);
        for (const auto& [name, bytes] : results)
            EXPECT_TRUE(fixture::ReadFile(games.Games() + "/" + name) == bytes) << name;
        // The transfers were cut: a call moved fewer bytes than it asked.
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const faults::Call& call) {
            return (call.Kind == "read" || call.Kind == "write") && call.Result > 0 && call.Result < call.Count;
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, ShortTransfersInACollection,
                         testing::Combine(testing::ValuesIn(Forms), testing::ValuesIn(JobCounts)), FormName);

// ---------------------------------------------------------------------------

// Killed outright at each call in turn: what was written is what the
// untouched run wrote up to there; every result is whole or not there, and
// none is there of an image not begun; beside the files stand at most the
// new files of the images in flight.
class KilledInACollection : public testing::TestWithParam<FormAndJobs> {};

TEST_P(KilledInACollection, LeavesWholeResultsAndAtMostTheNewFilesInFlight) {
    const auto& [form, jobs] = GetParam();
    Collections games(form, jobs);
    games.LearnAlone();
    if (testing::Test::HasFatalFailure()) return;
    const std::vector<Entry>& entries = games.Entries();
    std::vector<faults::Call> untouchedCalls;
    run::Result untouched = games.Run({}, untouchedCalls);
    ASSERT_LE(untouched.Status, 1) << untouched.Output;
    const std::vector<std::string> names = games.Names();
    ASSERT_GT(untouchedCalls.size(), 10u);

    bool sawWhole = false;
    for (long k = 1;; k++) {
        SCOPED_TRACE("killed at call " + std::to_string(k));
        ASSERT_LT(k, 100 * static_cast<long>(untouchedCalls.size())) << "the sweep does not end";
        faults::Injection injection;
        injection.Call = k;
        injection.Kill = true;
        std::vector<faults::Call> calls;
        run::Result result = games.Run(injection, calls);
        bool killed = std::any_of(calls.begin(), calls.end(),
                                  [&](const faults::Call& call) { return call.Number == k; });
        if (!killed) {
            EXPECT_EQ(result.Status, untouched.Status);
            EXPECT_EQ(result.Output, untouched.Output);
            EXPECT_EQ(games.Names(), names);
            break;
        }
        EXPECT_EQ(result.Status, 128 + SIGKILL) << result.Output;
        EXPECT_TRUE(untouched.Output.starts_with(result.Output)) << result.Output;
        for (const Entry& entry : entries)
            EXPECT_TRUE(fixture::ReadFile(games.Games() + "/" + entry.Name) == entry.Content)
                << entry.Name << " was changed";

        std::vector<bool> begun(entries.size(), false);
        std::vector<int> images = ImagesOf(entries, calls);
        for (std::size_t c = 0; c < calls.size(); c++) {
            ASSERT_GE(images[c], 0) << calls[c].Path;
            begun[static_cast<std::size_t>(images[c])] = true;
        }
        int newFiles = 0;
        for (const std::string& name : games.Names()) {
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            int image = ImageOf(entries, name);
            ASSERT_GE(image, 0) << name << " is left in the folder";
            const Entry& entry = entries[static_cast<std::size_t>(image)];
            EXPECT_TRUE(IsNewFileOf(name, entry.Result)) << name << " is left in the folder";
            EXPECT_TRUE(begun[static_cast<std::size_t>(image)]) << name << " of an image not begun";
            newFiles++;
        }
        EXPECT_LE(newFiles, jobs.InFlight);
        for (std::size_t i = 0; i < entries.size(); i++) {
            const Entry& entry = entries[i];
            if (!form.Converts || entry.Result.empty()) continue;
            SCOPED_TRACE(entry.Name);
            std::string at = games.Games() + "/" + entry.Result;
            bool there = fixture::FileSize(at) >= 0;
            if (there) {
                EXPECT_TRUE(fixture::ReadFile(at) == entry.ResultBytes) << "a result is not whole";
                EXPECT_TRUE(begun[i]) << "a result of an image not begun";
            }
            // A line ended is an image finished.
            bool ended = result.Output.find(entry.Line + "\n") != std::string::npos;
            if (ended) {
                EXPECT_TRUE(there) << "an image shown converted has no result";
            }
            sawWhole |= there;
        }
        if (testing::Test::HasFailure()) return;  // one failing k tells enough
    }
    if (form.Converts) {
        EXPECT_TRUE(sawWhole) << "no kill came after a result was finished";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, KilledInACollection,
                         testing::Combine(testing::ValuesIn(Forms), testing::ValuesIn(JobCounts)), FormName);

// An image is opened once, by its probe, and the conversion goes on from
// there: an opening that fails (the disk fails) fails the image with the
// system's reason, never skips it as a file that does not exist, and the
// next opening is its result's, never the source's again.
TEST(ACollectionsSource, ThatCannotBeOpenedFailsWithTheReason) {
    run::TempFolder folder, logs;
    fixture::WriteFile(folder / "a.smd", fixture::ToSmd(Image(2, "SMD GAME")));
    faults::Injection injection;
    injection.Folder = folder.Path();
    injection.Kinds = "open";
    injection.Call = 1;
    run::Result result = run::Program({run::ZelmorfPath(), "--to", "bin", "a.smd"}, std::nullopt, folder.Path(),
                                      faults::Environment(injection));
    EXPECT_EQ(result.Status, 2);
    std::vector<std::string> lines = LinesOf(result.Output);
    ASSERT_EQ(lines.size(), 3u) << result.Output;
    EXPECT_TRUE(lines[0].starts_with("--  a.smd  failed: Input/output error")) << lines[0];
    EXPECT_EQ(lines[2], "1 file: 0 converted, 0 trimmed, 0 already BIN, 0 not recognised, 0 skipped, 1 failed");
    EXPECT_EQ(result.Errors, "Zelmorf: a.smd: Input/output error\n");
    EXPECT_EQ(fixture::NamesIn(folder.Path()), std::vector<std::string>{"a.smd"});

    faults::Injection logged;
    logged.Folder = folder.Path();
    logged.Kinds = "open";
    logged.Log = logs / "calls.log";
    ASSERT_EQ(run::Program({run::ZelmorfPath(), "--to", "bin", "a.smd"}, std::nullopt, folder.Path(),
                           faults::Environment(logged)).Status, 0);
    std::vector<faults::Call> opens;
    for (const faults::Call& call : faults::ReadLog(logged.Log))
        if (call.Kind == "open") opens.push_back(call);
    ASSERT_GE(opens.size(), 2u);
    EXPECT_TRUE(opens[0].Path.ends_with("/a.smd")) << opens[0].Path;
    for (std::size_t k = 1; k < opens.size(); k++) EXPECT_FALSE(opens[k].Path.ends_with("/a.smd")) << opens[k].Path;
}

}  // namespace
