/*
 * Converts between the written notation of transcripts and the bytes it stands for. SplitWords and
 * Unescape both hand a backslash to UnescapeOne, so directive words and expected lines accept the
 * same escapes. Escape works the other way, asking Utf8Length and CodePoint whether a longer
 * character may stand as it is or has to be written byte by byte. Unescape undoes whatever Escape
 * writes, so the two have to be changed together. The functions keep no state between calls.
 */
#include "notation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace transcript {

namespace {

// Undoes the escape that starts at text[at] (a backslash) into out; returns
// the index after it.
std::size_t UnescapeOne(const std::string& text, std::size_t at, std::string& out) {
    if (at + 1 >= text.size()) throw std::invalid_argument("a backslash ends the text");
    char c = text[at + 1];
    switch (c) {
        case '\\': out += '\\'; return at + 2;
        case '"': out += '"'; return at + 2;
        case 'n': out += '\n'; return at + 2;
        case 'r': out += '\r'; return at + 2;
        case 't': out += '\t'; return at + 2;
        case 'b': out += '\b'; return at + 2;
        case 'a': out += '\a'; return at + 2;
        case 'v': out += '\v'; return at + 2;
        case 'e': out += '\x1b'; return at + 2;
        case 'x': {
            unsigned value = 0;
            const char* digits = text.data() + at + 2;
            // The limit keeps from_chars inside text, and the check at the top ensures that at + 2
            // is at most the size, so the subtraction cannot wrap. Exactly two digits are taken:
            // \x1bc is the byte 0x1B and then a plain c, while \x4 at the end of the text throws.
            auto [end, error] =
                std::from_chars(digits, digits + std::min<std::size_t>(2, text.size() - at - 2), value, 16);
            if (error != std::errc() || end != digits + 2)
                throw std::invalid_argument("\\x wants two hexadecimal digits");
            out += static_cast<char>(value);
            return at + 4;
        }
        default: throw std::invalid_argument(std::string("unknown escape \\") + c);
    }
}

// The length of the valid UTF-8 character of two or more bytes at text[at],
// or 0.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    // A position past the end reads as 0, which is no continuation byte, so a character cut off by
    // the end of text fails the loop below.
    auto byte = [&](std::size_t k) {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0;
    };
    unsigned char lead = byte(0);
    // 0xC0 and 0xC1 could only start overlong forms, and leads from 0xF5 up would lie beyond
    // U+10FFFF, so both ranges get length 0.
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0) return 0;
    for (std::size_t k = 1; k < length; k++)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    // No overlong form, no surrogate, nothing beyond U+10FFFF.
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;
    // ED A0 80 would decode to the surrogate U+D800.
    if (lead == 0xED && byte(1) >= 0xA0) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;
    // F4 90 80 80 would decode to U+110000, one past the last code point.
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;
    return length;
}

// The code point of the valid UTF-8 character of length bytes at text[at].
long CodePoint(const std::string& text, std::size_t at, std::size_t length) {
    // Indexed by length, so entries 0 and 1 only fill the places before the two-byte mask. For E2
    // 80 8B the lead gives 2, the next byte makes it 0x80 and the last 0x200B, a point that
    // Invisible refuses.
    static const unsigned char LeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    long point = static_cast<unsigned char>(text[at]) & LeadMask[length];
    for (std::size_t k = 1; k < length; k++)
        point = point << 6 | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return point;
}

// Characters that would hide themselves or reorder what an editor shows:
// the C1 controls, the no-break space and the soft hyphen, the zero-width
// and bidirectional marks, the line and paragraph separators, the
// invisible operators and the byte order mark.
bool Invisible(long point) {
    return (point >= 0x80 && point <= 0xA0) || point == 0xAD || (point >= 0x200B && point <= 0x200F) ||
           (point >= 0x2028 && point <= 0x202E) || (point >= 0x2060 && point <= 0x206F) || point == 0xFEFF;
}

}  // namespace

std::string Unescape(const std::string& text) {
    std::string out;
    // The loop has no step of its own because an escape uses up two or four characters and a plain
    // one uses one.
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '\\') {
            at = UnescapeOne(text, at, out);
        } else {
            out += text[at++];
        }
    }
    return out;
}

std::vector<Word> SplitWords(const std::string& line) {
    std::vector<Word> words;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t') {
            at++;
            continue;
        }
        Word word;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
            if (line[at] != '"') {
                word.Text += line[at++];
                continue;
            }
            // One quoted piece makes the whole word quoted, even an empty one, so "" is a word
            // with no text.
            word.Bare = false;
            std::string part;
            for (at++;;) {
                if (at >= line.size()) throw std::invalid_argument("a quote is not closed");
                if (line[at] == '"') break;
                if (line[at] == '\\') {
                    // An escaped quote is used up here together with its backslash and so never
                    // reaches the test for the closing quote.
                    at = UnescapeOne(line, at, part);
                } else {
                    part += line[at++];
                }
            }
            at++;  // the closing quote
            // The count applies to the piece just closed, not to the word so far: x"ab"*3 is
            // xababab, and *0 drops the piece. Characters after the digits carry on the same word.
            std::size_t copies = 1;
            if (at < line.size() && line[at] == '*') {
                std::size_t digits = at + 1;
                while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') digits++;
                if (digits == at + 1) throw std::invalid_argument("* wants a count");
                copies = std::stoul(line.substr(at + 1, digits - at - 1));
                at = digits;
            }
            for (std::size_t k = 0; k < copies; k++) word.Text += part;
        }
        words.push_back(word);
    }
    return words;
}

std::string Escape(const std::string& line) {
    std::string out;
    for (std::size_t at = 0; at < line.size();) {
        auto c = static_cast<unsigned char>(line[at]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == ' ' && at + 1 == line.size()) {
            // Only the last blank needs this; blanks before it are followed by something visible.
            out += "\\x20";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (std::size_t length = Utf8Length(line, at);
                   length > 0 && !Invisible(CodePoint(line, at, length))) {
            // The character is copied whole, and continue skips the single step at the bottom,
            // which would otherwise land inside it.
            out += line.substr(at, length);
            at += length;
            continue;
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\a') {
            out += "\\a";
        } else if (c == '\v') {
            out += "\\v";
        } else if (c == 0x1B) {
            out += "\\e";
        } else {
            // Room for the backslash, the x, two digits and the closing zero. Only one byte is
            // used up, so after a broken lead the next byte is judged afresh: 0xC3 followed by A
            // becomes \xC3A, which Unescape reads back correctly because it takes just two digits.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        at++;
    }
    return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // An empty from would be found at every position, and the loop would not end.
    if (from.empty()) return text;
    // The search resumes after the inserted text, so a to that contains from is not replaced
    // again: a to aa turns "aba" into "aabaa" and stops.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace transcript
