// The dump databases: a Logiqx XML DAT read whole into memory and checked,
// and the fix DAT of what a collection lacks.
//
// The text goes through two readers. A light scan of the whole file comes
// first: it walks the markup without building anything, holds the limits
// that keep a hostile file harmless (the nesting depth, the length of an
// attribute or a text, entities and characters XML does not define) and
// finds where each game, machine and header begins and ends. rapidxml then
// parses one such child at a time, in place and without changing a byte,
// into a pool that is emptied before the next: so the parser never recurses
// deeper than the scan allows, and the memory of a DAT is its text and what
// is kept of it, never a tree of the whole file. Every fault names the line
// it lies on, counted in the text as it was read.
#include "inspect/dat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <rapidxml/rapidxml.hpp>

#include "io/record_file.h"

namespace {

constexpr int DeepestNesting = 32;                       // levels of elements, datafile the first
constexpr std::size_t LongestValue = 64 * 1024;          // bytes of an attribute or a text
constexpr std::int64_t LargestRomSize = std::int64_t{1} << 40;
constexpr std::size_t LongestShownName = 40;             // of an entity or element in a message

// rapidxml reads the text without writing into it: entities are decoded
// here and names and values are taken with their lengths.
constexpr int ParseFlags = rapidxml::parse_non_destructive | rapidxml::parse_validate_closing_tags;

using Element = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

// Where the text is wrong and what is wrong there.
struct Fault {
    std::size_t At = 0;
    std::string What;
};

// A child element of datafile that the reader reads (a game, a machine or
// the header): from its '<' to just after its last '>'.
struct Child {
    std::size_t Start = 0;
    std::size_t End = 0;
};

// The line, counted from 1, of byte at of text; the end of a text whose
// last line ends is on that line.
std::int64_t LineOf(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    if (at == text.size() && at > 0 && text[at - 1] == '\n') at--;
    return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
}

// A name for a message: at most LongestShownName bytes of it.
std::string Shown(std::string_view name) {
    if (name.size() <= LongestShownName) return std::string(name);
    return std::string(name.substr(0, LongestShownName)) + "...";
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameStart(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The characters XML allows, as code points.
bool IsXmlCharacter(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The reference that starts at text[0] ('&'): its length with the ';' and
// the character it stands for, as a code point; length 0 where it is no
// reference XML defines.
struct Reference {
    std::size_t Length = 0;
    std::uint32_t Code = 0;
};

Reference ReadReference(std::string_view text) {
    static constexpr std::pair<std::string_view, char> Predefined[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& [name, character] : Predefined)
        if (text.substr(0, name.size()) == name)
            return {name.size(), static_cast<std::uint32_t>(character)};
    if (text.size() < 2 || text[1] != '#') return {};
    bool hex = text.size() > 2 && text[2] == 'x';
    std::size_t at = hex ? 3 : 2;
    std::uint32_t code = 0;
    std::size_t digits = 0;
    for (; at < text.size() && text[at] != ';'; at++, digits++) {
        int digit = hex ? HexValue(text[at]) : (text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : -1);
        if (digit < 0) return {};
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        if (code > 0x10FFFF) return {};  // no character, and no room to grow
    }
    if (at == text.size() || digits == 0 || !IsXmlCharacter(code)) return {};
    return {at + 1, code};
}

void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Raw text with its references decoded; the scan has seen each of them.
std::string Decoded(std::string_view raw) {
    std::size_t amp = raw.find('&');
    if (amp == std::string_view::npos) return std::string(raw);
    std::string out(raw.substr(0, amp));
    while (amp < raw.size()) {
        Reference reference = ReadReference(raw.substr(amp));
        if (reference.Length == 0) {
            out += raw[amp++];
        } else {
            AppendUtf8(out, reference.Code);
            amp += reference.Length;
        }
        std::size_t next = std::min(raw.find('&', amp), raw.size());
        out.append(raw.substr(amp, next - amp));
        amp = next;
    }
    return out;
}

// ---- The scan.

class Scan {
public:
    explicit Scan(std::string_view text) : Text(text) {}

    // Walks the whole document from byte start; false with Failure set at
    // the first fault.
    bool Document(std::size_t start);

    std::vector<Child> Children;  // of datafile that the reader reads, in order
    Fault Failure;

private:
    bool Fail(std::size_t at, std::string what) {
        Failure = {at, std::move(what)};
        return false;
    }
    bool AtEnd() const { return At >= Text.size(); }
    bool StartsWith(std::string_view start) const { return Text.substr(At, start.size()) == start; }
    void SkipBlanks() {
        while (!AtEnd() && IsBlank(Text[At])) At++;
    }
    // Moves past the first end found from here, or fails with what.
    bool SkipPast(std::string_view end, const char* what) {
        std::size_t found = Text.find(end, At);
        if (found == std::string_view::npos) return Fail(At, what);
        At = found + end.size();
        return true;
    }
    bool Name(std::string_view& name);
    bool CheckedReference();
    bool Misc(bool prolog);
    bool Doctype();
    bool StartTag(std::string_view& name, bool& empty);
    bool EndTag(std::string_view& name);
    bool Body();
    bool CharacterData(std::size_t end, const char* what);

    std::string_view Text;
    std::size_t At = 0;
};

bool Scan::Name(std::string_view& name) {
    std::size_t start = At;
    if (AtEnd() || !IsNameStart(Text[At])) return Fail(At, "not XML: a name was expected");
    while (!AtEnd() && IsNameChar(Text[At])) At++;
    name = Text.substr(start, At - start);
    return true;
}

bool Scan::CheckedReference() {
    Reference reference = ReadReference(Text.substr(At));
    if (reference.Length != 0) {
        At += reference.Length;
        return true;
    }
    std::size_t end = At + 1;
    while (end < Text.size() && end - At <= LongestShownName && Text[end] != ';' && !IsBlank(Text[end]) &&
           Text[end] != '<' && Text[end] != '&' && Text[end] != '"' && Text[end] != '\'')
        end++;
    if (end < Text.size() && Text[end] == ';' && end > At + 1) {
        std::string_view entity = Text.substr(At, end + 1 - At);
        if (entity[1] == '#') return Fail(At, "not a character XML allows: " + std::string(entity));
        return Fail(At, "an entity that XML does not define: " + std::string(entity));
    }
    return Fail(At, "not XML: an & that begins no entity");
}

// Text up to end, or to the next '<', whichever comes first: its
// references checked and its length held to LongestValue.
bool Scan::CharacterData(std::size_t end, const char* what) {
    std::size_t start = At;
    while (At < end) {
        while (At < end && Text[At] != '&' && Text[At] != '<') At++;
        if (At < end && Text[At] == '&') {
            if (!CheckedReference()) return false;
        } else {
            break;
        }
    }
    if (At - start > LongestValue) return Fail(start, what);
    return true;
}

// Comments, processing instructions and blanks around the root element,
// and the DOCTYPE before it; stops at the root's '<' or the end.
bool Scan::Misc(bool prolog) {
    while (true) {
        SkipBlanks();
        if (AtEnd()) return true;
        if (StartsWith("<!--")) {
            if (!SkipPast("-->", "not XML: a comment that never ends")) return false;
        } else if (StartsWith("<?")) {
            if (!SkipPast("?>", "not XML: a processing instruction that never ends")) return false;
        } else if (prolog && StartsWith("<!DOCTYPE")) {
            if (!Doctype()) return false;
        } else if (prolog && Text[At] == '<' && At + 1 < Text.size() && IsNameStart(Text[At + 1])) {
            return true;
        } else {
            return Fail(At, prolog ? "not XML: no element begins the file"
                                   : "not XML: more after the end of the datafile element");
        }
    }
}

// The document type: passed over, its internal subset too, and nothing it
// names is ever fetched.
bool Scan::Doctype() {
    std::size_t start = At;
    At += 9;
    bool subset = false;
    while (!AtEnd()) {
        char c = Text[At];
        if (c == '"' || c == '\'') {
            std::size_t close = Text.find(c, At + 1);
            if (close == std::string_view::npos) break;
            At = close + 1;
        } else if (subset && StartsWith("<!--")) {
            if (!SkipPast("-->", "not XML: a comment that never ends")) return false;
        } else if (c == '[' && !subset) {
            subset = true;
            At++;
        } else if (c == ']' && subset) {
            subset = false;
            At++;
        } else if (c == '>' && !subset) {
            At++;
            return true;
        } else {
            At++;
        }
    }
    return Fail(start, "not XML: a DOCTYPE that never ends");
}

// At '<' and a name: the tag with its attributes, each value's references
// checked and its length held to LongestValue. empty: it ends in "/>".
bool Scan::StartTag(std::string_view& name, bool& empty) {
    At++;
    if (!Name(name)) return false;
    while (true) {
        std::size_t before = At;
        SkipBlanks();
        if (AtEnd()) return Fail(At, "not XML: the file ends inside a tag");
        if (StartsWith("/>")) {
            At += 2;
            empty = true;
            return true;
        }
        if (Text[At] == '>') {
            At++;
            empty = false;
            return true;
        }
        if (At == before) return Fail(At, "not XML: a blank was expected between attributes");
        std::string_view attribute;
        if (!Name(attribute)) return false;
        SkipBlanks();
        if (AtEnd() || Text[At] != '=') return Fail(At, "not XML: an = was expected after " + Shown(attribute));
        At++;
        SkipBlanks();
        if (AtEnd() || (Text[At] != '"' && Text[At] != '\''))
            return Fail(At, "not XML: a quoted value was expected for " + Shown(attribute));
        char quote = Text[At++];
        std::size_t close = Text.find(quote, At);
        if (close == std::string_view::npos) return Fail(At, "not XML: a value that never ends");
        std::size_t start = At;
        if (!CharacterData(close, "an attribute longer than 64 KiB")) return false;
        if (At < close) return Fail(At, "not XML: a < in an attribute's value");
        if (close - start > LongestValue) return Fail(start, "an attribute longer than 64 KiB");
        At = close + 1;
    }
}

// At "</": the end tag.
bool Scan::EndTag(std::string_view& name) {
    At += 2;
    if (!Name(name)) return false;
    SkipBlanks();
    if (AtEnd() || Text[At] != '>') return Fail(At, "not XML: a > was expected to end </" + Shown(name));
    At++;
    return true;
}

// Everything inside datafile, after its start tag, to the end of its end
// tag. Loops instead of recursing, so no depth of the file reaches the stack.
bool Scan::Body() {
    // The names of the elements open, datafile the first: every end tag
    // must close the last of them.
    std::string_view open[DeepestNesting];
    int depth = 1;
    open[0] = "datafile";
    std::size_t childStart = 0;
    bool kept = false;  // the child open is one the reader reads
    while (true) {
        if (!CharacterData(Text.size(), "a text longer than 64 KiB")) return false;
        if (AtEnd()) return Fail(At, "not XML: the file ends before </datafile>");
        std::size_t tag = At;
        if (StartsWith("<!--")) {
            if (!SkipPast("-->", "not XML: a comment that never ends")) return false;
        } else if (StartsWith("<![CDATA[")) {
            std::size_t start = At;
            if (!SkipPast("]]>", "not XML: a CDATA section that never ends")) return false;
            if (At - start - 12 > LongestValue) return Fail(start, "a text longer than 64 KiB");
        } else if (StartsWith("<?")) {
            if (!SkipPast("?>", "not XML: a processing instruction that never ends")) return false;
        } else if (StartsWith("</")) {
            std::string_view name;
            if (!EndTag(name)) return false;
            depth--;
            if (name != open[depth])
                return Fail(tag, "not XML: </" + Shown(name) + "> ends <" + Shown(open[depth]) + ">");
            if (depth == 1 && kept) Children.push_back({childStart, At});
            if (depth == 0) return true;
        } else if (At + 1 < Text.size() && IsNameStart(Text[At + 1])) {
            if (depth == DeepestNesting) return Fail(At, "elements nested deeper than 32 levels");
            std::string_view name;
            bool empty = false;
            if (!StartTag(name, empty)) return false;
            if (depth == 1) {
                childStart = tag;
                kept = name == "game" || name == "machine" || name == "header";
                if (empty && kept) Children.push_back({childStart, At});
            }
            if (!empty) open[depth++] = name;
        } else {
            return Fail(At, "not XML: a < that begins no tag");
        }
    }
}

bool Scan::Document(std::size_t start) {
    At = start;
    // Characters XML allows nowhere: a control character, a NUL.
    for (std::size_t k = start; k < Text.size(); k++) {
        unsigned char c = static_cast<unsigned char>(Text[k]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            char what[64];
            std::snprintf(what, sizeof what, "not XML: the control character 0x%02X", c);
            return Fail(k, what);
        }
    }
    if (!Misc(true)) return false;
    if (AtEnd()) return Fail(At, "no datafile element");
    std::size_t root = At;
    std::string_view name;
    bool empty = false;
    if (!StartTag(name, empty)) return false;
    if (name != "datafile") return Fail(root, "no datafile element: the file's element is " + Shown(name));
    if (!empty && !Body()) return false;
    return Misc(false);
}

// ---- The children, each through rapidxml.

std::string_view NameOf(const Element* element) { return {element->name(), element->name_size()}; }
std::string_view NameOf(const Attribute* attribute) { return {attribute->name(), attribute->name_size()}; }
std::string_view RawValue(const Attribute* attribute) { return {attribute->value(), attribute->value_size()}; }

// Reads one child of datafile, as rapidxml parsed it, into dat; its nodes
// point into the text held, which Text begins.
class ChildReader {
public:
    explicit ChildReader(Dat& dat) : Into(dat) {}

    bool Read(const Element* element);
    const char* Text = nullptr;  // the first byte of the text held, which faults count from
    Fault Failure;

private:
    bool Fail(const char* at, std::string what) {
        Failure = {static_cast<std::size_t>(at - Text), std::move(what)};
        return false;
    }
    bool Attributes(const Element* element, std::vector<std::pair<std::string, std::string>>& into);
    bool Game(const Element* element);
    bool Rom(const Element* element, DatRom& rom);
    void Header(const Element* element);

    Dat& Into;
    bool HeaderRead = false;
};

// The text inside element: its data decoded, its CDATA as it stands, and
// the blanks at either end left out, so that a name set on lines of its
// own reads as the name.
std::string TextOf(const Element* element) {
    std::string text;
    for (const Element* node = element->first_node(); node != nullptr; node = node->next_sibling()) {
        if (node->type() == rapidxml::node_data)
            text += Decoded({node->value(), node->value_size()});
        else if (node->type() == rapidxml::node_cdata)
            text.append(node->value(), node->value_size());
    }
    std::size_t first = 0, end = text.size();
    while (first < end && IsBlank(text[first])) first++;
    while (end > first && IsBlank(text[end - 1])) end--;
    return text.substr(first, end - first);
}

// Every attribute of element, decoded, in order; one name given twice is a fault.
bool ChildReader::Attributes(const Element* element,
                             std::vector<std::pair<std::string, std::string>>& into) {
    std::size_t count = 0;
    for (const Attribute* a = element->first_attribute(); a != nullptr; a = a->next_attribute()) count++;
    into.reserve(count);
    for (const Attribute* a = element->first_attribute(); a != nullptr; a = a->next_attribute()) {
        // A fault only where it matters: among the attributes this reader uses.
        static constexpr std::string_view Used[] = {"name", "size", "crc", "md5", "sha1", "status", "serial"};
        std::string_view name = NameOf(a);
        if (std::find(std::begin(Used), std::end(Used), name) != std::end(Used))
            for (const auto& [earlier, value] : into)
                if (earlier == name) return Fail(a->name(), "not XML: the attribute " + std::string(name) + " given twice");
        into.emplace_back(std::string(name), Decoded(RawValue(a)));
    }
    return true;
}

void ChildReader::Header(const Element* element) {
    if (HeaderRead) return;
    HeaderRead = true;
    for (const Element* field = element->first_node(); field != nullptr; field = field->next_sibling()) {
        if (field->type() != rapidxml::node_element) continue;
        std::string_view name = NameOf(field);
        if (name == "name") Into.Name = TextOf(field);
        else if (name == "description") Into.Description = TextOf(field);
        else if (name == "version") Into.Version = TextOf(field);
    }
}

const Attribute* Find(const Element* element, const char* name) {
    return element->first_attribute(name, std::strlen(name));
}

bool ChildReader::Rom(const Element* element, DatRom& rom) {
    if (!Attributes(element, rom.Attributes)) return false;
    const Attribute* name = Find(element, "name");
    if (name == nullptr) return Fail(element->name(), "a rom without a name");
    const Attribute* size = Find(element, "size");
    if (size == nullptr) return Fail(element->name(), "a rom without a size");
    for (const auto& [key, value] : rom.Attributes) {
        if (key == "name") {
            rom.Name = value;
        } else if (key == "size") {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
                return Fail(size->value(), "the size \"" + Shown(value) + "\" is not a decimal number");
            std::int64_t bytes = 0;
            for (char digit : value) {
                bytes = bytes * 10 + (digit - '0');
                if (bytes > LargestRomSize)
                    return Fail(size->value(), "the size " + Shown(value) + " is above 2^40 bytes");
            }
            rom.Size = bytes;
        } else if (key == "crc" || key == "md5" || key == "sha1") {
            std::size_t digits = key == "crc" ? 8 : key == "md5" ? 32 : 40;
            const char* at = Find(element, key.c_str())->value();
            if (value.size() != digits ||
                !std::all_of(value.begin(), value.end(), [](char c) { return HexValue(c) >= 0; }))
                return Fail(at, "the " + key + " \"" + Shown(value) + "\" is not " + std::to_string(digits) +
                                    " hexadecimal digits");
            std::string lower = value;
            for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
            (key == "crc" ? rom.Crc32 : key == "md5" ? rom.Md5 : rom.Sha1) = std::move(lower);
        } else if (key == "status") {
            if (value == "good") rom.Status = RomStatus::Good;
            else if (value == "verified") rom.Status = RomStatus::Verified;
            else if (value == "baddump") rom.Status = RomStatus::BadDump;
            else if (value == "nodump") rom.Status = RomStatus::NoDump;
            else
                return Fail(Find(element, "status")->value(),
                            "the status \"" + Shown(value) + "\" is none of good, verified, baddump, nodump");
        } else if (key == "serial") {
            rom.Serial = value;
        }
    }
    return true;
}

bool ChildReader::Game(const Element* element) {
    DatGame& game = Into.Games.emplace_back();
    if (!Attributes(element, game.Attributes)) return false;
    const Attribute* name = Find(element, "name");
    if (name == nullptr) return Fail(element->name(), "a " + std::string(NameOf(element)) + " without a name");
    game.Name = Decoded(RawValue(name));
    std::size_t roms = 0;
    for (const Element* child = element->first_node("rom", 3); child != nullptr;
         child = child->next_sibling("rom", 3))
        roms++;
    game.Roms.reserve(roms);
    bool described = false;
    for (const Element* child = element->first_node(); child != nullptr; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        std::string_view kind = NameOf(child);
        if (kind == "rom") {
            if (!Rom(child, game.Roms.emplace_back())) return false;
        } else if (kind == "description" && !described) {
            described = true;
            game.Description = TextOf(child);
        }
    }
    return true;
}

bool ChildReader::Read(const Element* element) {
    std::string_view kind = NameOf(element);
    if (kind == "game" || kind == "machine") return Game(element);
    if (kind == "header") Header(element);
    return true;
}

bool IsGame(std::string_view text, const Child& child) {
    std::string_view tag = text.substr(child.Start + 1, 8);
    auto named = [&](std::string_view name) {
        return tag.substr(0, name.size()) == name &&
               (tag.size() == name.size() || !IsNameChar(tag[name.size()]));
    };
    return named("game") || named("machine");
}

// ---- The fix DAT.

std::string Escaped(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\t': out += attribute ? "&#9;" : "\t"; break;
            case '\n': out += attribute ? "&#10;" : "\n"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

void WriteAttributes(std::string& out, const std::vector<std::pair<std::string, std::string>>& attributes) {
    for (const auto& [name, value] : attributes) out += " " + name + "=\"" + Escaped(value, true) + "\"";
}

// Parses each child of children through rapidxml into dat. text holds the
// file from byte base on, and less of it as the children go by; linesBefore
// counts the lines that end before it. False with fault (at in text) set
// at the first fault.
bool ReadChildren(std::string& text, const std::vector<Child>& children, Dat& dat, Fault& fault,
                  std::int64_t& linesBefore) {
    auto document = std::make_unique<rapidxml::xml_document<char>>();
    ChildReader reader(dat);
    std::size_t base = 0;
    for (const Child& child : children) {
        // Once more than half of the text held lies behind, the rest is
        // kept alone: the text read shrinks as the games kept grow.
        if (child.Start - base > text.size() / 2) {
            std::size_t from = child.Start - base;
            linesBefore += std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(from), '\n');
            std::string rest(text, from);
            text.swap(rest);
            base = child.Start;
        }
        char* first = text.data() + (child.Start - base);
        char* end = text.data() + (child.End - base);
        reader.Text = text.data();
        // rapidxml reads up to a NUL: one stands after the child while it
        // is parsed, and the byte it covers is put back.
        char after = *end;
        *end = '\0';
        bool read = false;
        try {
            document->parse<ParseFlags>(first);
            const Element* element = document->first_node();
            read = element != nullptr && reader.Read(element);
            fault = element != nullptr ? reader.Failure : Fault{child.Start - base, "not XML: no element"};
        } catch (const rapidxml::parse_error& problem) {
            fault = {static_cast<std::size_t>(problem.where<char>() - text.data()),
                     std::string("not XML: ") + problem.what()};
        }
        *end = after;
        document->clear();
        if (!read) return false;
    }
    return true;
}

}  // namespace

bool ParseDat(std::string text, Dat& dat, std::string& error) {
    dat.Name.clear();
    dat.Description.clear();
    dat.Version.clear();
    dat.Games.clear();
    std::string_view whole = text;
    std::size_t start = whole.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;

    Scan scan(whole);
    Fault fault;                   // At: in text
    std::int64_t linesBefore = 0;  // the lines that end before text
    bool read = scan.Document(start);
    if (!read) {
        fault = scan.Failure;
    } else {
        dat.Games.reserve(static_cast<std::size_t>(
            std::count_if(scan.Children.begin(), scan.Children.end(),
                          [&](const Child& child) { return IsGame(whole, child); })));
        read = ReadChildren(text, scan.Children, dat, fault, linesBefore);
    }
    if (read) return true;
    error = "line " + std::to_string(linesBefore + LineOf(text, fault.At)) + ": " + fault.What;
    dat.Name.clear();
    dat.Description.clear();
    dat.Version.clear();
    dat.Games.clear();
    dat.Games.shrink_to_fit();
    return false;
}

// The largest DAT read: the dump groups' largest are a few hundred MiB, and
// a DAT holds about four times its size while it is read.
constexpr std::size_t MostDatBytes = std::size_t{1} << 30;

bool ReadDat(const std::string& path, Dat& dat, std::string& error) {
    dat.Path = path;
    std::string text;
    std::string reason;
    if (!ReadWholeFile(path.c_str(), MostDatBytes, text, reason)) {
        error = "line 1: " + reason;
        return false;
    }
    return ParseDat(std::move(text), dat, error);
}

std::string FixDatText(const std::vector<MissingGame>& games) {
    std::vector<const Dat*> from;
    for (const MissingGame& game : games)
        if (std::find(from.begin(), from.end(), game.From) == from.end()) from.push_back(game.From);
    std::string names;
    for (const Dat* dat : from) {
        if (!names.empty()) names += ", ";
        names += dat->Name.empty() ? dat->Path : dat->Name;
    }
    if (names.empty()) names = "no DAT";

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile>\n\t<header>\n";
    out += "\t\t<name>" + Escaped("Missing from " + names, false) + "</name>\n";
    out += "\t\t<description>" + Escaped("The games and roms of " + names + " that no image matched", false) +
           "</description>\n\t</header>\n";
    for (const MissingGame& missing : games) {
        out += "\t<game";
        WriteAttributes(out, missing.Game->Attributes);
        out += ">\n";
        if (!missing.Game->Description.empty())
            out += "\t\t<description>" + Escaped(missing.Game->Description, false) + "</description>\n";
        for (std::size_t rom : missing.MissingRoms) {
            if (rom >= missing.Game->Roms.size()) continue;
            out += "\t\t<rom";
            WriteAttributes(out, missing.Game->Roms[rom].Attributes);
            out += "/>\n";
        }
        out += "\t</game>\n";
    }
    out += "</datafile>\n";
    return out;
}
