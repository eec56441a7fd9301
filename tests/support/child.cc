/*
 * Forks, runs a body in the child and gathers what it leaves behind: standard output through one
 * pipe, notes through another, and the wait status. The parent drains both pipes to their end
 * before it waits, so a child with much to write cannot block on a full pipe while the parent
 * waits for it.
 */
#include "child.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "io/run_error.h"

namespace child {

namespace {

int NotesHandle = -1;  // the child's end of the notes pipe

constexpr unsigned Deadline = 10;  // seconds a body may take

// Reads both pipes until the child has closed them.
void Collect(int output, int notes, std::string& outputText, std::string& notesText) {
    pollfd fds[2] = {{output, POLLIN, 0}, {notes, POLLIN, 0}};
    std::string* texts[2] = {&outputText, &notesText};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll");
        }
        for (int k = 0; k < 2; k++) {
            // A hang-up can arrive with bytes still in the pipe, so it leads to a read too; only a
            // read that brings nothing ends that pipe.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char bytes[4096];
            ssize_t got = read(fds[k].fd, bytes, sizeof bytes);
            if (got > 0) {
                texts[k]->append(bytes, static_cast<std::size_t>(got));
            } else {
                // poll skips a negative descriptor, so the other pipe can go on alone.
                fds[k].fd = -1;
                open--;
            }
        }
    }
}

}  // namespace

Outcome Run(const std::function<void()>& body, const std::optional<std::string>& input) {
    int output[2], notes[2], feed[2];
    if (pipe(output) != 0 || pipe(notes) != 0) throw std::runtime_error("pipe");
    int in = -1;
    if (input) {
        // The input is small: it fits into the pipe before the child starts.
        if (pipe(feed) != 0) throw std::runtime_error("pipe");
        if (write(feed[1], input->data(), input->size()) != static_cast<ssize_t>(input->size()))
            throw std::runtime_error("input too long for a pipe");
        // Closed before the fork, so no write end survives and the body meets end of file after
        // the input.
        close(feed[1]);
        in = feed[0];
    } else {
        in = open("/dev/null", O_RDONLY);
    }

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in, STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        close(in);
        close(output[0]);
        close(output[1]);
        close(notes[0]);
        NotesHandle = notes[1];
        signal(SIGALRM, SIG_DFL);
        alarm(Deadline);
        body();
        EndProgram(0);  // as the program ends: an unfinished result goes
    }
    close(in);
    // While the parent held these write ends, the pipes would never report their end and Collect
    // would not return.
    close(output[1]);
    close(notes[1]);

    Outcome outcome;
    std::string notesText;
    Collect(output[0], notes[0], outcome.Output, notesText);
    close(output[0]);
    close(notes[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A body stopped by SIGALRM, signal 14, gives 142.
    outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (std::size_t start = 0; start < notesText.size();) {
        std::size_t end = notesText.find('\n', start);
        // Note ends each text with a line feed: "a\nb\n" gives "a" from 0 to 1, then "b" from 2 to
        // 3. A text with a line feed inside becomes two notes.
        outcome.Notes.push_back(notesText.substr(start, end - start));
        start = end + 1;
    }
    return outcome;
}

void Note(const std::string& text) {
    std::string line = text + "\n";
    ssize_t ignored = write(NotesHandle, line.data(), line.size());
    (void)ignored;
}

void BecomeNobody() {
    if (geteuid() != 0) return;
    constexpr id_t Nobody = 65534;
    // The user goes last, because without root the groups could no longer be changed. A failure
    // shows as status 125.
    if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(125);
}

}  // namespace child
