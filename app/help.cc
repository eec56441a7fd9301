// The help text, shown for --help or -h, a wrong argument count or an
// unknown mode word, and the syntax text, shown for "?". Each is a fixed
// list of lines. --help and -h go on with the forms for a whole collection.
#include "app/help.h"

#include "io/console.h"

namespace {

// Walks the array by pointer, with no count passed, so each list must end in nullptr; without it
// the loop would read past the array. A list holding only nullptr writes nothing.
void WriteLines(const char* const* lines) {
    // The test is on the pointer, not on the text: an empty string is still a valid pointer, so ""
    // gives a blank line and does not end the list.
    for (; *lines != nullptr; lines++) {
        WriteText(*lines);
        WriteLineEnd();
    }
}

}  // namespace

// Only writes text; the exit status is the caller's. Main leaves it at 0 for --help and sets 1
// after a wrong command, as ConvertImage does when no row of ModeTable matches.
void ShowHelp() {
    static const char* const Lines[] = {
        "Use this program to gain information about a file and to",
        "convert files between different formats.",
        "This program also handles MGD2 files that have been incorrectly",
        "saved, due to that the MGD2 can only save 2,4,8 MBit files.",
        "So when you save a 5Mbit game with a MGD2 you get a 8Mbit file,",
        "and this program will allow you to remove the 3Mbit of garbage",
        "if desired!",
        "",
        "Write \"Zelmorf ?\" for full syntax.",
        "",
        "Removing garbage changes the image itself: keep a copy of it.",
        "To check a file named --help, write \"Zelmorf ./--help\".",
        nullptr,
    };
    // The array is passed as a pointer to its first element, so its length is lost here and
    // nullptr alone marks the end.
    WriteLines(Lines);
}

void ShowSyntax() {
    // These mode words are typed by hand, not taken from ModeTable, so a new row there also needs
    // a line here. Their order is free, since a run is matched by word.
    static const char* const Lines[] = {
        "Syntax 1 : Zelmorf <file> - to check file",
        "           This option also removes garbage if desired",
        "",
        "<file>   : Filename to be checked",
        "",
        "Syntax 2 : Zelmorf <mode> <source> <dest> - to convert file",
        "",
        "<mode>   : MS - Convert MGD2 to SMD",
        "         : MB - Convert MGD2 to BIN",
        "         : SM - Convert SMD to MGD2",
        "         : SB - Convert SMD to BIN",
        "         : BS - Convert BIN to SMD",
        "         : BM - Convert BIN to MGD2",
        "<source> : Source file",
        "<dest>   : Destination file",
        nullptr,
    };
    WriteLines(Lines);
}

// Main calls this straight after ShowHelp, so the list opens with "" to set the two texts apart.
void ShowCollectionHelp() {
    // The options are parsed elsewhere, those of --check in TakeCheckArguments, so a change there
    // must be repeated in this text.
    static const char* const Lines[] = {
        "",
        "For a whole collection, files and folders (walked) alike:",
        "  Zelmorf --check [--json] [--jobs N] [--dat FILE]... [--missing]",
        "                 [--fixdat FILE] PATH...",
        "      what each image is: layout, sizes, surplus, header fields,",
        "      checksum, and the CRC-32, MD5 and SHA-1 of the game image;",
        "      --jobs (-j) reads N images side by side (by default one per",
        "      processor, one on a rotational disk); --dat names and judges",
        "      each image by a Logiqx DAT (verified, good, bad, unknown,",
        "      duplicates), --missing lists the games no image matched and",
        "      --fixdat writes a DAT of them to a new FILE",
        "      ZIP archives and gzip files are read too: each entry that is a",
        "      file is checked as the loose file of its bytes, shown as",
        "      ARCHIVE//ENTRY",
        "  Zelmorf --to bin|smd|mgd2 [--into DIR] [--trim] [--force]",
        "             [--jobs N] [--dat FILE]... [--rename] [--zip] PATH...",
        "      every image into one layout, named as its source with the",
        "      layout's extension; --trim cuts the surplus, --force writes",
        "      over a result that exists; --jobs (-j) converts N images side",
        "      by side (by default as for --check); --dat adds each image's",
        "      verdict, --rename names each result that matches after its rom;",
        "      each image of a ZIP or gzip file becomes a plain file named",
        "      after the entry; --zip (with --into) writes each result as a",
        "      ZIP of its one image",
        nullptr,
    };
    WriteLines(Lines);
}
