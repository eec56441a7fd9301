// The run-time error stop as a user sees it: the message where the cursor
// stands, the code as three digits, the location as two hexadecimal words,
// and the code as the exit status, with nothing written after it.
#include "io/run_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "io/console.h"

namespace {

TEST(RunError, WritesTheMessageAndEndsWithTheCode) {
    struct Case {
        int Code;
        Operation Where;
        std::int64_t Record;
        const char* Message;
    };
    const std::vector<Case> cases = {
        {2, Operation::Create, 0, "Runtime error 002 at 0001:0000.\n"},
        {5, Operation::Write, 1, "Runtime error 005 at 0005:0001.\n"},
        {25, Operation::Seek, 0xABCD, "Runtime error 025 at 0003:ABCD.\n"},
        {100, Operation::Read, 17, "Runtime error 100 at 0004:0011.\n"},
        {103, Operation::Close, 0, "Runtime error 103 at 0007:0000.\n"},
        {161, Operation::Length, 0x1FFFF, "Runtime error 161 at 0002:FFFF.\n"},  // low 16 bits
        {162, Operation::ConsoleInput, 0, "Runtime error 162 at 0009:0000.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        child::Outcome outcome = child::Run([&] {
            RunError(c.Code, c.Where, c.Record);
            child::Note("returned");
        });
        EXPECT_EQ(outcome.Output, c.Message);
        EXPECT_EQ(outcome.Status, c.Code);
        EXPECT_TRUE(outcome.Notes.empty());
    }
}

TEST(RunError, FollowsTheConsoleOutputWithNoLineEndBeforeIt) {
    child::Outcome outcome = child::Run([] {
        StartConsole();
        WriteText("Current block : ");
        WriteInteger(7);
        RunError(101, Operation::Write, 225);
    });
    EXPECT_EQ(outcome.Output, "Current block : 7Runtime error 101 at 0005:00E1.\n");
    EXPECT_EQ(outcome.Status, 101);
}

}  // namespace
