// Running the real program as a user whom file permissions bind. Root may
// read and write any file, so a test of a read-only or unreadable file that
// runs as root runs the program as nobody instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace run {

// The command line that runs the program with args in folder as such a
// user: the program itself when the tests are not root; as root, setpriv
// with nobody's user and group, running a copy of the program that lies in
// folder (the build folder may lie where nobody can reach it), with folder
// opened to every user.
std::vector<std::string> AsUser(const TempFolder& folder, const std::vector<std::string>& args);

// Runs that command line in folder, standard input as run::Program has it.
Result ZelmorfAsUser(const TempFolder& folder, const std::vector<std::string>& args,
                     const std::optional<std::string>& input = {});

}  // namespace run
