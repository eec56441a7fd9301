/*
 * Drives a private tmux server through its command-line client, each request being a separate
 * process on the same socket. The constructor starts a session whose shell script prints a marker
 * with the exit status once the command ends. Screen reads cut the text at that marker, while the
 * wait for exit searches for it. Both waits poll by capturing the pane again.
 */
#include "tmux.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run.h"

namespace terminal {

namespace {

// What the shell writes before the command's exit status: short enough
// for one row of the narrowest pane the tests open.
const std::string ExitMarker = "@@exit=";

std::string WithoutExitLine(std::string screen) {
    std::size_t marker = screen.find(ExitMarker);
    if (marker != std::string::npos) screen.erase(marker);
    return screen;
}

}  // namespace

Tmux::Tmux(const std::vector<std::string>& command, const std::string& folder, bool waitForEnter,
           int columns) {
    socket_ = sockets_ / "tmux";
    // The trap is a no-op handler, not an ignored signal: a child would inherit ignoring, but a
    // handler is reset when the command is executed. The newline before the marker gives it a
    // fresh row even after unfinished output.
    std::string script = std::string("trap : INT; ") + (waitForEnter ? "read go; " : "") +
                         "\"$0\" \"$@\"; printf '\\n" + ExitMarker + "%d\\n' $?; exec sleep 3600";
    // The status bar goes off before the session exists, so the pane gets all 40 rows.
    std::vector<std::string> start{"start-server", ";",  "set-option", "-g",  "status", "off", ";",
                                   "new-session",  "-d", "-x",         std::to_string(columns), "-y",
                                   "40",           "-c", folder,       "sh",  "-c",     script};
    // The first word becomes $0 and the rest "$@", so no word needs quoting for the shell.
    start.insert(start.end(), command.begin(), command.end());
    Run(start);
}

// Members outlive this body, so the socket's folder still exists here.
Tmux::~Tmux() { Run({"kill-server"}); }

std::string Tmux::Run(std::vector<std::string> arguments) const {
    std::vector<std::string> argv{"tmux", "-S", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The server takes the client's environment; one from an enclosing tmux
    // must not redirect it.
    return run::Program(argv, std::nullopt, "", {"TMUX=", "TERM=xterm"}).Output;
}

std::string Tmux::Screen() const { return WithoutExitLine(Run({"capture-pane", "-p"})); }

std::string Tmux::ScreenWithAttributes() const {
    return WithoutExitLine(Run({"capture-pane", "-p", "-e"}));
}

std::string Tmux::Query(const std::string& format) const {
    std::string value = Run({"display-message", "-p", format});
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// With -l, "Enter" is typed as five letters; Press would send the key.
void Tmux::Type(const std::string& text) const { Run({"send-keys", "-l", text}); }

void Tmux::Press(const std::string& key) const { Run({"send-keys", key}); }

void Tmux::SetTitle(const std::string& title) const { Run({"select-pane", "-T", title}); }

bool Tmux::WaitFor(const std::function<bool(const std::string&)>& done,
                   double timeoutSeconds) const {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        // Tested before the deadline, so even a zero timeout looks once.
        if (done(Screen())) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int Tmux::WaitForExit(double timeoutSeconds) const {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        // Captured raw, since Screen() would cut the marker off.
        std::string screen = Run({"capture-pane", "-p"});
        std::size_t marker = screen.find(ExitMarker);
        if (marker != std::string::npos)
            return std::stoi(screen.substr(marker + ExitMarker.size()));
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Trimmed(const std::string& screen) {
    std::vector<std::string> lines = Lines(screen);
    // For an all-blank line the search gives npos, and npos + 1 wraps to 0, erasing the whole
    // line.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace terminal
