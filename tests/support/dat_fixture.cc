/*
 * Builds the DAT by plain concatenation: a header, a game element for each entry, then its rom
 * lines, whose size and sums come from Rom::Of through SumsOf. Names and statuses go in unescaped,
 * so callers pass them already written as XML.
 */
#include "dat_fixture.h"

#include <cctype>
#include <utility>

#include "known_sums.h"

namespace fixture {

Rom::Rom(std::string name, Bytes of, std::string status, std::string sums)
    : Name(std::move(name)), Of(std::move(of)), Status(std::move(status)), Sums(std::move(sums)) {}

std::string DatText(const std::string& name, const std::vector<GameEntry>& games) {
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!DOCTYPE datafile SYSTEM \"http://example.invalid/datafile.dtd\">\r\n"
                       "<datafile>\r\n<!-- written by the test -->\r\n<header><name>" + name +
                       "</name><description>" + name + "</description><version>1</version></header>\r\n";
    for (const GameEntry& game : games) {
        text += "<game name=\"" + game.Name + "\"><description>" + game.Name + "</description>\r\n";
        for (const Rom& rom : game.Roms) {
            // Runs md5sum and sha1sum for each rom, even one that lists its CRC alone.
            fixture::KnownSums sums = fixture::SumsOf(rom.Of);
            std::string upper = sums.Sha1;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            text += "<rom name=\"" + rom.Name + "\" size=\"" + std::to_string(rom.Of.size()) + "\" crc=\"" +
                    sums.Crc32 + "\"";
            // "all" passes this test and the next, "md5" passes this one alone, and "crc" passes
            // neither.
            if (rom.Sums != "crc") text += " md5=\"" + sums.Md5 + "\"";
            if (rom.Sums == "all") text += " sha1=\"" + upper + "\"";  // hexadecimal in either case
            if (!rom.Status.empty()) text += " status=\"" + rom.Status + "\"";
            text += " serial=\"T-00\"/>\r\n";
        }
        text += "</game>\r\n";
    }
    return text + "</datafile>\r\n";
}

}  // namespace fixture
