// Whole transcripts of the real program for the command forms.
#include <gtest/gtest.h>

#include "run.h"

namespace {

TEST(Syntax, QuestionMarkShowsTheSyntaxAndSucceeds) {
    run::Result result = run::Zelmorf({"?"});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, run::Banner +
                                 "Syntax 1 : Zelmorf <file> - to check file\n"
                                 "           This option also removes garbage if desired\n"
                                 "\n"
                                 "<file>   : Filename to be checked\n"
                                 "\n"
                                 "Syntax 2 : Zelmorf <mode> <source> <dest> - to convert file\n"
                                 "\n"
                                 "<mode>   : MS - Convert MGD2 to SMD\n"
                                 "         : MB - Convert MGD2 to BIN\n"
                                 "         : SM - Convert SMD to MGD2\n"
                                 "         : SB - Convert SMD to BIN\n"
                                 "         : BS - Convert BIN to SMD\n"
                                 "         : BM - Convert BIN to MGD2\n"
                                 "<source> : Source file\n"
                                 "<dest>   : Destination file\n");
}

}  // namespace
