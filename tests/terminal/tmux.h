// A real terminal for the tests: a tmux server of its own (its socket in a
// temporary folder of its own, gone with the server; no configuration file)
// with one pane of 100 x 40 cells (or as many columns as asked) that runs
// one command. The test reads the screen as the pane shows it, types keys, and
// reads the command's exit status once it has ended.
//
// The command runs under a shell that stays in the pane afterwards: were the
// command the pane's own process, the pane could close before the last of
// its output had passed through the terminal. When the command has ended the
// shell writes a line with its exit status to the terminal, behind all of the
// command's output, so a screen that shows that line shows the whole run;
// the line is cut from every screen the test reads. The shell takes Ctrl-C
// without ending, as an interactive shell would, and the command gets the
// key's signal as it would at a prompt.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run.h"

namespace terminal {

class Tmux {
  public:
    // Starts command (its argv) in folder, in a pane of columns x 40 cells;
    // with waitForEnter the shell first waits for an Enter, so that the
    // terminal can be read before the command.
    Tmux(const std::vector<std::string>& command, const std::string& folder,
         bool waitForEnter = false, int columns = 100);
    ~Tmux();  // ends the server and everything in it
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // The pane as it shows now: 40 lines without their trailing blanks, up to
    // the shell's status line.
    std::string Screen() const;
    // The same with the cells' colours and attributes as escape sequences.
    std::string ScreenWithAttributes() const;
    // A tmux format expanded for the pane, e.g. "#{cursor_flag}".
    std::string Query(const std::string& format) const;

    void Type(const std::string& text) const;  // the characters of text, literally
    void Press(const std::string& key) const;  // one key by its tmux name: Enter, BSpace, C-c
    void SetTitle(const std::string& title) const;

    // Polls the screen until done(screen) holds; false after timeoutSeconds,
    // a safety net for a screen that never comes, not a wait for anything.
    bool WaitFor(const std::function<bool(const std::string&)>& done,
                 double timeoutSeconds = 30) const;
    // Waits for the command to end and returns its exit status (128 + the
    // signal that ended it), or -1 when it does not end within the safety net.
    int WaitForExit(double timeoutSeconds = 30) const;

  private:
    std::string Run(std::vector<std::string> arguments) const;
    run::TempFolder sockets_;  // holds the server's socket
    std::string socket_;
};

// A screen or transcript in one form for comparing: every line without its
// trailing blanks, and no empty lines at the end.
std::string Trimmed(const std::string& screen);

// The lines of text.
std::vector<std::string> Lines(const std::string& text);

}  // namespace terminal
