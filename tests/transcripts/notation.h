// The notation of transcript files: words on a directive line, and the
// escapes that let a line of plain text stand for any bytes.
//
// A word is a run of characters up to a blank. A piece of it between double
// quotes may hold blanks and escapes; a quoted piece followed by *N stands
// for N copies of it. The pieces of a word follow one another without a
// blank: "MS"" "*30 is MS and thirty blanks.
//
// Escapes, in quoted pieces and in the lines of an expected output: \\ \"
// \n \r \t \b \a \v \e (the escape byte, 0x1B) and \xHH for any byte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace transcript {

struct Word {
    std::string Text;  // the bytes the word stands for
    bool Bare = true;  // written without quotes (so "|" can separate, "|" quoted cannot)
};

// The words of a line; throws std::invalid_argument (with why) for an
// unfinished quote, an unknown escape or a bad repeat count.
std::vector<Word> SplitWords(const std::string& line);

// The bytes that text stands for, its escapes undone; throws as SplitWords.
std::string Unescape(const std::string& text);

// One line of output (without its line end) as an expected line shows it:
// printable ASCII and valid UTF-8 as they stand, a backslash doubled, every
// other byte escaped, and a blank at the very end written \x20 so that no
// editor takes it away.
std::string Escape(const std::string& line);

// text with every from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace transcript
