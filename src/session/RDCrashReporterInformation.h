// The short description of the program that a crash report carries (machine model, version,
// languages, whether it runs as the service's agent or as root, whether it was shutting down).
// The application shell sets it at start and again at shut-down.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rdclientbase {

class RDCrashReporterInformation {
public:
    // What the description is made of; a line whose value is missing is left out.
    struct Facts {
        std::optional<std::string> hardwareModel;
        std::optional<std::wstring> version;
        std::optional<std::vector<std::wstring>> languages;
        bool daemon = false;
    };

    static constexpr size_t kMaxLanguages = 3;

    // Lines joined by a line feed: "Hardware_Model: ", "RD_Version: ", "Languages: (a, b, c)",
    // "Daemon: Yes|No", "Shutdown: Yes|No".
    static std::string Describe(const Facts& facts, bool shutdown);
    // The facts of this process: the DMI model, the build version, the user default
    // "AppleLanguages" (else the LANGUAGE variable), the agent or root test.
    static Facts CurrentFacts();

    static void setCrashReporterInfo(bool shutdown);
    static void setDefaultCrashReporterInfo() { setCrashReporterInfo(false); }
    static void setShutDownCrashReporterInfo() { setCrashReporterInfo(true); }
};

} // namespace rdclientbase
