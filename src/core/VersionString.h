// The build's own version text (the version number and the code of the running edition) and the
// comparable record that version texts of other origins are read into: the settings' version
// values, the user defaults, versions that partners and servers send.
#pragma once

#include <cstdint>
#include <string>

namespace rdhelper {

// The version number of this build, without the edition code.
constexpr const wchar_t* kBuildVersionNumber = L"10.0.43320";

// The short code of the held module type ("OV", "H", ...); empty for editions without one.
std::wstring GetModuleCode();
// The code of the given module type; "Unknown" for 0.
std::wstring GetModuleCode(uint32_t moduleType);

// The build's version number, a blank and the module code, e.g. "10.0.43320 OV".
std::wstring GetVersionString();

// A version text read into three numbers and an optional security marker ("/SecHigh" and so on).
// Reading never fails: what is not a number counts as 0.
struct VersionNumber {
    enum SecurityLevel : int32_t { SecurityNone = 1, SecurityHigh = 2, SecurityCritical = 3, SecurityExtreme = 4 };

    uint32_t majorNumber = 0;
    uint32_t minorNumber = 0;
    uint32_t buildNumber = 0;
    // The given text without the security suffix (from the first '/') and the white space before it.
    std::wstring text;
    int32_t securityLevel = SecurityNone;

    VersionNumber() = default;
    explicit VersionNumber(const std::wstring& versionText);

    // By the three numbers only.
    bool operator<(const VersionNumber& other) const;
};

} // namespace rdhelper
