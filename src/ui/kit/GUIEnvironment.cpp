#include "ui/kit/GUIEnvironment.h"

#include "core/ModuleType.h"
#include "core/VersionString.h"
#include "settings/RDUserDefaults.h"
#include "settings/Settings.h"

#include <cryptopp/sha.h>

#include <cwctype>

namespace rdgui {

namespace {

std::optional<std::wstring> VersionDefault()
{
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    return defaults ? defaults->stringForKey(rdhelper::Settings::kVersion) : std::nullopt;
}

} // namespace

bool GUIEnvironment::isPortable() { return rdhelper::IsPortableModule(); }
bool GUIEnvironment::isNoInstallation() { return rdhelper::IsNoInstallationModule(); }
bool GUIEnvironment::hasCustomDesign() { return rdhelper::HasCustomDesign(); }
bool GUIEnvironment::isFullVersion() { return rdhelper::IsFullVersionModule(); }
bool GUIEnvironment::isHostModule() { return rdhelper::IsHostModule(); }
bool GUIEnvironment::isOrvatine() { return rdhelper::IsOrvatineModule(); }
bool GUIEnvironment::isPelloquin() { return rdhelper::IsPelloquinModule(); }

std::wstring GUIEnvironment::TrimmedVersion(const std::optional<std::wstring>& version)
{
    if (!version)
        return {};
    std::size_t first = 0;
    std::size_t last = version->size();
    while (first < last && std::iswspace(wint_t((*version)[first])))
        ++first;
    while (last > first && std::iswspace(wint_t((*version)[last - 1])))
        --last;
    return version->substr(first, last - first);
}

bool GUIEnvironment::IsBetaVersion(const std::optional<std::wstring>& version)
{
    const std::wstring trimmed = TrimmedVersion(version);
    static const std::wstring beta = L"Beta";
    return trimmed.size() >= beta.size() && trimmed.compare(trimmed.size() - beta.size(), beta.size(), beta) == 0;
}

std::wstring GUIEnvironment::rdVersion() { return TrimmedVersion(VersionDefault()); }
bool GUIEnvironment::isBeta() { return IsBetaVersion(VersionDefault()); }
std::wstring GUIEnvironment::bundleVersion() { return rdhelper::kBuildVersionNumber; }

uint32_t GUIEnvironment::majorVersion() { return rdhelper::VersionNumber(VersionDefault().value_or(L"")).majorNumber; }
uint32_t GUIEnvironment::minorVersion() { return rdhelper::VersionNumber(VersionDefault().value_or(L"")).minorNumber; }
uint32_t GUIEnvironment::buildNumber() { return rdhelper::VersionNumber(VersionDefault().value_or(L"")).buildNumber; }

std::string Sha1Hex(const uint8_t* data, std::size_t length)
{
    uint8_t digest[CryptoPP::SHA1::DIGESTSIZE];
    CryptoPP::SHA1().CalculateDigest(digest, length ? data : reinterpret_cast<const uint8_t*>(""), length);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

} // namespace rdgui
