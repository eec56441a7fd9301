// Running a piece of the product in a child process, so that an operation
// that ends the program can be watched from outside: its exact output on
// standard output and its exit status, as a user of the program sees them.
// The child has its own console state, so every run starts at column 1.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace child {

struct Outcome {
    std::string Output;               // everything the child wrote to standard output
    int Status = -1;                  // exit status (0 when the body returned), or 128 + signal
    std::vector<std::string> Notes;   // what the body passed to Note, in order
};

// Runs body in a forked child with standard output on a pipe and standard
// input from input (or /dev/null without one). A body that does not end
// within a few seconds is killed by SIGALRM.
Outcome Run(const std::function<void()>& body, const std::optional<std::string>& input = {});

// In the child: hands text to the parent, which finds it in Outcome::Notes.
void Note(const std::string& text);

// In the child: gives up root, so that file permissions hold again. Does
// nothing when the child does not run as root.
void BecomeNobody();

}  // namespace child
