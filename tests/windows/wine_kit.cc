/*
 * Runs Windows programs under Wine and holds what they do against the native program. A run goes
 * through RunUnderWine, which hands back both output streams and the exit status. A Twin fills two
 * folders with the same files, runs the native program in Here and the Windows one in There, and
 * keeps both results for the Same functions to compare after line ends are brought to one form.
 * Holder starts a second Windows program beside such a run, and ConsoleTwins serves runs in a tmux
 * pane.
 */
#include "wine_kit.h"

#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tools.h"

namespace wine {

std::vector<std::string> Command(const std::vector<std::string>& args) {
    std::vector<std::string> command{ZELMORF_WINE, ZELMORF_WINDOWS_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// LANG is set through env, for this command alone, so the console run does not take the value the
// tests were started with.
std::vector<std::string> ConsoleCommand(const std::vector<std::string>& args) {
    std::vector<std::string> command{"env", "LANG=C.UTF-8"};
    for (const std::string& word : Command(args)) command.push_back(word);
    return command;
}

std::vector<std::string> CommandPromptCommand(const std::vector<std::string>& args) {
    // Wine shows this system's root as drive Z:.
    std::string program = std::string("Z:") + ZELMORF_WINDOWS_PROGRAM;
    // cmd reads a forward slash in a command as the start of a switch, so /build/x.exe has to go
    // in as Z:\build\x.exe. Only the program's path is turned round; the arguments pass as given.
    for (char& c : program)
        if (c == '/') c = '\\';
    std::vector<std::string> command{"env", "LANG=C.UTF-8", ZELMORF_WINE, "cmd", "/c", program};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// Tells whether the program in the pane has turned line input off (ICANON cleared), so that it
// gets each key without waiting for Enter. A terminal that cannot be opened or asked counts as
// false, and modes is looked at only once tcgetattr has filled it.
bool KeyByKey(const terminal::Tmux& pane) {
    std::string path = pane.Query("#{pane_tty}");
    // O_NOCTTY keeps the pane's terminal from becoming the controlling terminal of the test
    // process.
    int terminal = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios modes;
    bool raw = terminal >= 0 && tcgetattr(terminal, &modes) == 0 && !(modes.c_lflag & ICANON);
    if (terminal >= 0) close(terminal);
    return raw;
}

run::Result RunUnderWine(const std::string& program, const std::vector<std::string>& args,
                         const std::optional<std::string>& input, const std::string& folder) {
    std::vector<std::string> argv{ZELMORF_WINE, program};
    argv.insert(argv.end(), args.begin(), args.end());
    run::Result result = run::Program(argv, input, folder, {}, run::Until::ProgramEnds);
    // Every run of these programs writes something, a banner or a line of
    // its error, before it touches a file. A run that failed with nothing on
    // either stream never reached the program: Wine itself failed to start
    // it, as it rarely does on a loaded machine. Such a run changed nothing,
    // so it is made once more, and said so in the test's log.
    if (result.Status != 0 && result.Output.empty() && result.Errors.empty()) {
        std::cerr << "Wine ended " << program << " with status " << result.Status
                  << " before it wrote anything; running it once more\n";
        // The second result is returned whatever it is, so a program that fails silently twice
        // still shows its failure to the caller. The same input is given again from its start.
        result = run::Program(argv, input, folder, {}, run::Until::ProgramEnds);
    }
    return result;
}

run::Result Zelmorf(const std::vector<std::string>& args, const std::optional<std::string>& input,
                    const std::string& folder) {
    return RunUnderWine(ZELMORF_WINDOWS_PROGRAM, args, input, folder);
}

// Puts a carriage return before each newline: "a\nb\n" becomes "a\r\nb\r\n". Text must come in
// with bare newlines, as one that already ends in "\r\n" would get a second carriage return.
std::string WindowsLines(const std::string& text) {
    std::string lines;
    for (char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return lines;
}

// Asks the message program once for each error number and keeps the answer for the life of the
// process. The final newline is taken off, so callers add their own line end. A failed question
// throws before anything is stored, and a later call asks again.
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

// Names are relative to the folder, so two trees in different places can be compared. A folder is
// entered with a slash and no bytes, such as "sub/", which tells it from an empty file and makes
// an empty folder count too.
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

Holder::Holder(const std::string& mode, const std::string& path, const std::string& folder) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        // The child must drop its copy of toChild[1] above all: while it kept that write end open,
        // its own standard input would never end.
        for (int end : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(end);
        run::Exec({ZELMORF_WINE, ZELMORF_WINDOWS_HOLDER, mode, path}, folder);
    }
    close(toChild[0]);
    // With the parent's copy closed, the read below ends if the child dies without writing its
    // line, instead of waiting for good.
    close(fromChild[1]);
    input_ = toChild[1];
    // The holder writes one line, whether it holds the file or not.
    char c;
    while (said_.find('\n') == std::string::npos && read(fromChild[0], &c, 1) == 1) said_ += c;
    close(fromChild[0]);
}

Holder::~Holder() { LetGo(); }

// Closing the pipe ends the holder's standard input, its sign to let go, and waitpid returns only
// when the started process is over. The reset of pid_ makes a second call, such as the
// destructor's after an explicit one, do nothing.
void Holder::LetGo() {
    if (pid_ < 0) return;
    close(input_);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string AskHolder(const std::string& mode, const std::string& path, const std::string& folder) {
    run::Result said = RunUnderWine(ZELMORF_WINDOWS_HOLDER, {mode, path}, {}, folder);
    if (said.Status != 0) throw std::runtime_error("holder " + mode + " " + path + ": " + said.Output);
    return said.Output;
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

// The two argument lists may differ where only Windows knows a spelling, such as an 8.3 name. The
// folders are not refilled, so a second Run starts from the files the first one left.
void Twin::Run(const std::vector<std::string>& args, const std::vector<std::string>& windowsArgs,
               const std::optional<std::string>& input) {
    Native = run::Zelmorf(args, input, Here.Path());
    Windows = Zelmorf(windowsArgs, input, There.Path());
}

namespace {

// Compares standard output and status only; the callers judge standard error. Output comes first
// because its failure message also shows both statuses and Wine's standard error.
testing::AssertionResult SameScreen(const Twin& twin) {
    if (twin.Windows.Output != WindowsLines(twin.Native.Output))
        return testing::AssertionFailure()
               << "standard output differs\n--- here (status " << twin.Native.Status
               << "):\n" << twin.Native.Output << "\n--- under Wine (status " << twin.Windows.Status
               << "):\n" << twin.Windows.Output << "\n--- its standard error under Wine:\n"
               << twin.Windows.Errors;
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

// The two systems word a reason differently, so the native line is checked only for its form, and
// the Windows one against the system's exact message.
testing::AssertionResult SameRunFailing(const Twin& twin, const std::string& path, unsigned err) {
    testing::AssertionResult screen = SameScreen(twin);
    if (!screen) return screen;
    std::string prefix = "Zelmorf: " + path + ": ";
    const std::string& here = twin.Native.Errors;
    // Something must stand between prefix and newline: prefix plus "\n" is prefix.size() + 1 long
    // and fails, one more character passes. The first newline must also be the last character,
    // which rules out a second line.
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
    // The loop above goes by the native names and cannot see a file made only under Wine; this one
    // looks for those, with no need to compare bytes again.
    for (const auto& entry : there)
        if (here.count(entry.first) == 0)
            return testing::AssertionFailure() << entry.first << " is there only under Wine";
    return testing::AssertionSuccess();
}

void ConsoleTwins::SetUp() { REQUIRE_TOOL("tmux", "tmux"); }

void ConsoleTwins::Put(const std::string& name, const fixture::Bytes& bytes) {
    fixture::WriteFile(here / name, bytes);
    fixture::WriteFile(there / name, bytes);
}

std::vector<std::string> ConsoleTwins::Native(const std::vector<std::string>& args) const {
    std::vector<std::string> command{run::ZelmorfPath()};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// The image is 4 Mbit long while the cartridge's end is set for 3, which leaves 1 Mbit of surplus.
fixture::Bytes ConsoleTwins::SmdWithSurplus() {
    fixture::Cartridge cartridge;
    cartridge.End = fixture::EndOf(3);
    return fixture::ToSmd(fixture::MakeImage(4 * fixture::Mbit, cartridge));
}

// The exit is awaited before the screen is read, so that the program's last lines are on it.
std::string ConsoleTwins::EndedScreen(const terminal::Tmux& pane, int& status) {
    status = pane.WaitForExit();
    return terminal::Trimmed(pane.Screen());
}

}  // namespace wine
