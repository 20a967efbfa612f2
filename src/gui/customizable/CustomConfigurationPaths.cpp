#include "gui/customizable/CustomConfigurationPaths.h"

#include "core/TextConversion.h"
#include "platform/FoundationServices.h"
#include "platform/Paths.h"

#include <sys/xattr.h>

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <system_error>

namespace rdcustomizable {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMarkerPrefixLength = 3;
constexpr std::size_t kDefaultConfigurationIdLength = 9;
constexpr std::size_t kMaxConfigurationAttributeSize = 4096;

fs::path IdPathOf(const std::wstring& text)
{
    return fs::path(rdhelper::WStringToUtf8(text));
}

std::wstring IdWideOf(const fs::path& path)
{
    return rdhelper::Utf8ToWString(path.string());
}

// The rest of the last listed entry name that starts with the prefix and is longer than it.
std::optional<std::wstring> LastConfigurationMarker(const std::wstring& folder, const std::wstring& prefix)
{
    std::optional<std::wstring> found;
    std::error_code ec;
    fs::directory_iterator it(IdPathOf(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::wstring name = rdhelper::Utf8ToWString(it->path().filename().string());
        if (name.size() > kMarkerPrefixLength && name.compare(0, kMarkerPrefixLength, prefix) == 0)
            found = name.substr(kMarkerPrefixLength);
    }
    return found;
}

std::optional<std::string> ReadConfigurationAttribute(const std::wstring& path, const char* name)
{
    char value[kMaxConfigurationAttributeSize];
    const ssize_t length = getxattr(rdhelper::WStringToUtf8(path).c_str(), name, value, sizeof(value));
    if (length < 0)
        return std::nullopt;
    return std::string(value, static_cast<std::size_t>(length));
}

} // namespace

ApplicationBundle ApplicationBundle::Main()
{
    ApplicationBundle bundle;
    const fs::path installation = rdplatform::Paths::MachineLibraryFolder();
    bundle.installationFolder = IdWideOf(installation);
    bundle.libraryFolder = IdWideOf(installation / "Library");
    bundle.applicationSupportFolder = IdWideOf(rdplatform::applicationSupportPath());
    if (const char* image = std::getenv("APPIMAGE"))
        bundle.imagePath = rdhelper::Utf8ToWString(image);
    return bundle;
}

bool IsValidConfigurationId(const std::wstring& id)
{
    if (id.empty() || id == L"." || id == L"..")
        return false;
    for (const wchar_t c : id) {
        const bool allowed = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                             c == L'.' || c == L'_' || c == L'-';
        if (!allowed)
            return false;
    }
    return true;
}

std::vector<std::wstring> CustomConfigurationPaths(const std::wstring& id, const ApplicationBundle& bundle,
                                                   bool writeSafeFolders)
{
    if (!IsValidConfigurationId(id))
        return {};
    std::vector<std::wstring> paths;
    if (!writeSafeFolders)
        paths.push_back(IdWideOf(IdPathOf(bundle.libraryFolder).lexically_normal()));
    const fs::path user = IdPathOf(bundle.applicationSupportFolder) / IdPathOf(kCustomConfigurationsFolderName) / IdPathOf(id);
    std::error_code ec;
    fs::create_directories(user, ec);
    paths.push_back(IdWideOf(user));
    return paths;
}

std::optional<std::wstring> CustomConfigurationId(const ApplicationBundle& bundle)
{
    if (auto marker = LastConfigurationMarker(bundle.libraryFolder, L"idc"))
        return marker;
    const std::optional<std::string> attribute = ReadConfigurationAttribute(bundle.installationFolder, kConfigurationIdAttribute);
    if (!attribute)
        return std::nullopt;
    const std::wstring text = rdhelper::Utf8ToWString(*attribute);
    if (text.size() > kMarkerPrefixLength && text.compare(0, kMarkerPrefixLength, L"idc") == 0)
        return text.substr(kMarkerPrefixLength);
    return std::nullopt;
}

std::optional<std::wstring> SupportSessionCode(const ApplicationBundle& bundle)
{
    return LastConfigurationMarker(bundle.libraryFolder, L"ids");
}

std::wstring DefaultId(const ApplicationBundle& bundle)
{
    if (bundle.imagePath.empty())
        return {};
    const std::wstring name = IdWideOf(IdPathOf(bundle.imagePath).stem());
    const std::size_t at = name.find(L"-id");
    if (at == std::wstring::npos || name.size() - at - kMarkerPrefixLength < kDefaultConfigurationIdLength)
        return {};
    return name.substr(at + kMarkerPrefixLength, kDefaultConfigurationIdLength);
}

int64_t SupportSessionCodeNumber(const ApplicationBundle& bundle)
{
    std::wstring code = SupportSessionCode(bundle).value_or(std::wstring());
    if (code.empty()) {
        code = DefaultId(bundle);
        auto isLetter = [](wchar_t c) { return std::iswalpha(static_cast<wint_t>(c)) != 0; };
        while (!code.empty() && isLetter(code.front()))
            code.erase(code.begin());
        while (!code.empty() && isLetter(code.back()))
            code.pop_back();
    }
    std::size_t at = 0;
    while (at < code.size() && std::iswspace(static_cast<wint_t>(code[at])))
        ++at;
    int64_t value = 0;
    constexpr int64_t kLimit = INT64_MAX / 10 - 9;
    for (; at < code.size() && code[at] >= L'0' && code[at] <= L'9' && value < kLimit; ++at)
        value = value * 10 + (code[at] - L'0');
    return value;
}

} // namespace rdcustomizable
