// The tools that some tests need besides the program: tmux for a real
// terminal, strace for the system calls. Where one is missing, the test is
// skipped with a message naming the Debian package to install; in CI
// (CI=true), which must run every test, it fails instead, so that CI never
// passes by skipping. tools.sh does the same for the test scripts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tools {

// Whether program is an executable file in one of the folders of PATH.
inline bool Found(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Whether the tests run in CI.
inline bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// The message for program missing; package is the Debian package that has it.
inline std::string Missing(const std::string& program, const std::string& package) {
    return program + " is not installed (apt-get install " + package + ")";
}

}  // namespace tools

// In a test or its SetUp: ends the test as skipped with why, or as failed in CI.
#define SKIP_OR_FAIL_IN_CI(why)                                                      \
    do {                                                                             \
        if (tools::InCi()) FAIL() << (why) << "; CI runs every test";                \
        GTEST_SKIP() << (why);                                                       \
    } while (0)

// In a test or its SetUp: goes on when program is on PATH, else ends the test
// as SKIP_OR_FAIL_IN_CI does, naming the package to install.
#define REQUIRE_TOOL(program, package)                                               \
    do {                                                                             \
        if (!tools::Found(program)) SKIP_OR_FAIL_IN_CI(tools::Missing(program, package)); \
    } while (0)
