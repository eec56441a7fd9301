/*
 * Makes the bytes of a file from the words of a recipe. Build cuts the words at each bare "|",
 * gives the first piece to Source and the later ones to Step, and hands the same byte vector
 * along, so a step works on what the previous one left. Both read their words through Args, a
 * cursor that moves forward only, and leftover words are an error. The images and layouts
 * themselves come from the fixture functions; the code here parses, checks and chooses.
 */
#include "recipes.h"

#include <functional>
#include <map>
#include <stdexcept>

#include "games.h"

namespace transcript {

namespace {

using fixture::Bytes;

// stoull stops quietly at the first character it cannot use, so used has to reach the end: 12k is
// no number. Its exceptions, for no digits or too large a value, become false.
bool IsNumber(const std::string& text) {
    if (text.empty()) return false;
    std::size_t used = 0;
    try {
        std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size();
}

std::uint64_t Number(const std::string& text) {
    if (!IsNumber(text)) throw std::invalid_argument("\"" + text + "\" is no number");
    return std::stoull(text, nullptr, 0);
}

// 0 means that word is no unit; Size then counts single bytes and leaves the word unread.
std::uint64_t Unit(const std::string& word) {
    static const std::map<std::string, std::uint64_t> units = {
        {"byte", 1},
        {"bytes", 1},
        {"record", fixture::Record},
        {"records", fixture::Record},
        {"block", fixture::Block},
        {"blocks", fixture::Block},
        {"mbit", fixture::Mbit},
    };
    auto unit = units.find(word);
    return unit == units.end() ? 0 : unit->second;
}

// The words of one source or step, read from the front.
class Args {
  public:
    // The iterators point into the vector given to Build, so that vector has to outlive Args and
    // the references Next returns.
    Args(std::vector<Word>::const_iterator first, std::vector<Word>::const_iterator last)
        : at_(first), last_(last) {}
    bool Done() const { return at_ == last_; }
    const std::string& Next() {
        if (Done()) throw std::invalid_argument("a recipe step wants more words");
        return (at_++)->Text;
    }
    // A quoted number does not count, so "5" in quotes is never read as part of a size.
    bool NextIsNumber() const { return !Done() && at_->Bare && IsNumber(at_->Text); }

    // Numbers, each with an optional unit, added up; all but the last word
    // when keepLast.
    std::size_t Size(bool keepLast = false) {
        if (!NextIsNumber()) throw std::invalid_argument("a size wants a number");
        std::uint64_t total = 0;
        // With keepLast the final word is left for the caller. In "bytes 2 records 7" the loop
        // reads 2 and its unit, then stops at 7, which Source takes as the value to fill with.
        while (NextIsNumber() && !(keepLast && at_ + 1 == last_)) {
            std::uint64_t count = Number(Next());
            std::uint64_t unit = Done() ? 0 : Unit(at_->Text);
            if (unit != 0) at_++;
            total += count * (unit == 0 ? 1 : unit);
        }
        return static_cast<std::size_t>(total);
    }

    void End() const {
        if (!Done()) throw std::invalid_argument("\"" + at_->Text + "\" is more than the step takes");
    }

  private:
    std::vector<Word>::const_iterator at_, last_;
};

// The maps hold pointers into the local cartridge, so storing through them sets its fields; a
// field the recipe does not name keeps the default Cartridge gives it.
Bytes Image(Args& args) {
    std::size_t size = args.Size();
    fixture::Cartridge cartridge;
    const std::map<std::string, std::string*> texts = {
        {"machine", &cartridge.Machine}, {"copyright", &cartridge.Copyright}, {"date", &cartridge.Date},
        {"name1", &cartridge.Name1},     {"name2", &cartridge.Name2},         {"serial", &cartridge.Serial},
    };
    const std::map<std::string, std::uint32_t*> numbers = {
        {"start", &cartridge.Start},
        {"end", &cartridge.End},
        {"jump", &cartridge.Jump},
    };
    while (!args.Done()) {
        const std::string& field = args.Next();
        // The split is at the first equals sign, so a value may contain others.
        std::size_t equals = field.find('=');
        if (equals == std::string::npos) throw std::invalid_argument("\"" + field + "\" is no field=value");
        std::string key = field.substr(0, equals), value = field.substr(equals + 1);
        if (auto text = texts.find(key); text != texts.end()) {
            *text->second = value;
        } else if (auto number = numbers.find(key); number != numbers.end()) {
            *number->second = static_cast<std::uint32_t>(Number(value));
        } else if (key == "states") {
            // Writes the same field as end=, so when a recipe gives both, the later one counts.
            cartridge.End = fixture::EndOf(Number(value));
        } else {
            throw std::invalid_argument("no field " + key);
        }
    }
    return fixture::MakeImage(size, cartridge);
}

Bytes Source(const std::string& name, Args& args) {
    Bytes bytes;
    if (name == "empty") {
    } else if (name == "bytes") {
        std::size_t count = args.Size(true);
        bytes.assign(count, static_cast<std::uint8_t>(Number(args.Next())));
    } else if (name == "text") {
        const std::string& text = args.Next();
        bytes.assign(text.begin(), text.end());
    } else if (name == "game") {
        bytes = fixture::Game(Number(args.Next()));
    } else if (name == "padded") {
        bytes = fixture::PaddedGame();
    } else if (name == "image") {
        // Image reads until no words are left, so it needs no End check.
        return Image(args);
    } else {
        throw std::invalid_argument("no source " + name);
    }
    args.End();
    return bytes;
}

void Step(const std::string& name, Args& args, Bytes& bytes) {
    if (name == "smd") {
        bytes = fixture::ToSmd(bytes);
    } else if (name == "mgd2") {
        bytes = fixture::ToMgd2(bytes);
    } else if (name == "from-smd") {
        bytes = fixture::FromSmd(bytes);
    } else if (name == "from-mgd2") {
        bytes = fixture::FromMgd2(bytes);
    } else if (name == "cut") {
        // Resizing also works upwards: a size above the present one pads with zeros.
        bytes.resize(args.Size(), 0);
    } else if (name == "zeros") {
        bytes.resize(bytes.size() + args.Size(), 0);
    } else if (name == "tail") {
        bytes = fixture::WithTail(bytes, args.Size());
    } else if (name == "set") {
        std::size_t offset = Number(args.Next());
        // The offset has to lie inside the present bytes; set changes a byte and does not lengthen
        // the file.
        if (offset >= bytes.size()) throw std::invalid_argument("set beyond the end");
        bytes[offset] = static_cast<std::uint8_t>(Number(args.Next()));
    } else if (name == "old-header") {
        // An older tool's SMD header: byte 1 clear, the unused bytes not.
        if (bytes.size() < fixture::Record) throw std::invalid_argument("old-header wants a header");
        bytes[1] = 0x00;
        for (std::size_t k = 11; k < fixture::Record; k++) bytes[k] = fixture::PatternByte(k + 7);
    } else {
        throw std::invalid_argument("no step " + name);
    }
    args.End();
}

}  // namespace

Bytes Build(const std::vector<Word>& words) {
    Bytes bytes;
    bool first = true;
    // The test of first lets an empty list of words in once, so that it is refused below as an
    // empty step instead of giving an empty file.
    for (auto from = words.begin(); from != words.end() || first;) {
        // Only a bare "|" ends a piece; a quoted one stays a word, as in text "|".
        auto to = from;
        while (to != words.end() && !(to->Bare && to->Text == "|")) to++;
        // Catches a leading "|" and two in a row, and has to come before from + 1 is formed.
        if (from == to) throw std::invalid_argument("a recipe step is empty");
        Args args(from + 1, to);
        if (first) {
            bytes = Source(from->Text, args);
        } else {
            Step(from->Text, args, bytes);
        }
        first = false;
        from = to == words.end() ? to : to + 1;
        // After a final "|" the loop would simply end, and the unfinished recipe would pass as a
        // complete one.
        if (to != words.end() && from == words.end()) throw std::invalid_argument("a recipe ends with |");
    }
    return bytes;
}

}  // namespace transcript
