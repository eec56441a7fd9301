#include "as_user.h"

#include <filesystem>
#include <unistd.h>

namespace run {

std::vector<std::string> AsUser(const TempFolder& folder, const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    std::vector<std::string> argv{ZelmorfPath()};
    if (geteuid() == 0) {
        // Named so that no test's own file names meet it.
        std::string copy = folder / ".zelmorf-as-user";
        // Made once for the folder: the system may hold a program that has
        // just ended (of many threads) as busy a moment longer, refusing it
        // to a writer.
        if (!fs::exists(copy)) fs::copy_file(ZelmorfPath(), copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(folder.Path(), fs::perms::all);
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

Result ZelmorfAsUser(const TempFolder& folder, const std::vector<std::string>& args,
                     const std::optional<std::string>& input) {
    return Program(AsUser(folder, args), input, folder.Path());
}

}  // namespace run
