// Short answers for interface code: which edition runs, which version the settings name, the
// SHA-1 text of some bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace rdgui {

class GUIEnvironment {
public:
    static bool isPortable();
    static bool isNoInstallation();
    static bool hasCustomDesign();
    static bool isFullVersion();
    static bool isHostModule();
    static bool isOrvatine();
    static bool isPelloquin();

    // The user default "Version" with white space trimmed at both ends; empty without one.
    static std::wstring rdVersion();
    static bool isBeta();
    // The build's own version number.
    static std::wstring bundleVersion();
    // The numbers of the untrimmed "Version" default; 0 for a missing or unreadable number.
    static uint32_t majorVersion();
    static uint32_t minorVersion();
    static uint32_t buildNumber();

    // The same answers for a given "Version" value.
    static std::wstring TrimmedVersion(const std::optional<std::wstring>& version);
    static bool IsBetaVersion(const std::optional<std::wstring>& version);
};

// 40 lower-case hex digits, first byte first.
std::string Sha1Hex(const uint8_t* data, std::size_t length);

} // namespace rdgui
