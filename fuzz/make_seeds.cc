// Writes the seed inputs of every fuzz target into FOLDER/<target>/: small
// MGD2, SMD and BIN images of a few blocks, built by the fixture code with
// known cartridge header fields, each behind the choice and reply bytes the
// target reads first. The seeds reach every road of a run: each layout, the
// trimming dialogue with a yes and a no, every kind of destination, bytes
// after the last whole block, a wrong layout and files too short to classify;
// for the check, folders of one to three such files, with and without JSON;
// for the DAT reader, DATs of every form it reads and of each fault it refuses;
// for the archive readers, ZIP archives of every form the reader reads and
// of each fault it finds, and gzip files of one member and of several.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_kit.h"
#include "dat_text.h"
#include "fixture.h"

namespace {

using fixture::Block;
using fixture::Bytes;

std::string Folder;

void Seed(const std::string& target, const std::string& name, const std::string& prefix,
          const Bytes& image) {
    std::filesystem::create_directories(Folder + "/" + target);
    Bytes input(prefix.begin(), prefix.end());
    input.insert(input.end(), image.begin(), image.end());
    fixture::WriteFile(Folder + "/" + target + "/" + name, input);
}

// The bytes a target reads before the image: the conversions' choice byte,
// the reply's length and the reply; the report's file name, with its length.
std::string Reply(const std::string& reply) {
    return std::string(1, static_cast<char>(reply.size())) + reply;
}
std::string Named(const std::string& reply, const std::string& fileName = "") {
    return Reply(reply) + Reply(fileName);
}
std::string Choice(int choice, const std::string& reply) {
    return std::string(1, static_cast<char>(choice)) + Reply(reply);
}

Bytes Cut(Bytes file, std::size_t length) {
    file.resize(length);
    return file;
}

Bytes WithTail(Bytes file, std::size_t extra) {
    for (std::size_t k = 0; k < extra; k++) file.push_back(fixture::PatternByte(k));
    return file;
}

// A game of mbit Mbit (as its header states) in blocks blocks.
Bytes Game(std::size_t blocks, std::size_t mbit) {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(mbit);
    return fixture::MakeImage(blocks * Block, cartridge);
}

void ReportSeeds() {
    Seed("report", "mgd2", Named(""), fixture::ToMgd2(Game(2, 1)));
    Seed("report", "bin", Named(""), Game(2, 1));
    Seed("report", "smd-same-sizes", Named(""), fixture::ToSmd(Game(2, 0)));
    Seed("report", "smd-yes", Named("yes\n"), fixture::ToSmd(Game(2, 1)));
    Seed("report", "smd-no", Named("no\n"), fixture::ToSmd(Game(2, 1)));
    Seed("report", "smd-end-of-input", Named(""), fixture::ToSmd(Game(2, 1)));
    // The replies that look like a yes and are not, and those that are.
    const char* replies[] = {"Yes\n", "YES\n", "Yessir\n", "y\n",      "yEs\n",     " yes\n",
                             "\n",    "ye",    "yes",      "yex\bs\n", "\x7fyes\n", "ye\x01s\n"};
    int number = 0;
    for (const char* reply : replies)
        Seed("report", "smd-reply-" + std::to_string(++number), Named(reply),
             fixture::ToSmd(Game(2, 1)));

    // An eighth of a Mbit stated in a 1 Mbit file: a yes cuts it to its header.
    fixture::Cartridge small;
    small.End = 0x0000FFFF;
    Seed("report", "smd-garbage", Named("Yes please\n"),
         fixture::ToSmd(fixture::MakeImage(8 * Block, small)));

    // Header fields full of escape and control bytes, and an edited reply.
    fixture::Cartridge hostile;
    hostile.Machine = "SEGA\x1b[31m\x07\r\n\b\x9b";  // "SEGA" first, or it is not recognised
    hostile.Date = std::string("\x9b\x00\x7f\xff\x1b", 5);
    hostile.Copyright = "\x1b[2J\x0c\x0e\x0f";
    hostile.Serial =
        "\x1b"
        "c\x90\x9c\xc2\x9b";
    hostile.Name1 = "\x1b[5mNAME\x1b[0m";
    hostile.End = fixture::EndOf(1);
    Seed("report", "smd-hostile", Named("y\bYE\x1b[AS\n"),
         fixture::ToSmd(fixture::MakeImage(2 * Block, hostile)));
    Seed("report", "bin-hostile", Named(""), fixture::MakeImage(2 * Block, hostile));

    // File names that a terminal would take for commands, or that are no text.
    const char* names[] = {"\x1b[31mred\x1b[0m.smd", "caf\xc3\xa9 \xe2\x80\x8f.bin",
                           "\xc2\x9b\x32J.bin", "\xff\xfe\xe2\x82.bin", "a\tb\rc\x7f\x01"};
    number = 0;
    for (const char* name : names)
        Seed("report", "file-name-" + std::to_string(++number), Named("", name),
             fixture::ToSmd(Game(2, 0)));

    Seed("report", "smd-without-record-17", Named(""), Cut(fixture::ToSmd(Game(1, 0)), 17 * 512));
    Seed("report", "one-record", Named(""), Cut(Game(1, 0), 1000));
    Seed("report", "unrecognised", Named(""), Bytes(1024, 0));
}

void ConvertSeeds(const std::string& target, const std::string& word) {
    bool fromMgd2 = word[0] == 'M', fromSmd = word[0] == 'S';
    auto layout = [&](const Bytes& image) {
        return fromMgd2 ? fixture::ToMgd2(image) : fromSmd ? fixture::ToSmd(image) : image;
    };
    auto other = [&](const Bytes& image) { return fromSmd ? image : fixture::ToSmd(image); };

    const char* kinds[] = {"new",       "existing",      "same-path",      "dotted-path",
                           "hard-link", "symbolic-link", "missing-folder", "folder"};
    for (int kind = 0; kind < 8; kind++)
        Seed(target, std::string("to-") + kinds[kind], Choice(kind, ""), layout(Game(2, 0)));
    Seed(target, "lower-case", Choice(8, ""), layout(Game(3, 0)));
    Seed(target, "trim-yes", Choice(0, "yes\n"), layout(Game(2, 1)));
    Seed(target, "trim-no", Choice(1, "no\n"), layout(Game(2, 1)));
    Seed(target, "trim-mixed-case", Choice(0, "yEs\n"), layout(Game(2, 1)));
    Seed(target, "trim-edited", Choice(0, "yex\bs\n"), layout(Game(2, 1)));
    Seed(target, "bytes-after-blocks", Choice(0, ""), WithTail(layout(Game(2, 0)), 700));
    Seed(target, "piece-after-blocks", Choice(0, ""), WithTail(layout(Game(2, 0)), 100));
    Seed(target, "records-after-blocks", Choice(0, ""), WithTail(layout(Game(2, 0)), 2 * 512));
    Seed(target, "wrong-layout", Choice(0, ""), other(Game(2, 0)));
    Bytes noWholeBlock =
        fromSmd ? Cut(fixture::ToSmd(Game(1, 0)), 3 * 512) : layout(fixture::MakeImage(2 * 512));
    Seed(target, "no-whole-block", Choice(0, ""), noWholeBlock);
    Seed(target, "one-record", Choice(0, ""), Cut(Game(1, 0), 1000));
}

// The input of the check: the choice byte (--json, the number of files),
// each file but the last behind its two-byte length, then the last file.
Bytes CheckInput(bool json, const std::vector<Bytes>& files) {
    Bytes input{static_cast<std::uint8_t>((json ? 1 : 0) | (files.size() - 1) << 1)};
    for (std::size_t k = 0; k < files.size(); k++) {
        if (k + 1 < files.size()) {
            input.push_back(static_cast<std::uint8_t>(files[k].size() >> 8));
            input.push_back(static_cast<std::uint8_t>(files[k].size()));
        }
        input.insert(input.end(), files[k].begin(), files[k].end());
    }
    return input;
}

void CheckSeed(const std::string& name, const std::vector<Bytes>& files) {
    for (bool json : {false, true}) Seed("check", name + (json ? "-json" : ""), "", CheckInput(json, files));
}

void CheckSeeds() {
    Bytes game = Game(2, 0);
    CheckSeed("three-layouts", {fixture::ToSmd(game), fixture::ToMgd2(Game(3, 0)), Game(2, 0)});
    CheckSeed("bin", {game});
    CheckSeed("smd", {fixture::ToSmd(game)});
    CheckSeed("mgd2", {fixture::ToMgd2(game)});
    // A surplus the sums leave out (a 1 Mbit game in 3 Mbit), a file shorter
    // than its header states, and a file twice the stated size.
    CheckSeed("surplus-smd", {fixture::ToSmd(Game(24, 1))});
    CheckSeed("surplus-mgd2", {Bytes(1024, 0), fixture::ToMgd2(Game(24, 1))});
    CheckSeed("short", {fixture::ToSmd(Game(2, 4))});
    CheckSeed("twice-the-stated-size", {Game(16, 1)});
    // Bytes after the last whole block; an MGD2 file whose middle starts no record.
    CheckSeed("tails", {WithTail(fixture::ToSmd(game), 100), WithTail(game, 100),
                        fixture::ToMgd2(WithTail(game, 300))});
    CheckSeed("unrecognised", {Bytes(4096, 0), fixture::ToSmd(game)});
    CheckSeed("too-short", {Bytes(), Cut(game, 511), Cut(fixture::ToSmd(game), 17 * 512)});
    CheckSeed("no-whole-block", {Cut(game, 1024), Cut(fixture::ToSmd(game), 19 * 512)});
    fixture::Cartridge hostile;
    hostile.Name1 = "\x1b[5mNAME\x7f\xc3\xa9\xff\x9b\x1b[0m";
    hostile.Serial = std::string("\x00\x01\xfe", 3);
    hostile.End = fixture::EndOf(1);
    CheckSeed("hostile-fields", {fixture::MakeImage(2 * Block, hostile)});
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

void ZipSeed(const std::string& name, const zipkit::Archive& archive) {
    Seed("zip", name, "", BytesOf(zipkit::Build(archive)));
}

void ZipSeeds() {
    std::string image = zipkit::SomeBytes(3000);
    using zipkit::Entry;
    ZipSeed("deflated", {.Entries = {{.Name = "game.bin", .Data = image}}});
    ZipSeed("stored", {.Entries = {{.Name = "game.smd", .Data = image, .Method = 0}}});
    ZipSeed("empty", {});
    ZipSeed("comment", {.Entries = {{.Name = "a", .Data = "x"}}, .Comment = "the set \x9b"});
    Entry described{.Name = "described.bin", .Data = image, .Descriptor = true};
    Entry bare = described;
    bare.DescriptorSignature = false;
    ZipSeed("data-descriptors", {.Entries = {described, bare}});
    Entry wide{.Name = "wide.bin", .Data = image, .Zip64 = true};
    Entry wideDescribed = wide;
    wideDescribed.Descriptor = true;
    ZipSeed("zip64", {.Entries = {wide, wideDescribed}, .Zip64End = true});
    ZipSeed("names", {.Entries = {{.Name = "Spiel \xc3\x84.md", .Data = "a", .Flags = 0x0800},
                                  {.Name = "\x8e\x81.bin", .Data = "b"},
                                  {.Name = "../up/C:\\x.bin", .Data = "c"},
                                  {.Name = "folder/", .Data = "", .Method = 0}}});
    ZipSeed("two-of-one-name", {.Entries = {{.Name = "game.bin", .Data = "1"}, {.Name = "game.bin", .Data = "2"}}});
    ZipSeed("zip-in-zip", {.Entries = {{.Name = "inner.zip", .Data = zipkit::Build({.Entries = {{.Name = "g", .Data = image}}})}}});
    ZipSeed("methods", {.Entries = {{.Name = "zstd.md", .Data = "zstd", .Method = 93},
                                    {.Name = "deflate64.bin", .Data = "d64", .Method = 9},
                                    {.Name = "locked.bin", .Data = "secret", .Method = 0, .Flags = 1}}});
    ZipSeed("wrong-crc", {.Entries = {{.Name = "game.bin", .Data = image, .Crc = 1}}});
    ZipSeed("longer-than-stated", {.Entries = {{.Name = "game.bin", .Data = image, .Size = 2999}}});
    ZipSeed("shorter-than-stated", {.Entries = {{.Name = "game.bin", .Data = image, .Size = 3001}}});
    std::string deflated = zipkit::RawDeflate(image);
    ZipSeed("cut-short", {.Entries = {{.Name = "game.bin", .Data = image, .Packed = deflated.substr(0, deflated.size() / 2)}}});
    Entry again{.Name = "again.bin", .Data = image, .Offset = 0};
    ZipSeed("overlapping", {.Entries = {{.Name = "again.bin", .Data = image}, again}});
    ZipSeed("reordered", {.Entries = {{.Name = "a", .Data = "1"}, {.Name = "b", .Data = image}}, .Order = {1, 0}});
}

void GzipSeeds() {
    std::string image = zipkit::SomeBytes(3000);
    Seed("gzip", "named", "", BytesOf(zipkit::GzipMember(image, "game.bin")));
    Seed("gzip", "unnamed", "", BytesOf(zipkit::GzipMember(image)));
    Seed("gzip", "several-members",  "",
         BytesOf(zipkit::GzipMember(image, "a") + zipkit::GzipMember("") + zipkit::GzipMember(image.substr(7))));
    std::string wrong = zipkit::GzipMember(image);
    wrong[wrong.size() - 5] ^= 1;
    Seed("gzip", "wrong-crc", "", BytesOf(wrong));
    Seed("gzip", "junk-after", "", BytesOf(zipkit::GzipMember(image) + "junk"));
}

}  // namespace

void DatSeed(const std::string& name, const std::string& text) { Seed("dat", name, text, {}); }

void DatSeeds() {
    DatSeed("many-games", dat_text::ManyGames(6));
    DatSeed("every-form",
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!DOCTYPE datafile [ <!ENTITY e \"x\"> ]>\r\n"
            "<!-- comment --><datafile>\r\n<header><name>N &amp; M</name><description><![CDATA[d]]></description>"
            "<version>1</version></header>\r\n<game name=\"A &#x41;&#66;\" id=\"1\"><description>A</description>"
            "<rom name=\"a.md\" size=\"1030368\" crc=\"ABCDEF01\" md5=\"0123456789ABCDEF0123456789abcdef\" "
            "sha1=\"0123456789abcdef0123456789ABCDEF01234567\" status=\"verified\" serial=\"T-1\"/>"
            "<rom name=\"b/..\" size=\"0\" status=\"baddump\"/></game>\r\n<machine name=\"CON\">"
            "<rom name=\"n\" size=\"1099511627776\" status=\"nodump\"/></machine>\r\n</datafile>\r\n");
    DatSeed("empty", "<datafile/>");
    DatSeed("no-datafile", "<softwarelist/>");
    DatSeed("truncated", "<datafile>\n<game name=\"g\">\n<rom name=\"r\" si");
    DatSeed("wrong-hex", "<datafile><game name=\"g\"><rom name=\"r\" size=\"1\" crc=\"abcdefg\"/></game></datafile>");
    DatSeed("large-size", "<datafile><game name=\"g\"><rom name=\"r\" size=\"1099511627777\"/></game></datafile>");
    DatSeed("entity", "<datafile><game name=\"&nbsp;\"><rom name=\"r\" size=\"1\"/></game></datafile>");
    DatSeed("mismatched", "<datafile><game name=\"g\"><rom name=\"r\" size=\"1\"></game></datafile>");
    std::string deep = "<datafile>";
    for (int level = 0; level < 40; level++) deep += "<e>";
    DatSeed("deep", deep);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER MODE...\n");
        return 2;
    }
    Folder = argv[1];
    ReportSeeds();
    CheckSeeds();
    DatSeeds();
    ZipSeeds();
    GzipSeeds();
    for (int k = 2; k < argc; k++) {
        std::string word = argv[k];
        std::string target = word;
        for (char& c : target) c = static_cast<char>(c - 'A' + 'a');
        ConvertSeeds(target, word);
    }
    return 0;
}
