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
// that moves fewer bytes than asked changes nothing at all. The same sweeps,
// one procedure for each kind, run over a folder of archives beside a loose
// image, where each entry is an image of its own (see Archives below).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

#include "archive_kit.h"
#include "fixture.h"
#include "injection.h"
#include "run.h"

namespace {

using fixture::Bytes;
using Words = std::vector<std::string>;

// An image of blocks blocks whose first name is name.
Bytes Image(std::size_t blocks, const std::string& name) {
    fixture::Cartridge cartridge;
    cartridge.Name1 = name;
    cartridge.End = 0x0000FFFF;  // under 1 Mbit: nothing to trim
    return fixture::MakeImage(blocks * fixture::Block, cartridge);
}

std::string TextOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One image of a collection: a loose file's or an archive's entry, and what
// it gives alone.
struct Piece {
    std::string Member;  // its name in its archive; empty for a loose file
    Bytes Content;       // its bytes (an entry's inflated)
    std::string Result;  // the name of its --to bin result; empty where it has none
    Bytes Made;          // what that result must hold; empty: not known beforehand
    std::uint64_t From = 0, To = 0;  // a ZIP entry's packed bytes in its archive; 0, 0: none
    std::string Line;    // its line when its file is given alone, without faults
    int Status = 0;      // the status of that run
    Bytes ResultBytes;   // its result from that run
};

// One file of a collection, and its images in the order of their lines.
struct Packed {
    std::string Name;  // in the folder "games"
    Bytes Content;
    bool Archive = false;
    std::vector<Piece> Images;
};

// A collection to sweep: its files, in the order the walk visits them (the
// order of their names), and what a run over it may show.
struct Collection {
    std::vector<Packed> Files;
    int MostStatus;      // the highest status of a run over it without faults
    bool NewFileNamed;   // a conversion's failure may be named by the new file of a result
    int NewFilesAJob;    // with several jobs, how many new files a job may leave when killed
    std::string Totals;  // how the totals line of --to ends without faults; empty: no more than counted
    bool (*Cut)(const faults::Call&);  // whether a call shows that a short transfer reached the collection
};

// An image as its collection knows it before any run.
Piece PieceOf(const std::string& member, const Bytes& content, const std::string& result, const Bytes& made,
              std::uint64_t from = 0, std::uint64_t to = 0) {
    return {member, content, result, made, from, to, "", 0, {}};
}

// A file that is not in an archive: one image, or no image at all.
Packed Loose(const std::string& name, const Bytes& content, const std::string& result, const Bytes& made) {
    return {name, content, false, {PieceOf("", content, result, made)}};
}

// A read or a write that moved fewer bytes than it asked.
bool TransferCut(const faults::Call& call) {
    return (call.Kind == "read" || call.Kind == "write") && call.Result > 0 && call.Result < call.Count;
}

// A read of a ZIP archive that moved fewer bytes than it asked.
bool ZipReadCut(const faults::Call& call) {
    return call.Kind == "read" && call.Path.ends_with(".zip") && call.Result > 0 && call.Result < call.Count;
}

// Loose files: an SMD, an MGD2 and a BIN image and a file that is no image.
Collection LooseFiles() {
    Bytes smd = fixture::ToSmd(Image(3, "SMD GAME")), mgd2 = fixture::ToMgd2(Image(2, "MGD2 GAME"));
    return {.Files = {Loose("a.smd", smd, "a.bin", fixture::FromSmd(smd)),
                      Loose("b.mgd", mgd2, "b.bin", fixture::FromMgd2(mgd2)),
                      Loose("c.bin", Image(2, "BIN GAME"), "", {}), Loose("d.txt", Bytes(4096, 0), "", {})},
            .MostStatus = 1,
            .NewFileNamed = false,
            .NewFilesAJob = 1,
            .Totals = "",
            .Cut = TransferCut};
}

// Archives beside a loose image: a ZIP archive of a deflated SMD and a stored
// MGD2, and a gzip file of a BIN. Each entry is an image of its own: its line
// is its line when its archive is given alone, or its failure. An archive may
// instead be one line of its own failure, where a call failed that is the
// whole archive's (its opening, its directory and the local headers it
// names, a read across entries), never where only the packed bytes of one
// entry could not be read: those fail that entry alone. An archive's calls
// belong to all its entries, a read within one entry's packed bytes to that
// entry alone. With several jobs, finished results wait to take their names
// together, a few images a job.
Collection Archives() {
    Bytes loose = fixture::ToSmd(Image(2, "LOOSE SMD GAME"));
    Bytes smd = fixture::ToSmd(Image(2, "ZIPPED SMD GAME"));
    Bytes mgd2 = fixture::ToMgd2(Image(2, "ZIPPED MGD2 GAME"));
    Bytes bin = Image(2, "GZIPPED BIN GAME");
    zipkit::Layout layout;
    std::string zip = zipkit::Build(
        {.Entries = {{.Name = "one.smd", .Data = TextOf(smd)}, {.Name = "two.mgd", .Data = TextOf(mgd2), .Method = 0}}},
        &layout);
    return {.Files = {Loose("a.smd", loose, "a.bin", fixture::FromSmd(loose)),
                      {"e.zip",
                       BytesOf(zip),
                       true,
                       {PieceOf("one.smd", smd, "one.bin", fixture::FromSmd(smd), layout.Data[0], layout.Local[1]),
                        PieceOf("two.mgd", mgd2, "two.bin", fixture::FromMgd2(mgd2), layout.Data[1],
                                layout.Directory)}},
                      {"f.bin.gz", BytesOf(zipkit::GzipMember(TextOf(bin))), true,
                       {PieceOf("f.bin", bin, "f.bin", bin)}}},
            .MostStatus = 0,
            .NewFileNamed = true,
            .NewFilesAJob = 4,
            .Totals = ", 3 of them in 2 archives",
            .Cut = ZipReadCut};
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

// A name's stem: its first part, without the dot of a new file.
std::string StemOf(const std::string& path) {
    std::string name = std::filesystem::path(path).filename();
    if (name.starts_with(".")) name.erase(0, 1);
    return name.substr(0, name.find('.'));
}

// The images of the folder, numbered in walk order, that a call is for: of
// a file's source, of a result or of its new file (".a.bin.XXXXXX"), all of
// one stem, its image; of an archive, all its entries, but for a read within
// one entry's packed bytes; none for a path of no image.
std::vector<int> OwnersOf(const std::vector<Packed>& files, const std::string& path, const faults::Call* read) {
    std::string stem = StemOf(path);
    int image = 0;
    for (const Packed& file : files) {
        std::vector<int> all;
        for (const Piece& piece : file.Images) {
            if (!piece.Result.empty() && StemOf(piece.Result) == stem) return {image};
            all.push_back(image++);
        }
        if (StemOf(file.Name) != stem) continue;
        if (read != nullptr && read->Kind == "read" && read->Offset >= 0) {
            auto from = static_cast<std::uint64_t>(read->Offset);
            auto to = from + static_cast<std::uint64_t>(read->Count);
            for (std::size_t k = 0; k < file.Images.size(); k++)
                if (file.Images[k].To > 0 && from >= file.Images[k].From && to <= file.Images[k].To)
                    return {all[k]};
        }
        return all;
    }
    return {};
}

// The images each call is for: those of its path, or of its target (a link
// of a file made without a name gives it its name); a call on a file made
// without a name, which goes by its folder's path, is for the images whose
// call came before it.
std::vector<std::vector<int>> OwnersOfCalls(const std::vector<Packed>& files, const std::vector<faults::Call>& calls) {
    std::vector<std::vector<int>> owners;
    std::vector<int> last;
    for (const faults::Call& call : calls) {
        std::vector<int> these = OwnersOf(files, call.Path, &call);
        if (these.empty() && !call.Target.empty()) these = OwnersOf(files, call.Target, nullptr);
        if (these.empty()) these = last;
        owners.push_back(these);
        last = these;
    }
    return owners;
}

// The file an image of the folder is in.
std::size_t FileOfImage(const std::vector<Packed>& files, int image) {
    for (std::size_t f = 0; f < files.size(); f++) {
        if (image < static_cast<int>(files[f].Images.size())) return f;
        image -= static_cast<int>(files[f].Images.size());
    }
    return files.size();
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

// Runs the form with the jobs over paths in the folder "games" below root,
// with the injection on that folder's files; in calls the calls that the
// injector logged (in a log below logs).
run::Result RunForm(const Form& form, const Jobs& jobs, const run::TempFolder& root, const run::TempFolder& logs,
                    const Words& paths, faults::Injection injection, std::vector<faults::Call>& calls) {
    std::string log = logs / "calls.log";
    std::filesystem::remove(log);
    injection.Folder = root / "games";
    injection.Log = log;
    Words argv{run::ZelmorfPath()};
    argv.insert(argv.end(), form.Args.begin(), form.Args.end());
    argv.insert(argv.end(), jobs.Args.begin(), jobs.Args.end());
    argv.insert(argv.end(), paths.begin(), paths.end());
    run::Result result = run::Program(argv, std::nullopt, root.Path(), faults::Environment(injection));
    calls = faults::ReadLog(log);
    return result;
}

// A collection's folder "games", made afresh for each run of a form over it.
class Folder {
  public:
    Folder(Collection collection, const Form& form, const Jobs& jobs)
        : collection_(std::move(collection)), form_(form), jobs_(jobs) {}

    const Collection& Facts() const { return collection_; }
    const std::vector<Packed>& Files() const { return collection_.Files; }
    std::string Games() const { return root_ / "games"; }
    std::string PathOf(const Packed& file) const { return "games/" + file.Name; }

    // The images of the folder in walk order.
    std::vector<const Piece*> Images() const {
        std::vector<const Piece*> images;
        for (const Packed& file : collection_.Files)
            for (const Piece& piece : file.Images) images.push_back(&piece);
        return images;
    }

    // Runs the form over the folder, made afresh, with the injection; in
    // calls the calls that the injector logged.
    run::Result Run(faults::Injection injection, std::vector<faults::Call>& calls) {
        Fill();
        return RunForm(form_, jobs_, root_, logs_, {"games"}, injection, calls);
    }

    // Each file given alone, without faults: its images' lines, its status
    // and its images' results.
    void LearnAlone() {
        for (Packed& file : collection_.Files) {
            SCOPED_TRACE(file.Name);
            Fill();
            std::vector<faults::Call> calls;
            run::Result alone = RunForm(form_, jobs_, root_, logs_, {PathOf(file)}, {}, calls);
            std::vector<std::string> lines = LinesOf(alone.Output);
            ASSERT_GE(lines.size(), file.Images.size()) << alone.Output;
            EXPECT_LE(alone.Status, 1) << alone.Output;
            EXPECT_EQ(alone.Output.starts_with(run::Banner), form_.Converts);
            for (std::size_t k = 0; k < file.Images.size(); k++) {
                Piece& piece = file.Images[k];
                piece.Line = lines[k];
                piece.Status = alone.Status;
                // The line is the image's own.
                if (form_.Json) {
                    nlohmann::json object = nlohmann::json::parse(piece.Line, nullptr, false);
                    EXPECT_EQ(object.value("path", ""), PathOf(file)) << piece.Line;
                    EXPECT_EQ(object.value("member", ""), piece.Member) << piece.Line;
                } else {
                    std::string shown = PathOf(file) + (piece.Member.empty() ? "" : "//" + piece.Member);
                    bool converted = form_.Converts && !piece.Result.empty();
                    EXPECT_TRUE(piece.Line.find("  " + shown + (converted ? " -> " : "")) != std::string::npos)
                        << piece.Line;
                }
                if (form_.Converts && !piece.Result.empty())
                    piece.ResultBytes = fixture::ReadFile(Games() + "/" + piece.Result);
            }
        }
    }

    // The files of the folder now.
    std::vector<std::string> Names() const { return fixture::NamesIn(Games()); }

  private:
    void Fill() {
        std::filesystem::remove_all(Games());
        std::filesystem::create_directory(Games());
        for (const Packed& file : collection_.Files) fixture::WriteFile(Games() + "/" + file.Name, file.Content);
    }

    Collection collection_;
    const Form& form_;
    const Jobs& jobs_;
    run::TempFolder root_, logs_;
};

// What became of an image in a run with faults.
enum class Fate { Right, Failed, Wrong };

void PrintTo(Fate fate, std::ostream* out) {
    *out << (fate == Fate::Right ? "its own line" : fate == Fate::Failed ? "its failure" : "a wrong line");
}

// The line of an image is its line alone, or its failure: for --to the head
// the image's line has up to its failure ("--  PATH  " where it was not
// probed) followed by "failed"; for --check "could not be read: REASON" in
// the columns before the path, or an object of the path and the error.
// An archive's entry is shown after the archive's path and two slashes,
// and its JSON object names the entry as its member; a loose file has no
// member.
Fate FateOfLine(const Form& form, const std::string& alone, const std::string& path, const std::string& member,
                const std::string& line, std::string& reason) {
    if (line == alone) return Fate::Right;
    std::string shown = member.empty() ? path : path + "//" + member;
    if (form.Converts) {
        std::size_t outcome = alone.rfind("  ") + 2;
        std::string head = alone.substr(0, outcome);
        bool failed = line.starts_with(head + "failed") || line.starts_with("--  " + shown + "  failed");
        return failed ? Fate::Failed : Fate::Wrong;
    }
    if (form.Json) {
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        std::size_t keys = member.empty() ? 2 : 3;
        if (!object.is_object() || object.size() != keys || object.value("path", "") != path ||
            (!member.empty() && object.value("member", "") != member) || !object.contains("error") ||
            !object["error"].is_string())
            return Fate::Wrong;
        reason = object["error"];
        return reason.empty() ? Fate::Wrong : Fate::Failed;
    }
    const std::string unread = "could not be read: ";
    if (!line.starts_with(unread) || !line.ends_with("  " + shown) || line.size() != alone.size())
        return Fate::Wrong;
    reason = line.substr(unread.size(), line.size() - shown.size() - unread.size());
    reason.erase(reason.find_last_not_of(' ') + 1);
    return reason.empty() ? Fate::Wrong : Fate::Failed;
}

// Whether line is the failure of the archive at path as one line: "--  PATH
// failed" for --to, "could not be read: REASON" before the path for
// --check, an object of the path and the error alone for --json. alone and
// shown are an entry's line alone and its path as the line shows it, whose
// columns the archive's line keeps.
bool IsArchiveFailure(const Form& form, const std::string& path, const std::string& alone, const std::string& shown,
                      const std::string& line, std::string& reason) {
    if (form.Converts) return line.starts_with("--  " + path + "  failed");
    if (form.Json) {
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object() || object.size() != 2 || object.value("path", "") != path ||
            !object.contains("error") || !object["error"].is_string())
            return false;
        reason = object["error"];
        return !reason.empty();
    }
    const std::string unread = "could not be read: ";
    if (!line.starts_with(unread) || !line.ends_with("  " + path) ||
        line.size() != alone.size() - shown.size() + path.size())
        return false;
    reason = line.substr(unread.size(), line.size() - path.size() - unread.size());
    reason.erase(reason.find_last_not_of(' ') + 1);
    return !reason.empty();
}

// What became of the files' lines in a run with faults.
struct Fates {
    std::vector<Fate> Images;         // of each image in walk order; Failed for those of an archive failed whole
    std::vector<bool> WholeFailed;    // of each file: its archive is one line of its failure
    std::vector<std::string> Reasons; // of each file: the reasons of its failed lines (the check's)
    std::size_t Lines = 0;            // the lines the files took
};

// Reads the files' lines off the first lines of a run's output.
Fates FatesOf(const Form& form, const std::vector<Packed>& files, const std::vector<std::string>& lines) {
    Fates fates;
    std::size_t at = 0;
    for (const Packed& file : files) {
        std::string path = "games/" + file.Name, reason;
        std::vector<std::string> reasons;
        const Piece& first = file.Images.front();
        std::string firstShown = path + "//" + first.Member;
        bool whole = file.Archive && at < lines.size() &&
                     IsArchiveFailure(form, path, first.Line, firstShown, lines[at], reason);
        fates.WholeFailed.push_back(whole);
        if (whole) {
            reasons.push_back(reason);
            fates.Images.insert(fates.Images.end(), file.Images.size(), Fate::Failed);
            at++;
        } else {
            for (const Piece& piece : file.Images) {
                reason.clear();
                Fate fate = at < lines.size() ? FateOfLine(form, piece.Line, path, piece.Member, lines[at], reason)
                                              : Fate::Wrong;
                if (fate == Fate::Failed) reasons.push_back(reason);
                fates.Images.push_back(fate);
                at++;
            }
        }
        fates.Reasons.push_back(reasons.empty() ? "" : reasons.front());
    }
    fates.Lines = at;
    return fates;
}

// The totals line of a --to run with these fates.
std::string ConversionTotals(const std::vector<Packed>& files, const Fates& fates) {
    long lines = 0, converted = 0, already = 0, unknown = 0, failed = 0, entries = 0, archives = 0;
    std::size_t image = 0;
    for (std::size_t f = 0; f < files.size(); f++) {
        const Packed& file = files[f];
        if (fates.WholeFailed[f]) {
            lines++;
            failed++;
            image += file.Images.size();
            continue;
        }
        if (file.Archive) {
            archives++;
            entries += static_cast<long>(file.Images.size());
        }
        for (const Piece& piece : file.Images) {
            lines++;
            if (fates.Images[image++] == Fate::Failed) failed++;
            else if (piece.Line.ends_with("converted")) converted++;
            else if (piece.Line.ends_with("already BIN")) already++;
            else if (piece.Line.ends_with("not recognised")) unknown++;
        }
    }
    std::string noun = archives > 0 ? " images: " : " files: ";
    std::string line = std::to_string(lines) + noun + std::to_string(converted) + " converted, 0 trimmed, " +
                       std::to_string(already) + " already BIN, " + std::to_string(unknown) +
                       " not recognised, 0 skipped, " + std::to_string(failed) + " failed";
    if (archives > 0)
        line += ", " + std::to_string(entries) + " of them in " + std::to_string(archives) +
                (archives == 1 ? " archive" : " archives");
    return line;
}

// Whether a --check totals line counts these fates: the images read count
// their bytes (an entry's inflated), and a line that could not be read its
// bytes (an archive failed whole, the archive's) where it was opened and
// none where it was not.
bool CheckTotalsFit(const std::vector<Packed>& files, const Fates& fates, const std::string& line) {
    long lines = 0, recognised = 0, unknown = 0, unread = 0, entries = 0, archives = 0;
    std::int64_t bytes = 0;
    std::vector<std::int64_t> unreadSizes;
    std::size_t image = 0;
    for (std::size_t f = 0; f < files.size(); f++) {
        const Packed& file = files[f];
        if (fates.WholeFailed[f]) {
            lines++;
            unread++;
            unreadSizes.push_back(static_cast<std::int64_t>(file.Content.size()));
            image += file.Images.size();
            continue;
        }
        if (file.Archive) {
            archives++;
            entries += static_cast<long>(file.Images.size());
        }
        for (const Piece& piece : file.Images) {
            lines++;
            if (fates.Images[image++] == Fate::Failed) {
                unread++;
                unreadSizes.push_back(static_cast<std::int64_t>(piece.Content.size()));
                continue;
            }
            bytes += static_cast<std::int64_t>(piece.Content.size());
            (piece.Line.starts_with("not recognised") ? unknown : recognised)++;
        }
    }
    std::string noun = archives > 0 ? " images: " : " files: ";
    std::string archived = archives == 0 ? ""
                           : ", " + std::to_string(entries) + " of them in " + std::to_string(archives) +
                                 (archives == 1 ? " archive" : " archives");
    for (std::size_t some = 0; some < (std::size_t{1} << unreadSizes.size()); some++) {
        std::int64_t total = bytes;
        for (std::size_t k = 0; k < unreadSizes.size(); k++)
            if (some & (std::size_t{1} << k)) total += unreadSizes[k];
        if (line == std::to_string(lines) + noun + std::to_string(recognised) + " recognised, " +
                        std::to_string(unknown) + " not recognised, " + std::to_string(unread) + " unreadable, " +
                        std::to_string(total) + " bytes" + archived)
            return true;
    }
    return false;
}

// The lines after the images' lines: a blank line and the totals (--to),
// the totals (--check), nothing (--json).
std::size_t LinesAfter(const Form& form) { return form.Converts ? 2 : form.Json ? 0 : 1; }

// ---------------------------------------------------------------------------

// Fails the 1st, 2nd, ... call on the collection's files in turn, as the
// fault says, until a run goes through untouched: each image is its own
// line and result or its failure.
void FailEachCall(Collection collection, const Form& form, const Fault& fault, const Jobs& jobs) {
    Folder games(std::move(collection), form, jobs);
    games.LearnAlone();
    if (testing::Test::HasFatalFailure()) return;
    const std::vector<Packed>& files = games.Files();
    const std::vector<const Piece*> images = games.Images();

    // Without faults the folder gives the lines of its files alone, and the
    // totals count the images and the archives.
    std::vector<faults::Call> untouchedCalls;
    run::Result untouched = games.Run({}, untouchedCalls);
    std::vector<std::string> lines = LinesOf(untouched.Output);
    std::size_t shift = LinesAfter(form);
    ASSERT_EQ(lines.size(), images.size() + shift) << untouched.Output;
    int status = 0;
    for (std::size_t i = 0; i < images.size(); i++) {
        EXPECT_EQ(lines[i], images[i]->Line);
        status = std::max(status, images[i]->Status);
    }
    Fates clean = FatesOf(form, files, lines);
    if (form.Converts) {
        const std::string& totals = lines[images.size() + 1];
        EXPECT_EQ(totals, ConversionTotals(files, clean));
        if (!games.Facts().Totals.empty()) {
            EXPECT_TRUE(totals.ends_with(games.Facts().Totals)) << totals;
        }
    } else if (!form.Json) {
        EXPECT_TRUE(CheckTotalsFit(files, clean, lines[images.size()])) << lines[images.size()];
    }
    EXPECT_EQ(untouched.Status, status);
    EXPECT_EQ(untouched.Errors, "");
    const std::vector<std::string> names = games.Names();
    ASSERT_GT(untouchedCalls.size(), 10u);
    if (form.Converts) {
        // The results are those the layouts of the images call for.
        for (const Piece* image : images)
            if (!image->Made.empty()) {
                ASSERT_TRUE(image->ResultBytes == image->Made) << image->Result;
            }
    }

    // An entry of an archive failed while another of it stood.
    bool sawEntryAlone = false;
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
        for (const Packed& file : files)
            EXPECT_TRUE(fixture::ReadFile(games.Games() + "/" + file.Name) == file.Content)
                << file.Name << " was changed";

        auto failed = std::find_if(calls.begin(), calls.end(),
                                   [&](const faults::Call& call) { return call.Number == k; });
        if (failed == calls.end() || fault.Short >= 0) {
            // No call k (the run went through untouched), or a partial count,
            // which is carried on: the run is the untouched one.
            EXPECT_EQ(result.Status, untouched.Status);
            EXPECT_EQ(result.Output, untouched.Output);
            EXPECT_EQ(result.Errors, "");
            EXPECT_EQ(games.Names(), names);
            for (const Piece* image : images) {
                if (form.Converts && !image->Result.empty()) {
                    EXPECT_TRUE(fixture::ReadFile(games.Games() + "/" + image->Result) == image->ResultBytes)
                        << image->Result;
                }
            }
            if (failed == calls.end()) {
                EXPECT_EQ(k - 1, OfKinds(untouchedCalls, fault.Kinds)) << "calls went uncounted";
                break;
            }
            if (testing::Test::HasFailure()) return;
            continue;
        }
        SCOPED_TRACE("the failed call: " + failed->Kind + " " + failed->Path + " at " +
                     std::to_string(failed->Offset));

        // The calls that failed, each with the images it is for.
        std::vector<std::vector<int>> owners = OwnersOfCalls(files, calls);
        std::vector<std::vector<int>> lost;                // a failed call's images, of which one at least must fail
        std::vector<bool> wholeCall(files.size(), false);  // a call of a whole file failed
        std::vector<bool> removalFailed(images.size(), false);  // a new file that could not be removed
        for (std::size_t c = 0; c < calls.size(); c++) {
            const faults::Call& call = calls[c];
            if (call.Number < k || (call.Number > k && !fault.Persist) || call.Result != -1) continue;
            ASSERT_FALSE(owners[c].empty()) << call.Path;
            std::size_t file = FileOfImage(files, owners[c].front());
            if (owners[c].size() == files[file].Images.size()) wholeCall[file] = true;
            if (!Harmless(call, calls)) lost.push_back(owners[c]);
            if (call.Kind == "unlink")
                for (int image : owners[c]) removalFailed[static_cast<std::size_t>(image)] = true;
        }

        std::vector<std::string> faulted = LinesOf(result.Output);
        Fates fates = FatesOf(form, files, faulted);
        ASSERT_EQ(faulted.size(), fates.Lines + shift) << result.Output;
        int expected = 0;
        for (std::size_t f = 0, image = 0; f < files.size(); f++) {
            const Packed& file = files[f];
            SCOPED_TRACE(file.Name);
            std::string path = games.PathOf(file);
            if (fates.WholeFailed[f]) {
                EXPECT_TRUE(wholeCall[f]) << "an entry's failure failed the whole archive: " << result.Output;
                expected = 2;
            }
            bool anyFailed = false, anyRight = false;
            for (const Piece& piece : file.Images) {
                SCOPED_TRACE(piece.Result);
                Fate fate = fates.Images[image++];
                anyRight |= fate == Fate::Right;
                EXPECT_NE(fate, Fate::Wrong) << result.Output << "\nalone: " << piece.Line;
                expected = std::max(expected, fate == Fate::Failed ? 2 : piece.Status);
                anyFailed |= fate == Fate::Failed;
                if (!form.Converts || piece.Result.empty()) continue;
                // A result is there, whole, where the line says it was converted.
                std::string at = games.Games() + "/" + piece.Result;
                if (fate == Fate::Right) {
                    EXPECT_TRUE(fixture::ReadFile(at) == piece.ResultBytes) << "the result is not whole";
                } else {
                    EXPECT_EQ(fixture::FileSize(at), -1) << "a failed image left its result";
                }
            }
            sawEntryAlone |= anyFailed && anyRight && file.Images.size() > 1;
            // Each failure is named on standard error: the check's with the
            // line's reason and the file's path, the conversion's with the
            // file, a result (or its new file where the collection says so)
            // or, where a new file could not be made, the folder.
            if (!anyFailed) continue;
            bool named = result.Errors.find("Zelmorf: " + path + ": ") != std::string::npos ||
                         result.Errors.find("Zelmorf: games: ") != std::string::npos;
            if (form.Converts) {
                for (const Piece& piece : file.Images) {
                    if (piece.Result.empty()) continue;
                    named |= result.Errors.find("Zelmorf: games/" + piece.Result + ": ") != std::string::npos;
                    named |= games.Facts().NewFileNamed &&
                             result.Errors.find("Zelmorf: games/." + piece.Result + ".") != std::string::npos;
                }
            } else {
                named = result.Errors.find("Zelmorf: " + path + ": " + fates.Reasons[f] + "\n") != std::string::npos;
            }
            EXPECT_TRUE(named) << result.Errors;
        }
        // Each failed call that lost something fails an image it is for.
        for (const std::vector<int>& these : lost) {
            bool shown = std::any_of(these.begin(), these.end(), [&](int image) {
                return fates.Images[static_cast<std::size_t>(image)] == Fate::Failed;
            });
            EXPECT_TRUE(shown) << "a failure went unnoticed: " << result.Output;
        }
        EXPECT_EQ(result.Status, expected) << result.Output;
        for (const std::string& line : LinesOf(result.Errors))
            EXPECT_TRUE(line.starts_with("Zelmorf: games/") || line.starts_with("Zelmorf: games: ")) << line;
        if (form.Converts) {
            EXPECT_EQ(faulted[fates.Lines], "");
            EXPECT_EQ(faulted[fates.Lines + 1], ConversionTotals(files, fates));
        } else if (!form.Json) {
            EXPECT_TRUE(CheckTotalsFit(files, fates, faulted[fates.Lines])) << faulted[fates.Lines];
        }
        // Nothing else is left beside the files: no new file of a result but
        // where the disk refused its removal too.
        for (const std::string& name : games.Names()) {
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            bool leftOver = false;
            for (std::size_t i = 0; i < images.size(); i++)
                leftOver |= removalFailed[i] && IsNewFileOf(name, images[i]->Result);
            EXPECT_TRUE(leftOver) << name << " is left in the folder";
        }
        if (testing::Test::HasFailure()) return;  // one failing k tells enough
    }
    // Where an archive holds several entries and the fault reaches the
    // archive's reads or the entries' results, the sweep came to a read or a
    // result of one entry alone. With one job the calls come in one order,
    // so each call index is one and the same call in every run; with
    // several, the jobs' pace may put the entries' calls side by side.
    bool shared = std::any_of(files.begin(), files.end(), [](const Packed& file) { return file.Images.size() > 1; });
    if (shared && jobs.InFlight == 1 && fault.Short < 0 && (form.Converts || fault.Kinds.empty())) {
        EXPECT_TRUE(sawEntryAlone) << "no fault failed one entry of the ZIP alone";
    }
}

// Every read and write of the collection moving only a few bytes at a time,
// as a slow pipe or a signal cuts them: the run is the one of whole
// transfers.
void ShortTransfers(Collection collection, const Form& form, const Jobs& jobs) {
    Folder games(std::move(collection), form, jobs);
    std::vector<faults::Call> calls;
    run::Result untouched = games.Run({}, calls);
    const std::vector<std::string> names = games.Names();
    std::map<std::string, Bytes> results;
    for (const std::string& name : names) results[name] = fixture::ReadFile(games.Games() + "/" + name);
    ASSERT_LE(untouched.Status, games.Facts().MostStatus) << untouched.Output;
    ASSERT_EQ(LinesOf(untouched.Output).size(), games.Images().size() + LinesAfter(form)) << untouched.Output;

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
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), games.Facts().Cut));
    }
}

// Killed outright at each call in turn: what was written is what the
// untouched run wrote up to there; every result is whole or not there, and
// none is there of an image not begun; beside the files stand at most the
// new files of the images in flight.
void KillAtEachCall(Collection collection, const Form& form, const Jobs& jobs) {
    Folder games(std::move(collection), form, jobs);
    games.LearnAlone();
    if (testing::Test::HasFatalFailure()) return;
    const std::vector<Packed>& files = games.Files();
    const std::vector<const Piece*> images = games.Images();
    std::vector<faults::Call> untouchedCalls;
    run::Result untouched = games.Run({}, untouchedCalls);
    ASSERT_LE(untouched.Status, games.Facts().MostStatus) << untouched.Output;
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
        for (const Packed& file : files)
            EXPECT_TRUE(fixture::ReadFile(games.Games() + "/" + file.Name) == file.Content)
                << file.Name << " was changed";

        std::vector<bool> begun(images.size(), false);
        std::vector<std::vector<int>> owners = OwnersOfCalls(files, calls);
        for (std::size_t c = 0; c < calls.size(); c++) {
            ASSERT_FALSE(owners[c].empty()) << calls[c].Path;
            for (int image : owners[c]) begun[static_cast<std::size_t>(image)] = true;
        }
        // A new file is left only of an image begun whose line had not come
        // yet.
        int newFiles = 0;
        for (const std::string& name : games.Names()) {
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            auto of = std::find_if(images.begin(), images.end(),
                                   [&](const Piece* image) { return IsNewFileOf(name, image->Result); });
            ASSERT_TRUE(of != images.end()) << name << " is left in the folder";
            EXPECT_TRUE(begun[static_cast<std::size_t>(of - images.begin())]) << name << " of an image not begun";
            EXPECT_EQ(result.Output.find((*of)->Line + "\n"), std::string::npos)
                << name << " is left of an image shown converted";
            newFiles++;
        }
        EXPECT_LE(newFiles, jobs.InFlight == 1 ? 1 : games.Facts().NewFilesAJob * jobs.InFlight);
        for (std::size_t i = 0; i < images.size(); i++) {
            const Piece& image = *images[i];
            if (!form.Converts || image.Result.empty()) continue;
            SCOPED_TRACE(image.Result);
            std::string at = games.Games() + "/" + image.Result;
            bool there = fixture::FileSize(at) >= 0;
            if (there) {
                EXPECT_TRUE(fixture::ReadFile(at) == image.ResultBytes) << "a result is not whole";
                EXPECT_TRUE(begun[i]) << "a result of an image not begun";
            }
            // A line ended is an image finished.
            if (result.Output.find(image.Line + "\n") != std::string::npos) {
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

// ---------------------------------------------------------------------------

using Row = std::tuple<Form, Fault, Jobs>;
using FormAndJobs = std::tuple<Form, Jobs>;

std::string RowName(const testing::TestParamInfo<Row>& info) {
    const auto& [form, fault, jobs] = info.param;
    return form.Name + "_" + fault.Name + "_" + jobs.Name;
}

std::string FormName(const testing::TestParamInfo<FormAndJobs>& info) {
    return std::get<0>(info.param).Name + "_" + std::get<1>(info.param).Name;
}

class FailEachCallInACollection : public testing::TestWithParam<Row> {};

TEST_P(FailEachCallInACollection, EachImageIsItsOwnResultOrItsFailure) {
    const auto& [form, fault, jobs] = GetParam();
    FailEachCall(LooseFiles(), form, fault, jobs);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, FailEachCallInACollection,
                         testing::Combine(testing::ValuesIn(Forms), testing::ValuesIn(Faults),
                                          testing::ValuesIn(JobCounts)),
                         RowName);

class ShortTransfersInACollection : public testing::TestWithParam<FormAndJobs> {};

TEST_P(ShortTransfersInACollection, GiveTheRunOfWholeTransfers) {
    const auto& [form, jobs] = GetParam();
    ShortTransfers(LooseFiles(), form, jobs);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, ShortTransfersInACollection,
                         testing::Combine(testing::ValuesIn(Forms), testing::ValuesIn(JobCounts)), FormName);

class KilledInACollection : public testing::TestWithParam<FormAndJobs> {};

TEST_P(KilledInACollection, LeavesWholeResultsAndAtMostTheNewFilesInFlight) {
    const auto& [form, jobs] = GetParam();
    KillAtEachCall(LooseFiles(), form, jobs);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, KilledInACollection,
                         testing::Combine(testing::ValuesIn(Forms), testing::ValuesIn(JobCounts)), FormName);

class FailEachCallInArchives : public testing::TestWithParam<Row> {};

TEST_P(FailEachCallInArchives, EachEntryIsItsOwnResultOrItsFailure) {
    const auto& [form, fault, jobs] = GetParam();
    FailEachCall(Archives(), form, fault, jobs);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, FailEachCallInArchives,
                         testing::Combine(testing::ValuesIn(Forms), testing::ValuesIn(Faults),
                                          testing::ValuesIn(JobCounts)),
                         RowName);

class ShortTransfersInArchives : public testing::TestWithParam<FormAndJobs> {};

TEST_P(ShortTransfersInArchives, GiveTheRunOfWholeTransfers) {
    const auto& [form, jobs] = GetParam();
    ShortTransfers(Archives(), form, jobs);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, ShortTransfersInArchives,
                         testing::Combine(testing::ValuesIn(Forms), testing::ValuesIn(JobCounts)), FormName);

class KilledInArchives : public testing::TestWithParam<FormAndJobs> {};

TEST_P(KilledInArchives, LeavesWholeResultsAndAtMostTheNewFilesInFlight) {
    const auto& [form, jobs] = GetParam();
    KillAtEachCall(Archives(), form, jobs);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, KilledInArchives,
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


// A read that fails under the packed bytes of a ZIP's second entry fails that
// entry alone: the first entry's line stands as without faults, the second
// is unreadable with the system's reason (its JSON object the archive's
// path, the entry's name and the error), and the totals still count both
// entries in their archive.
TEST(AnArchivesEntry, WhoseBytesCannotBeReadIsTheOneLineThatFails) {
    Bytes first = fixture::ToSmd(Image(2, "FIRST GAME")), second = fixture::ToMgd2(Image(2, "SECOND GAME"));
    zipkit::Layout layout;
    std::string zip = zipkit::Build(
        {.Entries = {{.Name = "one.smd", .Data = TextOf(first)}, {.Name = "two.mgd", .Data = TextOf(second)}}},
        &layout);
    run::TempFolder folder, logs;
    fixture::WriteFile(folder / "e.zip", BytesOf(zip));
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        Words argv{run::ZelmorfPath(), "--check", "--jobs", "1", "e.zip"};
        if (json) argv.insert(argv.begin() + 2, "--json");
        faults::Injection logged;
        logged.Folder = folder.Path();
        logged.Kinds = "read";
        logged.Log = logs / "calls.log";
        std::filesystem::remove(logged.Log);
        run::Result untouched = run::Program(argv, std::nullopt, folder.Path(), faults::Environment(logged));
        ASSERT_EQ(untouched.Status, 0) << untouched.Output;
        // The first read within the second entry's packed bytes.
        long under = 0;
        for (const faults::Call& call : faults::ReadLog(logged.Log))
            if (under == 0 && call.Offset >= static_cast<std::int64_t>(layout.Data[1]) &&
                call.Offset < static_cast<std::int64_t>(layout.Directory))
                under = call.Number;
        ASSERT_GT(under, 0);

        faults::Injection injection;
        injection.Folder = folder.Path();
        injection.Kinds = "read";
        injection.Call = under;
        run::Result result = run::Program(argv, std::nullopt, folder.Path(), faults::Environment(injection));
        EXPECT_EQ(result.Status, 2) << result.Output;
        EXPECT_EQ(result.Errors, "Zelmorf: e.zip: Input/output error\n");
        std::vector<std::string> lines = LinesOf(result.Output), alone = LinesOf(untouched.Output);
        ASSERT_EQ(lines.size(), json ? 2u : 3u) << result.Output;
        ASSERT_EQ(alone.size(), lines.size()) << untouched.Output;
        EXPECT_EQ(lines[0], alone[0]);
        if (json) {
            EXPECT_EQ(nlohmann::json::parse(lines[1]),
                      nlohmann::json({{"path", "e.zip"}, {"member", "two.mgd"}, {"error", "Input/output error"}}));
        } else {
            EXPECT_TRUE(lines[1].starts_with("could not be read: Input/output error  ")) << lines[1];
            EXPECT_TRUE(lines[1].ends_with("  e.zip//two.mgd")) << lines[1];
            EXPECT_EQ(lines[1].size(), alone[1].size());
            EXPECT_EQ(lines[2], "2 images: 1 recognised, 0 not recognised, 1 unreadable, " +
                                    std::to_string(first.size() + second.size()) + " bytes, 2 of them in 1 archive");
        }
    }
}

}  // namespace
