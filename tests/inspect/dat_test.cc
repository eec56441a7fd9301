// The DAT reader on DATs written here: what it reads of the header, the
// games and the roms, with entities, comments, a DOCTYPE, a byte-order mark
// and CRLF; every DAT it refuses, with the line of the fault; the hostile
// ones (a million levels, an attribute of a mebibyte) refused without harm;
// the memory it holds against the file's size; and the fix DAT read back.
// It builds for both systems: the Windows build runs it under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "dat_text.h"
#include "inspect/dat.h"
#include "io/record_file.h"

// ---- Every allocation of this program counted, for the memory a read holds.

namespace {
// Both counters work together: a test notes HeldBytes, sets MostHeld to that same value, runs the
// read, then takes the differences. MostHeld - before is the peak of that run alone, and HeldBytes
// - before is what the run still holds.
std::size_t HeldBytes = 0;  // allocated and not yet freed
std::size_t MostHeld = 0;   // the most HeldBytes reached since it was last reset
// The size needs only sizeof(std::size_t) bytes, but the caller's pointer is moved by the whole of
// Front. A smaller step of 8 could hand out a block aligned to 8 where malloc gave one aligned to
// 16.
constexpr std::size_t Front = 16;  // room before each block for its size, kept aligned
}  // namespace

// Replaces the global operator new, so containers and strings that use the default allocator are
// counted without knowing it. The memory must come from malloc, since a new expression in here
// would call this function again. A size of 0 still yields a block of Front bytes, so the pointer
// is not null.
void* operator new(std::size_t size) {
    void* block = std::malloc(size + Front);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    // Only the size asked for is counted. Front is left out, so the figures are those of the
    // program's requests and not of this bookkeeping.
    HeldBytes += size;
    MostHeld = std::max(MostHeld, HeldBytes);
    return static_cast<char*>(block) + Front;
}
// The array form passes through the single form, so a block is counted once and carries the same
// size in front, which lets either path of delete find it.
void* operator new[](std::size_t size) { return operator new(size); }
// Undoes operator new: steps back over Front to the address malloc gave, reads the size from there
// and takes it off HeldBytes. MostHeld stays as it is, because a peak does not fall when memory is
// freed.
void operator delete(void* bytes) noexcept {
    // Deleting null is allowed in C++ and must do nothing. Without this line the step back by
    // Front would read from an address that was never allocated.
    if (bytes == nullptr) return;
    char* block = static_cast<char*>(bytes) - Front;
    HeldBytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}
void operator delete[](void* bytes) noexcept { operator delete(bytes); }
// The compiler may call these sized forms instead of the plain ones. The size passed is ignored:
// the one stored in front of the block is what was added, so it is also what is taken off.
void operator delete(void* bytes, std::size_t) noexcept { operator delete(bytes); }
void operator delete[](void* bytes, std::size_t) noexcept { operator delete(bytes); }

namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A DAT file of the test's own, removed at the end of its scope.
class DatFile {
  public:
    // The path joins a random number with a count that grows at each object, so two files of one
    // run differ by the count even if the random numbers were equal.
    explicit DatFile(const std::string& text) {
        static int made = 0;
        path_ = (fs::temp_directory_path() /
                 ("zelmorf-dat-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++made) + ".dat"))
                    .string();
        // Binary mode keeps the text byte for byte. On Windows a text stream would write each \n
        // as \r\n and change the sizes and line ends under test. The stream is a temporary, so it
        // is flushed and closed at the end of this statement, before a test can read the file.
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~DatFile() {
        // The overload that takes an error_code does not throw when the removal fails, which
        // matters in a destructor. A test may therefore remove or never use the file without harm.
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    // One object stands for one file. A copy would share the path, and the first of the two to be
    // destroyed would remove the file under the other.
    std::string path_;
};

// Every form the reader takes, in one DAT: a byte-order mark, CRLF, a
// DOCTYPE with an internal subset, comments, entities and character
// references, hexadecimal in upper case, elements and attributes it does not
// use, a machine beside the games, and the rom names a database may hold.
const std::string FullDat =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
    "\"http://www.logiqx.com/Dats/datafile.dtd\" [ <!-- > ] --> <!ELEMENT datafile ANY> ]>\r\n"
    "<!-- a comment with <game name=\"none\"> in it -->\r\n"
    "<datafile build=\"x\">\r\n"
    "\t<header>\r\n"
    "\t\t<name>Test &amp; Machine</name>\r\n"
    "\t\t<description>Test Machine - <![CDATA[Cartridges & <more>]]></description>\r\n"
    "\t\t<version>\r\n\t\t\t20270101\r\n\t\t</version>\r\n"
    "\t\t<clrmamepro forcenodump=\"required\"/>\r\n"
    "\t</header>\r\n"
    "\t<game name=\"Adventures of Batman &amp; Robin, The (Europe)\" cloneof=\"x\" id=\"0001\">\r\n"
    "\t\t<description>Adventures of Batman &amp; Robin, The (Europe)</description>\r\n"
    "\t\t<year>1995</year>\r\n"
    "\t\t<rom name=\"Adventures of Batman &amp; Robin, The (Europe).md\" size=\"2097152\" "
    "crc=\"ABCDEF01\" md5=\"0123456789ABCDEF0123456789abcdef\" "
    "sha1=\"0123456789abcdef0123456789ABCDEF01234567\" status=\"verified\" serial=\"MK-1234\"/>\r\n"
    "\t</game>\r\n"
    "\t<!-- <game name=\"commented out\"/> -->\r\n"
    "\t<game name=\"Two &#x52;oms &#39;n&#039; &#X;\">\r\n"
    "\t\t<rom name=\"part/one.md\" size=\"1030368\" crc=\"00000001\" md5=\"00000000000000000000000000000001\"/>\r\n"
    "\t\t<rom name=\"..\" size=\"0\" crc=\"00000002\" status=\"baddump\"/>\r\n"
    "\t</game>\r\n"
    "\t<machine name=\"CON\">\r\n"
    "\t\t<rom name=\"aux.md\" size=\"1099511627776\" status=\"nodump\"/>\r\n"
    "\t\t<rom name=\"good.md\" size=\"16384\" sha1=\"ffffffffffffffffffffffffffffffffffffffff\" status=\"good\"/>\r\n"
    "\t</machine>\r\n"
    "\tloose text &lt;between&gt; games\r\n"
    "\t<other><game name=\"nested, passed over\"><rom name=\"x\" size=\"1\"/></game></other>\r\n"
    "</datafile>\r\n"
    "<!-- the end -->\r\n";

}  // namespace

TEST(ParseDat, ReadsEveryFormItTakes) {
    // &#X; is no reference: the X must be lower case. Without it the DAT reads.
    std::string text = FullDat;
    // The five characters are the blank and &#X; itself. What is left of the name, Two &#x52;oms
    // &#39;n&#039;, reads as Two Roms 'n', since 0x52 is R and 39 is the apostrophe, with or
    // without a leading zero.
    text.replace(text.find(" &#X;"), 5, "");
    Dat dat;
    std::string error;
    ASSERT_TRUE(ParseDat(text, dat, error)) << error;
    EXPECT_EQ(dat.Name, "Test & Machine");
    // One string made of two pieces, plain text and a CDATA section. Inside CDATA the & and the <
    // stand for themselves, so no entity is looked for there.
    EXPECT_EQ(dat.Description, "Test Machine - Cartridges & <more>");
    // In the DAT the number stands on a line of its own between line ends and tabs. The reader is
    // expected to trim those blanks off.
    EXPECT_EQ(dat.Version, "20270101");
    // The two games and the machine, in the order of the DAT. The game in a comment does not
    // count, nor does the one inside the element other, because only direct children of datafile
    // are taken.
    ASSERT_EQ(dat.Games.size(), 3u);

    const DatGame& batman = dat.Games[0];
    EXPECT_EQ(batman.Name, "Adventures of Batman & Robin, The (Europe)");
    EXPECT_EQ(batman.Description, "Adventures of Batman & Robin, The (Europe)");
    // The attributes are kept as pairs in the order written, entities resolved, including ones
    // with no field of their own here such as cloneof and id. FixDatText's tests below depend on
    // that.
    EXPECT_EQ(batman.Attributes, (Pairs{{"name", "Adventures of Batman & Robin, The (Europe)"},
                                        {"cloneof", "x"},
                                        {"id", "0001"}}));
    ASSERT_EQ(batman.Roms.size(), 1u);
    const DatRom& rom = batman.Roms[0];
    EXPECT_EQ(rom.Name, "Adventures of Batman & Robin, The (Europe).md");
    EXPECT_EQ(rom.Size, 2097152);
    // The digests in the fields are lowered, ABCDEF01 to abcdef01, so they compare equal whatever
    // case a DAT uses. Attributes, checked below, keeps the original spelling.
    EXPECT_EQ(rom.Crc32, "abcdef01");
    EXPECT_EQ(rom.Md5, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(rom.Sha1, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(rom.Status, RomStatus::Verified);
    EXPECT_EQ(rom.Serial, "MK-1234");
    // The attributes as the DAT gave them: the hexadecimal in its own case.
    EXPECT_EQ(rom.Attributes, (Pairs{{"name", "Adventures of Batman & Robin, The (Europe).md"},
                                     {"size", "2097152"},
                                     {"crc", "ABCDEF01"},
                                     {"md5", "0123456789ABCDEF0123456789abcdef"},
                                     {"sha1", "0123456789abcdef0123456789ABCDEF01234567"},
                                     {"status", "verified"},
                                     {"serial", "MK-1234"}}));

    const DatGame& two = dat.Games[1];
    EXPECT_EQ(two.Name, "Two Roms 'n'");
    // A missing description, like a missing digest further down, reads as an empty string and is
    // not an error.
    EXPECT_EQ(two.Description, "");
    ASSERT_EQ(two.Roms.size(), 2u);
    EXPECT_EQ(two.Roms[0].Name, "part/one.md");
    EXPECT_EQ(two.Roms[0].Size, 1030368);
    EXPECT_EQ(two.Roms[0].Crc32, "00000001");
    EXPECT_EQ(two.Roms[0].Md5, "00000000000000000000000000000001");
    EXPECT_EQ(two.Roms[0].Sha1, "");
    // This rom has no status attribute, and the absence means Good.
    EXPECT_EQ(two.Roms[0].Status, RomStatus::Good);
    // Names such as .., part/one.md and CON come through unchanged. The reader does not judge
    // whether a name can serve as a path, so code that makes files from these names has to do that
    // itself.
    EXPECT_EQ(two.Roms[1].Name, "..");
    EXPECT_EQ(two.Roms[1].Size, 0);
    EXPECT_EQ(two.Roms[1].Md5, "");
    EXPECT_EQ(two.Roms[1].Status, RomStatus::BadDump);

    const DatGame& machine = dat.Games[2];
    EXPECT_EQ(machine.Name, "CON");
    ASSERT_EQ(machine.Roms.size(), 2u);
    // The DAT says 1099511627776, which is 2^40 and the largest size taken. The shift needs a
    // 64-bit one: an int of 32 bits cannot be shifted by 40.
    EXPECT_EQ(machine.Roms[0].Size, std::int64_t{1} << 40);
    EXPECT_EQ(machine.Roms[0].Status, RomStatus::NoDump);
    EXPECT_EQ(machine.Roms[0].Crc32, "");
    EXPECT_EQ(machine.Roms[1].Status, RomStatus::Good);
    EXPECT_EQ(machine.Roms[1].Sha1, "ffffffffffffffffffffffffffffffffffffffff");
}

TEST(ParseDat, CharacterReferencesBecomeUtf8) {
    Dat dat;
    std::string error;
    // The references cover each length of UTF-8: 65 gives one byte, 0xE9 gives C3 A9, 0x20AC gives
    // E2 82 AC and 0x1F600 gives F0 9F 98 80. The &#10; must stay a line feed in the attribute and
    // not turn into a blank.
    ASSERT_TRUE(ParseDat("<datafile><game name=\"&#65;&#xe9;&#x20AC;&#x1F600;&#10;&quot;&apos;&lt;&gt;\">"
                         "<rom name=\"r\" size=\"1\"/></game></datafile>",
                         dat, error))
        << error;
    ASSERT_EQ(dat.Games.size(), 1u);
    EXPECT_EQ(dat.Games[0].Name, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n\"'<>");
}

TEST(ParseDat, AnEmptyDatafileHasNoGames) {
    // The root written as one empty tag, as a pair with nothing between, and as a pair with only a
    // line end between after an XML declaration. All three are valid DATs without games.
    for (std::string text : {"<datafile/>", "<datafile></datafile>\n", "<?xml version=\"1.0\"?><datafile>\n</datafile>"}) {
        Dat dat;
        std::string error;
        EXPECT_TRUE(ParseDat(text, dat, error)) << text << ": " << error;
        EXPECT_TRUE(dat.Games.empty()) << text;
    }
}

// A DAT that cannot be used: the message of each, with the line of its fault.
struct Refused {
    // Also becomes the test's name through the function at the end of the suite, where all but
    // letters and digits turn into underscores. Two cases must still differ after that, since
    // GoogleTest does not accept the same name twice.
    const char* Case;
    // A std::string and not a char pointer, because one case carries a NUL byte in its middle and
    // needs its length given.
    std::string Text;
    std::string Error;
};

std::string Games(const std::string& roms) {
    return "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"g\">\n" + roms + "</game>\n</datafile>\n";
}

class RefusedDat : public testing::TestWithParam<Refused> {};

TEST_P(RefusedDat, NamesTheLineOfItsFault) {
    Dat dat;
    std::string error;
    EXPECT_FALSE(ParseDat(GetParam().Text, dat, error));
    EXPECT_EQ(error, GetParam().Error);
    // A refused DAT leaves no games behind, even when sound elements came before the fault, so a
    // caller cannot mistake half a DAT for a whole one.
    EXPECT_TRUE(dat.Games.empty());
}

const std::string Nested = [] {
    std::string text = "<datafile>\n";
    for (int level = 2; level <= 33; level++) text += "<e>\n";
    return text;
}();

const std::string Megabyte(1 << 20, 'a');
// Exactly 65536 bytes, the longest attribute or text taken. The suite adds one byte to it to be
// refused, and TakesTheLimitsThemselves uses it as it is.
const std::string Limit(64 * 1024, 'a');

INSTANTIATE_TEST_SUITE_P(
    Dat, RefusedDat,
    testing::Values(
        Refused{"empty", "", "line 1: no datafile element"},
        Refused{"blanks", "\n\n  \n", "line 3: no datafile element"},
        Refused{"only a prolog", "<?xml version=\"1.0\"?>\n<!-- x -->\n", "line 2: no datafile element"},
        Refused{"text", "name,size,crc\nx,1,00000000\n", "line 1: not XML: no element begins the file"},
        Refused{"binary", std::string("PK\x03\x04", 4), "line 1: not XML: the control character 0x03"},
        Refused{"NUL", std::string("<datafile>\n\0</datafile>", 23), "line 2: not XML: the control character 0x00"},
        Refused{"other root", "<?xml version=\"1.0\"?>\n<softwarelist name=\"x\"/>\n",
                "line 2: no datafile element: the file's element is softwarelist"},
        Refused{"truncated", "<datafile>\n<game name=\"g\">\n<rom name=\"r\" size=\"1\"/>\n",
                "line 3: not XML: the file ends before </datafile>"},
        Refused{"truncated in a tag", "<datafile>\n<game name=\"g\">\n<rom name=\"r\" si",
                "line 3: not XML: an = was expected after si"},
        Refused{"truncated in a value", "<datafile>\n<game name=\"g\">\n<rom name=\"r",
                "line 3: not XML: a value that never ends"},
        Refused{"a tag closed by another", Games("<rom name=\"r\" size=\"1\">\n</game>\n"),
                "line 5: not XML: </game> ends <rom>"},
        Refused{"root closed by another", "<datafile>\n<game name=\"g\"/>\n</game>\n",
                "line 3: not XML: </game> ends <datafile>"},
        Refused{"an element passed over, closed by another", "<datafile>\n<other><game name=\"g\"/>\n</othr></datafile>",
                "line 3: not XML: </othr> ends <other>"},
        Refused{"two roots", "<datafile/>\n<datafile/>\n", "line 2: not XML: more after the end of the datafile element"},
        Refused{"unquoted", Games("<rom name=r size=\"1\"/>\n"), "line 4: not XML: a quoted value was expected for name"},
        Refused{"< in a value", Games("<rom name=\"a<b\" size=\"1\"/>\n"), "line 4: not XML: a < in an attribute's value"},
        Refused{"bare &", Games("<rom name=\"a & b\" size=\"1\"/>\n"), "line 4: not XML: an & that begins no entity"},
        Refused{"unending comment", "<datafile>\n<!-- x\n</datafile>\n", "line 2: not XML: a comment that never ends"},
        Refused{"rom without a name", Games("<rom size=\"1\"/>\n"), "line 4: a rom without a name"},
        Refused{"rom without a size", Games("<rom name=\"r\"\n crc=\"00000000\"/>\n"), "line 4: a rom without a size"},
        Refused{"game without a name", "<datafile>\n<game>\n<rom name=\"r\" size=\"1\"/></game></datafile>",
                "line 2: a game without a name"},
        Refused{"machine without a name", "<datafile>\n<machine id=\"1\"/></datafile>", "line 2: a machine without a name"},
        Refused{"name given twice", Games("<rom name=\"r\" size=\"1\"\nname=\"s\"/>\n"),
                "line 5: not XML: the attribute name given twice"},
        Refused{"crc too short", Games("<rom name=\"r\" size=\"1\" crc=\"abcdef0\"/>\n"),
                "line 4: the crc \"abcdef0\" is not 8 hexadecimal digits"},
        Refused{"crc too long", Games("<rom name=\"r\" size=\"1\" crc=\"abcdef012\"/>\n"),
                "line 4: the crc \"abcdef012\" is not 8 hexadecimal digits"},
        Refused{"md5 not hexadecimal", Games("<rom name=\"r\" size=\"1\" md5=\"0123456789abcdef0123456789abcdeg\"/>\n"),
                "line 4: the md5 \"0123456789abcdef0123456789abcdeg\" is not 32 hexadecimal digits"},
        Refused{"sha1 too short", Games("<rom name=\"r\" size=\"1\"\n\n sha1=\"0123456789abcdef0123456789abcdef0123456\"/>\n"),
                "line 6: the sha1 \"0123456789abcdef0123456789abcdef0123456\" is not 40 hexadecimal digits"},
        Refused{"empty sha1", Games("<rom name=\"r\" size=\"1\" sha1=\"\"/>\n"),
                "line 4: the sha1 \"\" is not 40 hexadecimal digits"},
        Refused{"size in hexadecimal", Games("<rom name=\"r\" size=\"0x100\"/>\n"),
                "line 4: the size \"0x100\" is not a decimal number"},
        Refused{"negative size", Games("<rom name=\"r\" size=\"-1\"/>\n"), "line 4: the size \"-1\" is not a decimal number"},
        Refused{"empty size", Games("<rom name=\"r\" size=\"\"/>\n"), "line 4: the size \"\" is not a decimal number"},
        Refused{"size with a blank", Games("<rom name=\"r\" size=\" 1\"/>\n"), "line 4: the size \" 1\" is not a decimal number"},
        Refused{"size above 2^40", Games("<rom name=\"r\" size=\"1099511627777\"/>\n"),
                "line 4: the size 1099511627777 is above 2^40 bytes"},
        Refused{"size of 40 digits", Games("<rom name=\"r\" size=\"" + std::string(40, '9') + "\"/>\n"),
                "line 4: the size 9999999999999999999999999999999999999999 is above 2^40 bytes"},
        Refused{"unknown status", Games("<rom name=\"r\" size=\"1\" status=\"Verified\"/>\n"),
                "line 4: the status \"Verified\" is none of good, verified, baddump, nodump"},
        Refused{"undefined entity in a value", Games("<rom name=\"a&nbsp;b\" size=\"1\"/>\n"),
                "line 4: an entity that XML does not define: &nbsp;"},
        Refused{"undefined entity in a text", "<datafile>\n<game name=\"g\"><description>\n&eacute;</description></game></datafile>",
                "line 3: an entity that XML does not define: &eacute;"},
        Refused{"entity the DOCTYPE declares", "<!DOCTYPE datafile [\n<!ENTITY boom \"bang\">\n]>\n<datafile>\n&boom;</datafile>",
                "line 5: an entity that XML does not define: &boom;"},
        Refused{"entity between games", "<datafile>\n\n&lol9;\n</datafile>", "line 3: an entity that XML does not define: &lol9;"},
        Refused{"reference to NUL", Games("<rom name=\"&#0;\" size=\"1\"/>\n"), "line 4: not a character XML allows: &#0;"},
        Refused{"reference to a surrogate", Games("<rom name=\"&#xD800;\" size=\"1\"/>\n"),
                "line 4: not a character XML allows: &#xD800;"},
        Refused{"reference beyond Unicode", Games("<rom name=\"&#x110000;\" size=\"1\"/>\n"),
                "line 4: not a character XML allows: &#x110000;"},
        Refused{"upper-case X", Games("<rom name=\"&#X41;\" size=\"1\"/>\n"), "line 4: not a character XML allows: &#X41;"},
        Refused{"33 levels", Nested, "line 33: elements nested deeper than 32 levels"},
        Refused{"33 levels, the last empty", "<datafile>" + [] {
                    std::string text;
                    for (int level = 2; level <= 32; level++) text += "<e>";
                    return text + "\n<e/>";
                }(),
                "line 2: elements nested deeper than 32 levels"},
        Refused{"attribute of a mebibyte", Games("<rom name=\"" + Megabyte + "\" size=\"1\"/>\n"),
                "line 4: an attribute longer than 64 KiB"},
        Refused{"attribute of 64 KiB and one byte", Games("<rom name=\"" + Limit + "a\" size=\"1\"/>\n"),
                "line 4: an attribute longer than 64 KiB"},
        Refused{"text of a mebibyte", "<datafile>\n<game name=\"g\">\n<description>" + Megabyte + "</description></game></datafile>",
                "line 3: a text longer than 64 KiB"},
        Refused{"CDATA of a mebibyte", "<datafile>\n<game name=\"g\">\n<description><![CDATA[" + Megabyte + "]]></description></game></datafile>",
                "line 3: a text longer than 64 KiB"}),
    [](const testing::TestParamInfo<Refused>& info) {
        // Builds the name GoogleTest shows for a case, which may hold only letters, digits and
        // underscores. The case "33 levels, the last empty" becomes 33_levels__the_last_empty.
        std::string name;
        for (const char* c = info.param.Case; *c != '\0'; c++)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(ParseDat, TakesTheLimitsThemselves) {
    // 32 levels, an attribute and a text of 64 KiB exactly, a size of 2^40.
    std::string deep = "<datafile>";
    // 31 elements inside datafile make 32 levels, the deepest allowed. The same number must be
    // closed again, or the DAT would be refused as cut short instead.
    for (int level = 2; level <= 32; level++) deep += "<e>";
    for (int level = 2; level <= 32; level++) deep += "</e>";
    deep += "</datafile>";
    std::string longest = "<datafile><game name=\"" + Limit + "\"><description>" + Limit +
                          "</description><rom name=\"r\" size=\"1099511627776\"/></game></datafile>";
    // Each text gets a fresh Dat that ends with its round of the loop, so the longest one is
    // parsed again below to look at its contents.
    for (const std::string& text : {deep, longest}) {
        Dat dat;
        std::string error;
        EXPECT_TRUE(ParseDat(text, dat, error)) << error;
    }
    Dat dat;
    std::string error;
    ASSERT_TRUE(ParseDat(longest, dat, error));
    EXPECT_EQ(dat.Games[0].Name, Limit);
    EXPECT_EQ(dat.Games[0].Description, Limit);
}

TEST(ParseDat, AMillionLevelsAreRefusedAtTheThirtyThird) {
    std::string text = "<datafile>";
    // The text comes to 10 + 999999 * 3 = 3000007 bytes. Reserving a little more than that spares
    // the string from growing and copying itself many times.
    text.reserve(3 * 1000000 + 20);
    for (int level = 2; level <= 1000000; level++) text += "<e>";
    Dat dat;
    std::string error;
    EXPECT_FALSE(ParseDat(text, dat, error));
    EXPECT_EQ(error, "line 1: elements nested deeper than 32 levels");
}

TEST(ParseDat, EveryCutOfADatIsRefused) {
    // Cut anywhere before the end of </datafile>, the DAT no longer reads;
    // the whole of it does.
    std::string text = FullDat;
    text.replace(text.find(" &#X;"), 5, "");
    std::size_t end = text.find("</datafile>") + std::strlen("</datafile>");
    // The lengths run from 0, the empty text, to one byte short of the closing >, and so pass
    // through the middle of the byte-order mark, the DOCTYPE, comments, tags, values and
    // references.
    for (std::size_t length = 0; length < end; length++) {
        Dat dat;
        std::string error;
        // ASSERT and not EXPECT: the first cut that reads ends the test, instead of thousands of
        // failures of the same kind.
        ASSERT_FALSE(ParseDat(text.substr(0, length), dat, error)) << "cut at " << length;
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
    Dat dat;
    std::string error;
    // The line end and the comment that follow the root in FullDat are left out here, which shows
    // that nothing is needed after </datafile>.
    EXPECT_TRUE(ParseDat(text.substr(0, end), dat, error)) << error;
}

TEST(ParseDat, AnUpperCaseXBeginsNoReference) {
    Dat dat;
    std::string error;
    EXPECT_FALSE(ParseDat(FullDat, dat, error));
    // The reference stands in the second game's tag, on the 19th line of FullDat. The count comes
    // out right only if CRLF is one line end and the lines within the DOCTYPE, comments and
    // version count as well.
    EXPECT_EQ(error, "line 19: not a character XML allows: &#X;");
}

TEST(ReadDat, ReadsTheFileWhole) {
    DatFile file(dat_text::ManyGames(300));
    Dat read;
    std::string error;
    ASSERT_TRUE(ReadDat(file.Path(), read, error)) << error;
    // ReadDat sets Path to the path it was given. ParseDat sees only a text, so a test that needs
    // a path after it sets the field by hand.
    EXPECT_EQ(read.Path, file.Path());
    EXPECT_EQ(read.Name, "Zelmorf Test Machine");
    EXPECT_EQ(read.Version, "20270101-000000");
    ASSERT_EQ(read.Games.size(), 300u);
    EXPECT_EQ(read.Games[7].Name, "Test Cartridge 000007 & Friends (Europe) (Rev 1)");
    EXPECT_EQ(read.Games[7].Roms.size(), 1u);
    ASSERT_EQ(read.Games[290].Roms.size(), 2u);
    EXPECT_EQ(read.Games[290].Roms[1].Name, "Test Cartridge 000290 (Europe) (Rev 2) (Lock-On).md");
    // The expected digests are worked out from the game's number with the generator's own helper:
    // for game 290 the crc comes from 290 * 4 + 3 = 1163 and the sha1 from 290 * 4 + 5 = 1165.
    EXPECT_EQ(read.Games[290].Roms[1].Crc32, dat_text::HexDigits(290 * 4 + 3, 8));
    EXPECT_EQ(read.Games[290].Roms[1].Sha1, dat_text::HexDigits(290 * 4 + 5, 40));
    EXPECT_EQ(read.Games[3].Roms[0].Status, RomStatus::Verified);
    EXPECT_EQ(read.Games[4].Roms[0].Size, 131072 << 4);

    Dat parsed;
    ASSERT_TRUE(ParseDat(dat_text::ManyGames(300), parsed, error));
    EXPECT_EQ(parsed.Games.size(), read.Games.size());
}

#ifndef _WIN32
TEST(ReadDat, ReadsAPipeToItsEnd) {
    // A DAT handed over through a FIFO, as a shell's <(...) hands it: no
    // length to read by, many pieces.
    std::string text = dat_text::ManyGames(1500);
    // The text must be longer than 4 * 65536 = 262144 bytes, so that it cannot pass through the
    // pipe in one piece. If the generator ever wrote less, the test would no longer show what it
    // is meant to.
    ASSERT_GT(text.size(), std::size_t{4} << 16);
    // Used only for its unique path. Its destructor removes its own empty file but not the FIFO
    // beside it, which is removed by hand below.
    DatFile place("");
    std::string fifo = place.Path() + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // Opening a FIFO to write waits until someone opens it to read, and a full pipe waits to be
    // emptied. Writing needs a thread of its own, or this test would wait for itself for ever.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
    Dat dat;
    std::string error;
    // The result is only kept here and asserted after the join. A failed ASSERT returns at once,
    // and a std::thread destroyed before it is joined ends the whole program.
    bool read = ReadDat(fifo, dat, error);
    writer.join();
    fs::remove(fifo);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(dat.Games.size(), 1500u);
    EXPECT_EQ(dat.Games[1499].Name, "Test Cartridge 001499 (Europe) (Rev 2)");
}
#endif

TEST(ReadDat, AFaultInTheFileNamesItsLine) {
    DatFile file("<datafile>\r\n<game name=\"g\">\r\n<rom name=\"r\" size=\"12 KiB\"/>\r\n</game>\r\n</datafile>\r\n");
    Dat dat;
    std::string error;
    EXPECT_FALSE(ReadDat(file.Path(), dat, error));
    EXPECT_EQ(error, "line 3: the size \"12 KiB\" is not a decimal number");
}

TEST(ReadDat, AFaultNearTheEndOfALargeDatNamesItsLine) {
    // Far behind the first games, where the text read has been let go of
    // in part: the line is still counted from the file's first.
    std::string text = dat_text::ManyGames(3000);
    std::size_t at = text.rfind("size=\"");
    // Puts an x at the front of the last size's value, so that 16384 for example would read
    // x16384. The position itself does not move, which lets the next line count the line ends
    // before it: n of them mean line n + 1.
    text.replace(at, 6, "size=\"x");
    std::string expected = "line " + std::to_string(1 + std::count(text.begin(), text.begin() + at, '\n')) + ": ";
    DatFile file(text);
    Dat dat;
    std::string error;
    EXPECT_FALSE(ReadDat(file.Path(), dat, error));
    EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
    EXPECT_NE(error.find("is not a decimal number"), std::string::npos) << error;
    // And a tag closed by another there.
    text = dat_text::ManyGames(3000);
    at = text.rfind("</game>");
    // The lost letter makes the end tag differ from the game it should close. This time the text
    // goes to ParseDat, so the line count is checked without a file as well.
    text.replace(at, 7, "</gam>");
    expected = "line " + std::to_string(1 + std::count(text.begin(), text.begin() + at, '\n')) +
               ": not XML: </gam> ends <game>";
    EXPECT_FALSE(ParseDat(text, dat, error));
    EXPECT_EQ(error, expected);
}

TEST(ReadDat, AFileThatCannotBeReadIsLineOneWithTheSystemsReason) {
    DatFile file("<datafile/>");
    // A longer name beside a file that exists: the folder is surely there, and only the file
    // itself is missing.
    std::string missing = file.Path() + ".none";
    Dat dat;
    std::string error;
    EXPECT_FALSE(ReadDat(missing, dat, error));
#ifdef _WIN32
    // The wording of the system's message is not fixed on Windows, so only the prefix is compared
    // and that some reason follows it. Elsewhere the whole message must match strerror.
    EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::strlen("line 1: ")) << error;
#else
    EXPECT_EQ(error, std::string("line 1: ") + std::strerror(ENOENT));
#endif
    // A folder is no file.
    error.clear();
    EXPECT_FALSE(ReadDat(fs::temp_directory_path().string(), dat, error));
    EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::strlen("line 1: ")) << error;
#ifndef _WIN32
    EXPECT_EQ(error, std::string("line 1: ") + std::strerror(EISDIR));
#endif
}

#ifndef _WIN32
TEST(ReadDat, AFileTooLargeOrADeviceThatNeverEndsIsRefusedWithoutFillingMemory) {
    // A sparse file of 64 GiB is refused by its length, before a byte is
    // held; /dev/zero by what it has given once that passes the limit.
    DatFile file("<datafile/>");
    std::string huge = file.Path() + ".huge";
    {
        // Creates an empty file and closes it at the end of this block, because resize_file needs
        // a file that exists.
        std::ofstream out(huge, std::ios::binary);
    }
    fs::resize_file(huge, std::uintmax_t{64} << 30);
    Dat dat;
    std::string error;
    // Taken after the strings of the test are made, so they are not charged to the read. Setting
    // MostHeld back to the same value drops the peaks of earlier tests.
    std::size_t before = HeldBytes;
    MostHeld = before;
    EXPECT_FALSE(ReadDat(huge, dat, error));
    EXPECT_EQ(error, std::string("line 1: ") + std::strerror(EFBIG));
    // Less than a mebibyte held for a file of 64 GiB: the refusal comes from the length alone,
    // before a buffer for the contents is made.
    EXPECT_LT(MostHeld - before, std::size_t{1} << 20);
    fs::remove(huge);
    // The same limit, a mebibyte here, ends a device that never ends.
    std::string text;
    error.clear();
    EXPECT_FALSE(ReadWholeFile("/dev/zero", std::size_t{1} << 20, text, error));
    EXPECT_EQ(error, std::strerror(EFBIG));
    EXPECT_TRUE(text.empty());
}
#endif

TEST(ReadDat, HoldsAtMostFiveTimesTheFilesSize) {
    // While it reads and after: the text, the pool of one game and the games
    // kept, counted at every allocation.
    std::string text = dat_text::ManyGames(20000);
    DatFile file(text);
    // The text and the file object exist before this baseline, so the test's own copy of the DAT
    // is not counted, only what ReadDat allocates.
    std::size_t before = HeldBytes;
    MostHeld = before;
    {
        // The block ends the life of the Dat and the error before the last check, which can then
        // ask that HeldBytes is back at its start to the byte.
        Dat dat;
        std::string error;
        ASSERT_TRUE(ReadDat(file.Path(), dat, error)) << error;
        // Both figures are taken at once after the read, since the messages of the checks below
        // allocate memory too and would be counted.
        std::size_t after = HeldBytes - before;
        std::size_t most = MostHeld - before;
        EXPECT_LE(most, 5 * text.size()) << "most held " << most << " for a file of " << text.size();
        EXPECT_LE(after, 5 * text.size());
        // Not by chance: the games read hold more than the file's size.
        EXPECT_GT(after, text.size());
        std::printf("a DAT of %zu bytes: at most %zu bytes held while read (%.2f times), %zu after (%.2f times)\n",
                    text.size(), most, double(most) / double(text.size()), after,
                    double(after) / double(text.size()));
    }
    EXPECT_EQ(HeldBytes, before);
}

TEST(ReadDat, AHostileDatHoldsNoMoreThanItsText) {
    // A million levels and an attribute of a mebibyte: refused before the
    // parser builds anything, so the most held is about the text itself.
    std::string deep = "<datafile>";
    for (int level = 2; level <= 1000000; level++) deep += "<e>";
    std::string wide = Games("<rom name=\"" + Megabyte + "\" size=\"1\"/>\n");
    // The list holds copies of both texts, made before the baseline of each round, so they do not
    // weigh on the measure.
    for (const std::string& text : {deep, wide}) {
        DatFile file(text);
        std::size_t before = HeldBytes;
        MostHeld = before;
        Dat dat;
        std::string error;
        EXPECT_FALSE(ReadDat(file.Path(), dat, error));
        // The 262144 bytes on top leave room for buffers and the error message. For the deep text
        // of 3000007 bytes the peak may reach 3262151, far less than a million elements kept in
        // memory would take.
        EXPECT_LE(MostHeld - before, text.size() + 256 * 1024) << error;
    }
}

// ---- The fix DAT.

TEST(FixDatText, ReadsBackAsTheMissingGamesAndRoms) {
    // The values hold what a writer has to escape: &, <, >, both quotes, and a tab, a line feed
    // and a carriage return given as references. There is also an attribute with no field of its
    // own, extra, and a crc in upper case.
    const std::string first =
        "<datafile><header><name>First &amp; Best</name></header>"
        "<game name=\"One &lt;&gt; &quot;Q&quot; &apos;A&apos;\" cloneof=\"x&#9;y&#10;z&#13;\">"
        "<description>One &amp; only &lt;&gt;</description>"
        "<rom name=\"a.md\" size=\"1030368\" crc=\"ABCDEF01\" status=\"baddump\" serial=\"T-1\" extra=\"&amp;\"/>"
        "<rom name=\"b.md\" size=\"16384\" md5=\"0123456789abcdef0123456789abcdef\"/>"
        "<rom name=\"c/..\" size=\"2\" sha1=\"0123456789abcdef0123456789abcdef01234567\" status=\"verified\"/>"
        "</game>"
        "<game name=\"Two\"><rom name=\"con.md\" size=\"5\" crc=\"00000000\"/></game>"
        "</datafile>";
    const std::string second =
        "<datafile><header><name>Second</name></header>"
        "<machine name=\"Three\"><rom name=\"t.md\" size=\"7\" crc=\"11111111\"/></machine></datafile>";
    Dat one, two;
    std::string error;
    ASSERT_TRUE(ParseDat(first, one, error)) << error;
    ASSERT_TRUE(ParseDat(second, two, error)) << error;

    // Each entry points to a DAT and one of its games and lists the missing roms by their index,
    // so {0, 2} leaves out b.md. The pointers refer into one and two, which must stay alive and
    // unchanged until the text is written. The first DAT comes up again after the second, so the
    // order must be that of the entries and not grouped by DAT.
    std::vector<MissingGame> missing = {{&one, &one.Games[0], {0, 2}}, {&two, &two.Games[0], {0}},
                                        {&one, &one.Games[1], {0}}};
    std::string text = FixDatText(missing);
    Dat back;
    ASSERT_TRUE(ParseDat(text, back, error)) << error << "\n" << text;

    EXPECT_NE(back.Name.find("First & Best"), std::string::npos) << back.Name;
    EXPECT_NE(back.Name.find("Second"), std::string::npos) << back.Name;
    EXPECT_NE(back.Description.find("First & Best"), std::string::npos) << back.Description;
    EXPECT_NE(back.Description.find("Second"), std::string::npos) << back.Description;
    ASSERT_EQ(back.Games.size(), missing.size());
    for (std::size_t g = 0; g < missing.size(); g++) {
        const DatGame& original = *missing[g].Game;
        const DatGame& read = back.Games[g];
        EXPECT_EQ(read.Name, original.Name);
        EXPECT_EQ(read.Attributes, original.Attributes);
        EXPECT_EQ(read.Description, original.Description);
        ASSERT_EQ(read.Roms.size(), missing[g].MissingRoms.size()) << read.Name;
        for (std::size_t r = 0; r < read.Roms.size(); r++) {
            // Rom r of the fix DAT is not rom r of the original: for the first game, r = 1 leads
            // through MissingRoms[1] = 2 to c/.. and skips b.md.
            const DatRom& want = original.Roms[missing[g].MissingRoms[r]];
            const DatRom& got = read.Roms[r];
            EXPECT_EQ(got.Name, want.Name);
            EXPECT_EQ(got.Size, want.Size);
            EXPECT_EQ(got.Crc32, want.Crc32);
            EXPECT_EQ(got.Md5, want.Md5);
            EXPECT_EQ(got.Sha1, want.Sha1);
            EXPECT_EQ(got.Status, want.Status);
            EXPECT_EQ(got.Serial, want.Serial);
            // The strictest of these checks. The crc field would match in either case, but the
            // attributes must still say ABCDEF01 and still hold extra, so the writer has to go by
            // the attributes as they were given.
            EXPECT_EQ(got.Attributes, want.Attributes);
        }
    }
    // Compared with literals, because the loop above only sets one reading against another and
    // would not notice a mistake made the same way in both.
    EXPECT_EQ(back.Games[0].Attributes[0].second, "One <> \"Q\" 'A'");
    // A tab or line end written raw into an attribute may be read as a blank under XML's rules.
    // These three come back only if the writer puts them out as character references.
    EXPECT_EQ(back.Games[0].Attributes[1].second, "x\ty\nz\r");
}

TEST(FixDatText, OfOneDatNamesItAlone) {
    Dat one;
    std::string error;
    ASSERT_TRUE(ParseDat("<datafile><header><name>Only</name></header>"
                         "<game name=\"g\"><rom name=\"r\" size=\"1\"/></game></datafile>",
                         one, error));
    Dat back;
    ASSERT_TRUE(ParseDat(FixDatText({{&one, &one.Games[0], {0}}}), back, error)) << error;
    EXPECT_NE(back.Name.find("Only"), std::string::npos);
    // Neither the DAT's name nor its single game holds a comma, so one found here would have to
    // come from a list of several names.
    EXPECT_EQ(back.Name.find(","), std::string::npos) << back.Name;
    ASSERT_EQ(back.Games.size(), 1u);
    EXPECT_EQ(back.Games[0].Roms.size(), 1u);

    // A DAT without a header name is named by its path.
    Dat unnamed;
    ASSERT_TRUE(ParseDat("<datafile><game name=\"g\"><rom name=\"r\" size=\"1\"/></game></datafile>", unnamed, error));
    // Set by hand, since ParseDat has no file to name. The DAT has no header, so its Name is empty
    // and the path is the only thing left to call it by.
    unnamed.Path = "folder/unnamed.dat";
    ASSERT_TRUE(ParseDat(FixDatText({{&unnamed, &unnamed.Games[0], {0}}}), back, error)) << error;
    EXPECT_NE(back.Name.find("folder/unnamed.dat"), std::string::npos) << back.Name;
}
