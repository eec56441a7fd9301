// The one driver of the transcripts: every case file under this folder is a
// test of its own, played against the real program and checked whole. With
// ZELMORF_UPDATE_TRANSCRIPTS=1 each case is written back with what the
// program now shows, for a deliberate change of wording to be one command
// and a diff.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "transcript.h"

namespace {

// Each case by its path under this folder.
std::vector<std::string> Cases() {
    std::vector<std::string> names;
    for (const std::string& path : transcript::CaseFiles(transcript::Folder()))
        names.push_back(std::filesystem::relative(path, transcript::Folder()).generic_string());
    return names;
}

class Transcript : public testing::TestWithParam<std::string> {};

TEST_P(Transcript, Holds) {
    transcript::Options options = transcript::Options::FromEnvironment();
    transcript::Case c;
    try {
        c = transcript::Parse(transcript::Folder() + "/" + GetParam());
    } catch (const std::exception& why) {
        FAIL() << why.what();
    }
    std::string unmet = transcript::Unmet(c, options);
    if (!unmet.empty()) GTEST_SKIP() << GetParam() << " needs " << unmet;
    for (const std::string& failure : transcript::Play(c, options)) ADD_FAILURE() << failure;
}

// A case is named by its path under this folder: report/smd.transcript is
// report_smd.
std::string CaseName(const testing::TestParamInfo<std::string>& info) {
    std::string name = std::filesystem::path(info.param).replace_extension().generic_string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(, Transcript, testing::ValuesIn(Cases()), CaseName);

}  // namespace
