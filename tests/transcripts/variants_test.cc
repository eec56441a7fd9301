// The runs that show what a case file shows, for every other mode, layout or
// word it holds for: each is that case with a change (the mode word, the
// source's layout, the destination left out, the message the mode gives),
// played and checked whole as the case is: the status, every line of both
// outputs, and a folder left as the case leaves it. So one file stands for
// a behaviour, and this table for where else it holds.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "modes.h"
#include "transcript.h"

namespace {

struct Variant {
    std::string Name;
    std::string Base;  // the case file, under the transcripts' folder
    transcript::Change Change;
};

// A variant is named by its test name, after its case file.
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.Base << " " << variant.Name; }

struct LayoutRecipe {
    modes::Layout Layout;
    std::string Name;
    std::string Step;  // what turns a raw game into the layout
};

const std::vector<LayoutRecipe> Layouts = {
    {modes::Layout::Bin, "bin", ""},
    {modes::Layout::Mgd2, "mgd2", " | mgd2"},
    {modes::Layout::Smd, "smd", " | smd"},
};

// The step to a layout; a layout this table lacks gives a step no recipe
// knows, so its variants fail and say so.
std::string StepTo(modes::Layout layout) {
    for (const LayoutRecipe& recipe : Layouts)
        if (recipe.Layout == layout) return recipe.Step;
    return " | a-layout-the-variants-lack";
}

// The mode the case file runs, found by its first run word. The variants are
// made before any test runs: a case file that cannot be read is the failure
// of its variants' tests, not of the listing, so the first mode stands in.
const modes::Mode& ModeOf(const std::string& base) {
    try {
        return modes::Named(transcript::Parse(transcript::Folder() + "/" + base).Args.at(0));
    } catch (const std::exception&) {
        return modes::All().front();
    }
}

// The case's destination "out" there as it is, or left out: either way the
// refusal makes nothing and changes nothing.
void BothDestinations(std::vector<Variant>& variants, Variant variant) {
    variants.push_back(variant);
    variant.Name += "_no_out";
    variant.Change.Without.push_back("out");
    variants.push_back(variant);
}

// A test name of words written with dashes: "dev-null" is dev_null.
std::string Underscored(std::string words) {
    for (char& c : words)
        if (c == '-') c = '_';
    return words;
}

// The variants more, each made of the case file base.
void Add(std::vector<Variant>& variants, const std::string& base, std::vector<Variant> more) {
    for (Variant& variant : more) {
        variant.Base = base;
        variants.push_back(variant);
    }
}

// A conversion refused before it makes anything, in every mode: a source in
// another layout than the mode reads, a source that is no image, a missing
// source (both cases of the mode word), a destination that is the source.
std::vector<Variant> Refusals() {
    std::vector<Variant> variants;
    const modes::Mode& given = ModeOf("refuse/given-another-layout.transcript");
    for (const modes::Mode& mode : modes::All())
        for (const LayoutRecipe& layout : Layouts) {
            if (layout.Layout == mode.From) continue;
            BothDestinations(variants, {"refuse_" + mode.Word + "_given_" + layout.Name,
                                        "refuse/given-another-layout.transcript",
                                        {mode.Word, {"file source = game 3" + layout.Step}, {},
                                         {{given.WrongLayout, mode.WrongLayout}}}});
        }
    const modes::Mode& noImage = ModeOf("refuse/given-no-image.transcript");
    for (const modes::Mode& mode : modes::All())
        for (const std::string records : {"4", "5"})
            BothDestinations(variants, {"refuse_" + mode.Word + "_no_image_of_" + records,
                                        "refuse/given-no-image.transcript",
                                        {mode.Word, {"file source = bytes " + records + " records 0x20"}, {},
                                         {{noImage.WrongLayout, mode.WrongLayout}}}});
    for (const modes::Mode& mode : modes::All())
        for (const std::string& word : {mode.Word, modes::LowerCase(mode.Word)})
            BothDestinations(variants, {"refuse_" + word + "_missing_source", "refuse/missing-source.transcript",
                                        {word, {}, {}, {}}});
    for (const std::string road : {"dot-slash", "hard-link", "same-path", "symbolic-link", "through-a-folder"})
        for (const modes::Mode& mode : modes::All())
            variants.push_back({"refuse_" + mode.Word + "_into_its_source_by_" + Underscored(road),
                                "refuse/into-its-source-by-" + road + ".transcript",
                                {mode.Word, {"file game = game 3" + StepTo(mode.From)}, {}, {}}});
    return variants;
}

// A conversion from what holds no image, in every mode.
std::vector<Variant> FromNoImage() {
    std::vector<Variant> variants;
    for (const std::string what : {"a-fifo", "a-folder", "an-empty-file", "dev-null"})
        for (const modes::Mode& mode : modes::All())
            variants.push_back({"odd_" + mode.Word + "_from_" + Underscored(what),
                                "odd/conversion-from-" + what + ".transcript", {mode.Word, {}, {}, {}}});
    return variants;
}

// A lower-case mode word does exactly what the upper-case word does.
std::vector<Variant> LowerCase() {
    std::vector<Variant> variants;
    for (const modes::Mode& mode : modes::All())
        variants.push_back({"convert_" + modes::LowerCase(mode.Word),
                            "convert/game-of-12-blocks-" + modes::LowerCase(mode.Word) + ".transcript",
                            {modes::LowerCase(mode.Word), {}, {}, {}}});
    return variants;
}

// The runs written out for MS that every mode makes the same way, each with
// the mode's own files and title: the whole screen of a conversion of 40
// blocks, and a destination that exists, longer than the result, replaced
// whole by a conversion of 3 blocks. A mode that counts each block twice,
// by halves, ends the counter of an odd count of blocks one short.
std::vector<Variant> EveryMode() {
    struct Family {
        std::string Name;
        std::vector<std::string> Files;  // the case's files but the source, as they are
        long Blocks;
    };
    std::vector<Variant> variants;
    for (const Family& family : std::vector<Family>{{"screen", {}, 40},
                                                    {"existing-destination", {"bytes 10 blocks 0xEE"}, 3}}) {
        std::string base = "convert/" + family.Name + "-ms.transcript";
        const modes::Mode& given = ModeOf(base);
        const std::string source = modes::FileName(given.From), result = "out" + modes::FileName(given.To);
        const std::string blocks = std::to_string(family.Blocks);
        for (const modes::Mode& mode : modes::All()) {
            const std::string from = modes::FileName(mode.From), to = "out" + modes::FileName(mode.To);
            transcript::Change change{mode.Word, {}, {source, result}, {{given.Title, mode.Title}}};
            for (const std::string& recipe : family.Files) change.Head.push_back("file " + to + " = " + recipe);
            change.Head.insert(change.Head.end(),
                               {"file " + from + " = game " + blocks + StepTo(mode.From),
                                "run " + mode.Word + " " + from + " " + to,
                                "after " + to + " = game " + blocks + StepTo(mode.To)});
            if (mode.TwoPasses && family.Blocks % 2 == 1)
                change.Says.push_back({"Current block : " + blocks + " ",
                                       "Current block : " + std::to_string(family.Blocks - 1) + " "});
            variants.push_back({"convert_" + Underscored(family.Name) + "_" + modes::LowerCase(mode.Word), base,
                                change});
        }
    }
    return variants;
}

// The words and counts of arguments that are no command: each shows the
// help, as the case written out does.
std::vector<Variant> Help() {
    std::vector<Variant> variants;
    Add(variants, "help/no-arguments.transcript",
        {{"help_two_arguments", "", {std::nullopt, {"run image.mgd dest.smd"}, {}, {}}},
         {"help_four_arguments", "", {std::nullopt, {"run MS image.mgd dest.smd more"}, {}, {}}},
         {"help_five_arguments", "", {std::nullopt, {"run MS image.mgd dest.smd more \"and more\""}, {}, {}}},
         {"help_question_mark_and_a_file", "", {std::nullopt, {"run ? image.mgd"}, {}, {}}}});
    // Not a mode word: close to one, or a mode word with more around it.
    const std::vector<std::pair<std::string, std::string>> words = {
        {"M", "M"},         {"MSB", "MSB"},          {"Ms", "Ms"},       {"mS", "mS"},
        {"empty", ""},      {"leading_blank", " MS"}, {"line_end", "ms\n"}, {"question_mark", "?"},
        {"trailing_blank", "MS "}, {"thirty_blanks", "MS" + std::string(30, ' ')},
    };
    for (const auto& [name, word] : words)
        Add(variants, "help/not-a-mode-word.transcript",
            {{"help_mode_word_" + name, "", {word, {}, {}, {}}},
             {"help_mode_word_" + name + "_no_out", "", {word, {}, {"dest.smd"}, {}}}});
    Add(variants, "help/not-a-mode-word.transcript",
        {{"help_mode_word_XX_no_out", "", {std::nullopt, {}, {"dest.smd"}, {}}}});
    Add(variants, "help/option-V.transcript", {{"help_option_version", "", {"--version", {}, {}, {}}}});
    Add(variants, "help/option-h.transcript", {{"help_option_help", "", {"--help", {}, {}, {}}}});
    Add(variants, "help/option-V-beside-a-file-of-that-name.transcript",
        {{"help_option_version_beside_a_file", "",
          {"--version", {"file --version = image 1 mbit states=1 | smd"}, {"-V"}, {}}}});
    Add(variants, "help/option-h-beside-a-file-of-that-name.transcript",
        {{"help_option_help_beside_a_file", "",
          {"--help", {"file --help = image 1 mbit states=1 | smd"}, {"-h"}, {}}}});
    // An option is one only alone.
    Add(variants, "help/option-h-with-files.transcript",
        {{"help_option_V_and_h", "", {std::nullopt, {"run -V -h"}, {}, {}}},
         {"help_option_help_twice", "", {std::nullopt, {"run --help --help"}, {}, {}}},
         {"help_option_version_with_files", "", {std::nullopt, {"run --version image.mgd dest.smd"}, {}, {}}}});
    // Only the four words alone are options: any other single word is a file.
    for (const auto& [name, word] : std::vector<std::pair<std::string, std::string>>{
             {"HELP", "--HELP"}, {"Version", "--Version"}, {"hV", "-hV"}, {"help_and_a_blank", "--help "},
             {"help_is_1", "--help=1"}, {"help_one_dash", "-help"}, {"help_three_dashes", "---help"},
             {"one_dash", "-"}, {"two_dashes", "--"}, {"v", "-v"}, {"versio", "--versio"}})
        Add(variants, "help/not-an-option.transcript",
            {{"help_not_an_option_" + name, "", {word, {}, {}, {{"Zelmorf: -H:", "Zelmorf: " + word + ":"}}}}});
    return variants;
}

// The replies to the question whether to cut an image to what its header
// states: a reply is yes when its first line starts with "yes" in one of
// three ways of writing it, and no otherwise. Each is shown after the
// question as it was typed.
std::vector<Variant> Replies() {
    struct Reply {
        std::string Name;
        std::string Input;  // as a transcript writes it
        std::string Shown;  // the reply's first line
    };
    std::vector<Variant> variants;
    for (const Reply& reply : std::vector<Reply>{{"YES", "\"YES\\n\"", "YES"},
                                                 {"YES_bang", "\"YES!\\n\"", "YES!"},
                                                 {"Yes", "\"Yes\\n\"", "Yes"},
                                                 {"yes_at_the_end_of_input", "yes", "yes"},
                                                 {"yes_please", "\"yes please\\n\"", "yes please"},
                                                 {"Yessir", "\"Yessir\\n\"", "Yessir"}})
        Add(variants, "trim/reply-yes.transcript",
            {{"trim_reply_" + reply.Name, "",
              {std::nullopt, {"stdin " + reply.Input}, {}, {{"(Yes/No) ? yes", "(Yes/No) ? " + reply.Shown}}}}});
    for (const Reply& reply : std::vector<Reply>{{"Y", "\"Y\\n\"", "Y"},
                                                 {"y", "\"y\\n\"", "y"},
                                                 {"ye", "\"ye\\n\"", "ye"},
                                                 {"mixed_case", "\"yEs\\n\"", "yEs"},
                                                 {"leading_blank", "\" yes\\n\"", " yes"},
                                                 {"empty_line", "\"\\n\"", ""},
                                                 {"end_of_input", "\"\"", ""},
                                                 {"only_the_first_line", "\"no\\nyes\\n\"", "no"}})
        Add(variants, "trim/reply-no.transcript",
            {{"trim_reply_" + reply.Name, "",
              {std::nullopt, {"stdin " + reply.Input}, {}, {{"(Yes/No) ? no", "(Yes/No) ? " + reply.Shown}}}}});
    return variants;
}

// Whether a and b are one run: the same files, command line, input, results
// and files after.
bool SameRun(const transcript::Case& a, const transcript::Case& b) {
    auto recipe = [](const std::vector<transcript::Word>& words) {
        std::string text;
        for (const transcript::Word& word : words) text += word.Text + "\n";
        return text;
    };
    if (a.Args != b.Args || a.Input != b.Input || a.Entries.size() != b.Entries.size() ||
        a.Output.Lines != b.Output.Lines || a.Errors.Lines != b.Errors.Lines)
        return false;
    for (std::size_t k = 0; k < a.Entries.size(); k++)
        if (a.Entries[k].Name != b.Entries[k].Name || a.Entries[k].What != b.Entries[k].What ||
            a.Entries[k].Target != b.Entries[k].Target || recipe(a.Entries[k].Recipe) != recipe(b.Entries[k].Recipe))
            return false;
    if (a.Afters.size() != b.Afters.size()) return false;
    for (std::size_t k = 0; k < a.Afters.size(); k++)
        if (a.Afters[k].Name != b.Afters[k].Name || recipe(a.Afters[k].Recipe) != recipe(b.Afters[k].Recipe))
            return false;
    return true;
}

// Every variant of the tables but those that are their case file itself.
std::vector<Variant> All() {
    std::vector<Variant> all;
    for (auto table : {Refusals, FromNoImage, LowerCase, EveryMode, Help, Replies})
        for (Variant& variant : table()) {
            try {
                transcript::Case base = transcript::Parse(transcript::Folder() + "/" + variant.Base);
                if (SameRun(base, transcript::Vary(base, variant.Change))) continue;
            } catch (const std::exception&) {
                // the test of the variant tells why
            }
            all.push_back(variant);
        }
    return all;
}

class Variation : public testing::TestWithParam<Variant> {};

TEST_P(Variation, Holds) {
    transcript::Options options = transcript::Options::FromEnvironment();
    options.Update = false;  // a rewrite is the case file's, never its variants'
    transcript::Case c;
    try {
        c = transcript::Vary(transcript::Parse(transcript::Folder() + "/" + GetParam().Base), GetParam().Change);
    } catch (const std::exception& why) {
        FAIL() << GetParam().Base << ": " << why.what();
    }
    std::string unmet = transcript::Unmet(c, options);
    if (!unmet.empty()) GTEST_SKIP() << GetParam().Base << " needs " << unmet;
    for (const std::string& failure : transcript::Play(c, options)) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(, Variation, testing::ValuesIn(All()),
                         [](const testing::TestParamInfo<Variant>& info) { return info.param.Name; });

}  // namespace
