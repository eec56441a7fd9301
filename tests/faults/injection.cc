#include "injection.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace faults {

std::string LibraryPath() { return ZELMORF_FAULT_INJECTOR; }

std::vector<std::string> Environment(const Injection& injection) {
    std::vector<std::string> settings;
    std::string preload = LibraryPath();
    if (const char* earlier = std::getenv("LD_PRELOAD"); earlier != nullptr && *earlier != '\0')
        preload += std::string(":") + earlier;
    settings.push_back("LD_PRELOAD=" + preload);
    // A program built with AddressSanitizer refuses a library loaded before
    // its runtime unless told otherwise.
    std::string asan = "verify_asan_link_order=0";
    if (const char* earlier = std::getenv("ASAN_OPTIONS"); earlier != nullptr && *earlier != '\0')
        asan = std::string(earlier) + ":" + asan;
    settings.push_back("ASAN_OPTIONS=" + asan);

    settings.push_back("ZELMORF_FAULT_FOLDER=" + injection.Folder);
    settings.push_back("ZELMORF_FAULT_OPS=" + injection.Kinds);
    settings.push_back(std::string("ZELMORF_FAULT_CONSOLE=") + (injection.Console ? "1" : "0"));
    settings.push_back("ZELMORF_FAULT_CALL=" + std::to_string(injection.Call));
    settings.push_back(std::string("ZELMORF_FAULT_PERSIST=") + (injection.Persist ? "1" : "0"));
    if (injection.Errno != 0)
        settings.push_back("ZELMORF_FAULT_ERRNO=" + std::to_string(injection.Errno));
    settings.push_back("ZELMORF_FAULT_SHORT=" + std::to_string(injection.Short));
    settings.push_back("ZELMORF_FAULT_DELAY_MS=" + std::to_string(injection.DelayMs));
    settings.push_back("ZELMORF_FAULT_NO_LOCKS=" + std::to_string(injection.NoLocks));
    settings.push_back("ZELMORF_FAULT_LOG=" + injection.Log);
    settings.push_back("ZELMORF_FAULT_HOLD=" + injection.Hold);
    settings.push_back(std::string("ZELMORF_FAULT_KILL=") + (injection.Kill ? "1" : "0"));
    settings.push_back("ZELMORF_FAULT_SHORT_EVERY=" + std::to_string(injection.ShortEvery));
    settings.push_back(std::string("ZELMORF_FAULT_NO_SYNC=") + (injection.NoSync ? "1" : "0"));
    return settings;
}

std::vector<std::string> Injected(const Injection& injection, const std::vector<std::string>& command) {
    std::vector<std::string> line{"env"};
    for (const std::string& setting : Environment(injection)) line.push_back(setting);
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

HeldCall::HeldCall() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelmorf-hold-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    fifo_ = folder_ + "/hold";
    if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // A write after the program has stopped waiting must not end the test.
    signal(SIGPIPE, SIG_IGN);
}

HeldCall::~HeldCall() {
    Release();
    unlink(fifo_.c_str());
    rmdir(folder_.c_str());
}

namespace {

void WakeUp(int) {}

}  // namespace

bool HeldCall::WaitUntilHeld(double timeoutSeconds) {
    if (end_ >= 0) return true;
    // The open for writing waits until the injector opens the FIFO's other
    // end, which it does only at the held call: the open itself is where the
    // test and the program meet. An alarm ends it, should the program never
    // get there. Close-on-exec: no program the test starts later may hold
    // the FIFO open.
    struct sigaction wake {}, before {};
    wake.sa_handler = WakeUp;
    sigemptyset(&wake.sa_mask);
    sigaction(SIGALRM, &wake, &before);  // no SA_RESTART: the alarm cuts the open
    alarm(static_cast<unsigned>(std::ceil(timeoutSeconds)));
    end_ = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    int err = errno;
    alarm(0);
    sigaction(SIGALRM, &before, nullptr);
    if (end_ >= 0) return true;
    if (err != EINTR) throw std::runtime_error("open " + fifo_);
    return false;
}

void HeldCall::Release() {
    if (end_ < 0) return;
    char go = 1;
    ssize_t ignored = write(end_, &go, 1);  // EPIPE when a signal has ended the wait
    (void)ignored;
    close(end_);
    end_ = -1;
}

std::vector<Call> ReadLog(const std::string& path) {
    std::vector<Call> calls;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Call call;
        fields >> call.Number >> call.Kind >> call.Offset >> call.Count >> call.Result >>
            call.Errno;
        std::getline(fields >> std::ws, call.Path);
        if (call.Kind == "rename" || call.Kind == "link") {
            std::size_t arrow = call.Path.find(" -> ");
            if (arrow != std::string::npos) {
                call.Target = call.Path.substr(arrow + 4);
                call.Path.erase(arrow);
            }
        }
        if (fields || fields.eof()) calls.push_back(call);
    }
    return calls;
}

Injection HeldAt(const HeldCall& held, const std::string& folder, const std::string& kinds, long call) {
    Injection injection;
    injection.Folder = folder;
    injection.Kinds = kinds;
    injection.Call = call;
    injection.Hold = held.Path();
    return injection;
}

}  // namespace faults
