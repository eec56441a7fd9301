#include "wine_kit.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace wine {

std::vector<std::string> Command(const std::vector<std::string>& args) {
    std::vector<std::string> command{ZELMORF_WINE, ZELMORF_WINDOWS_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

namespace {

// Moves what the pipe holds now into text; false at its end.
bool Drain(int pipe, std::string& text) {
    char bytes[65536];
    for (;;) {
        ssize_t got = read(pipe, bytes, sizeof bytes);
        if (got > 0) {
            text.append(bytes, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
}

}  // namespace

run::Result RunUnderWine(const std::string& program, const std::vector<std::string>& args,
                         const std::optional<std::string>& input, const std::string& folder) {
    std::vector<std::string> argv{ZELMORF_WINE, program};
    argv.insert(argv.end(), args.begin(), args.end());
    int toChild[2], fromChild[2], errorsFromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0 || pipe(errorsFromChild) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (input.has_value()) {
            dup2(toChild[0], STDIN_FILENO);
        } else {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        dup2(fromChild[1], STDOUT_FILENO);
        dup2(errorsFromChild[1], STDERR_FILENO);
        for (int end : {toChild[0], toChild[1], fromChild[0], fromChild[1], errorsFromChild[0],
                        errorsFromChild[1]})
            if (end > STDERR_FILENO) close(end);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
        signal(SIGPIPE, SIG_DFL);
        std::vector<char*> pointers;
        for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
        pointers.push_back(nullptr);
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    close(errorsFromChild[1]);
    signal(SIGPIPE, SIG_IGN);
    fcntl(fromChild[0], F_SETFL, O_NONBLOCK);
    fcntl(errorsFromChild[0], F_SETFL, O_NONBLOCK);

    std::string pending = input.value_or("");
    std::size_t fed = 0;
    int feed = toChild[1];
    if (pending.empty()) close(feed), feed = -1;
    run::Result result;
    int status = 0;
    bool ended = false;
    while (!ended) {
        pollfd fds[3] = {{fromChild[0], POLLIN, 0}, {errorsFromChild[0], POLLIN, 0},
                         {feed, POLLOUT, 0}};
        poll(fds, 3, 20);
        if (feed >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(feed, pending.data() + fed, pending.size() - fed);
            if (put > 0) fed += static_cast<std::size_t>(put);
            if (put < 0 || fed == pending.size()) close(feed), feed = -1;
        }
        ended = waitpid(pid, &status, WNOHANG) == pid;
        // What the program wrote before it ended is in the pipes by now.
        Drain(fromChild[0], result.Output);
        Drain(errorsFromChild[0], result.Errors);
    }
    if (feed >= 0) close(feed);
    close(fromChild[0]);
    close(errorsFromChild[0]);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

run::Result Zelmorf(const std::vector<std::string>& args, const std::optional<std::string>& input,
                    const std::string& folder) {
    return RunUnderWine(ZELMORF_WINDOWS_PROGRAM, args, input, folder);
}

std::string WindowsLines(const std::string& text) {
    std::string lines;
    for (char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return lines;
}

std::string SystemMessage(unsigned err) {
    static std::map<unsigned, std::string> known;
    auto found = known.find(err);
    if (found != known.end()) return found->second;
    run::Result said = RunUnderWine(ZELMORF_WINDOWS_MESSAGES, {std::to_string(err)});
    if (said.Status != 0 || said.Output.empty() || said.Output.back() != '\n')
        throw std::runtime_error("no message for " + std::to_string(err));
    said.Output.pop_back();
    return known[err] = said.Output;
}

Files FilesIn(const std::string& folder) {
    Files files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string name = std::filesystem::relative(entry.path(), folder).string();
        if (entry.is_directory())
            files[name + "/"] = {};
        else
            files[name] = fixture::ReadFile(entry.path().string());
    }
    return files;
}

Twin::Twin(const Files& files) {
    for (const auto& [name, bytes] : files) {
        for (const run::TempFolder* folder : {&Here, &There}) {
            std::filesystem::path path = *folder / name;
            std::filesystem::create_directories(path.parent_path());
            fixture::WriteFile(path.string(), bytes);
        }
    }
}

void Twin::Run(const std::vector<std::string>& args, const std::optional<std::string>& input) {
    Run(args, args, input);
}

void Twin::Run(const std::vector<std::string>& args, const std::vector<std::string>& windowsArgs,
               const std::optional<std::string>& input) {
    Native = run::Zelmorf(args, input, Here.Path());
    Windows = Zelmorf(windowsArgs, input, There.Path());
}

namespace {

testing::AssertionResult SameScreen(const Twin& twin) {
    if (twin.Windows.Output != WindowsLines(twin.Native.Output))
        return testing::AssertionFailure()
               << "standard output differs\n--- here:\n" << twin.Native.Output
               << "\n--- under Wine:\n" << twin.Windows.Output;
    if (twin.Windows.Status != twin.Native.Status)
        return testing::AssertionFailure() << "exit status " << twin.Windows.Status
                                           << " under Wine, " << twin.Native.Status << " here";
    return testing::AssertionSuccess();
}

}  // namespace

testing::AssertionResult SameRun(const Twin& twin) {
    testing::AssertionResult screen = SameScreen(twin);
    if (!screen) return screen;
    if (twin.Windows.Errors != WindowsLines(twin.Native.Errors))
        return testing::AssertionFailure() << "standard error differs\n--- here:\n"
                                           << twin.Native.Errors << "--- under Wine:\n"
                                           << twin.Windows.Errors;
    return testing::AssertionSuccess();
}

testing::AssertionResult SameRunFailing(const Twin& twin, const std::string& path, unsigned err) {
    testing::AssertionResult screen = SameScreen(twin);
    if (!screen) return screen;
    std::string prefix = "Zelmorf: " + path + ": ";
    const std::string& here = twin.Native.Errors;
    if (here.rfind(prefix, 0) != 0 || here.size() <= prefix.size() + 1 || here.back() != '\n' ||
        here.find('\n') != here.size() - 1)
        return testing::AssertionFailure() << "standard error here is not one line of "
                                           << prefix << "and a reason: " << here;
    std::string expected = prefix + SystemMessage(err) + "\r\n";
    if (twin.Windows.Errors != expected)
        return testing::AssertionFailure() << "standard error under Wine is\n"
                                           << twin.Windows.Errors << "instead of\n" << expected;
    return testing::AssertionSuccess();
}

testing::AssertionResult SameFiles(const Twin& twin) {
    Files here = FilesIn(twin.Here.Path()), there = FilesIn(twin.There.Path());
    for (const auto& [name, bytes] : here) {
        auto other = there.find(name);
        if (other == there.end())
            return testing::AssertionFailure() << name << " is missing under Wine";
        if (other->second != bytes)
            return testing::AssertionFailure()
                   << name << " differs: " << bytes.size() << " bytes here, "
                   << other->second.size() << " under Wine";
    }
    for (const auto& entry : there)
        if (here.count(entry.first) == 0)
            return testing::AssertionFailure() << entry.first << " is there only under Wine";
    return testing::AssertionSuccess();
}

}  // namespace wine
