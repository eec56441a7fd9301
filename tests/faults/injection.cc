#include "injection.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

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
    if (injection.Errno != 0)
        settings.push_back("ZELMORF_FAULT_ERRNO=" + std::to_string(injection.Errno));
    settings.push_back("ZELMORF_FAULT_SHORT=" + std::to_string(injection.Short));
    settings.push_back("ZELMORF_FAULT_DELAY_MS=" + std::to_string(injection.DelayMs));
    settings.push_back("ZELMORF_FAULT_NO_LOCKS=" + std::to_string(injection.NoLocks));
    settings.push_back("ZELMORF_FAULT_LOG=" + injection.Log);
    return settings;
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
        if (fields || fields.eof()) calls.push_back(call);
    }
    return calls;
}

}  // namespace faults
