// Which configuration the installed program belongs to and where its files may lie. The installed
// program stands in for an application bundle: its shipped folder (under the machine library
// folder) holds the marker files and a shipped configuration, the installation folder carries the
// configuration id as an extended attribute, and the per-user folders lie under the user's data
// folder. The default id comes from the name of the AppImage the program runs from ($APPIMAGE).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdcustomizable {

// The extended attribute of the installation folder that carries "idc" and the configuration id.
inline constexpr const char* kConfigurationIdAttribute = "user.net.rondelmark.ConfigurationId";
inline constexpr const wchar_t* kCustomConfigurationsFolderName = L"Custom Configurations";

struct ApplicationBundle {
    std::wstring installationFolder;     // carries the id attribute
    std::wstring libraryFolder;          // the shipped folder: marker files and the shipped configuration
    std::wstring applicationSupportFolder; // the user's data folder of the program
    std::wstring imagePath;              // the image the program runs from; empty when none

    // The running program's: the machine library folder, its "Library" folder, the user's data
    // folder, and $APPIMAGE.
    static ApplicationBundle Main();
};

// A configuration id names a folder and a URL segment: [A-Za-z0-9._-]+, neither "." nor "..".
bool IsValidConfigurationId(const std::wstring& id);

// The candidate folders of an id: the shipped folder (unless writeSafeFolders), then the user's
// folder "Custom Configurations/<id>", which is made with its parents on every call. Empty for an
// id that IsValidConfigurationId refuses.
std::vector<std::wstring> CustomConfigurationPaths(const std::wstring& id, const ApplicationBundle& bundle,
                                                   bool writeSafeFolders);

// From a marker file "idc<id>" of the shipped folder (the last one listed), else the attribute.
std::optional<std::wstring> CustomConfigurationId(const ApplicationBundle& bundle);
// From a marker file "ids<code>" of the shipped folder (the last one listed).
std::optional<std::wstring> SupportSessionCode(const ApplicationBundle& bundle);
// The nine characters after the first "-id" of the image's file name without its extension; empty
// when there is no image, no "-id" or fewer than nine characters follow.
std::wstring DefaultId(const ApplicationBundle& bundle);
// The support session code, else the default id with letters trimmed from both ends, read as a
// decimal number (leading white space skipped, leading digits read); 0 when there are none.
int64_t SupportSessionCodeNumber(const ApplicationBundle& bundle);

} // namespace rdcustomizable
