// The facts the GUI process tells the service once at start-up: its version, edition, languages,
// country, platform, rights, monitors and a set of flags read from the user settings, each as one
// numbered usage value (IPC control command 23). The settings observer reports later changes of
// some of them under the same numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class ISettings;
}

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class GuiPropertyAnnouncement {
public:
    // The value numbers; the service keeps each under the usage key of that number.
    enum Value : uint32_t {
        VersionMajor = 2,
        VersionMinor = 3,
        VersionBuild = 4,
        Module = 5,
        RDLanguage = 7,
        WindowsLanguage = 8,
        WindowsCountry = 9,
        WindowsVersion = 10,
        UserIsAdministrator = 11,
        NumberOfMonitors = 12,
        AutoStartAsService = 19,
        PasswordStrength = 22,
        OptionsOnlyAdmin = 23,
        BlacklistUsed = 25,
        WhitelistUsed = 26,
        QuickButtonDisabled = 27,
        AccessControlOutgoing = 28,
        AccessControlIncoming = 29,
        DisplayNameUsed = 30,
        AppSelSetInOptions = 67,
        BlackWhitelistAccounts = 85,
        OptionsPasswordSafe = 87,
        ChatToMachineDisabled = 89,
        PreferredConnectionMode = 96,
    };
    // The platform code this program reports as its system version.
    static constexpr int64_t kPlatformCode = 4096;

    // What the announcement reads of the process and the machine besides the settings. Empty
    // members read the real thing; tests put fixed answers in their place.
    struct Sources {
        std::function<uint32_t()> moduleType;
        // The interface's language code (the text of "IDS_LNG").
        std::function<std::wstring()> interfaceLanguage;
        // The user's first preferred language, as given.
        std::function<std::wstring()> preferredLanguage;
        std::function<std::wstring()> countryCode;
        std::function<bool()> isAdministrator;
        std::function<uint32_t()> monitorCount;
    };

    // Sends the build's version, then, with settings, every other value in its fixed order.
    static void Announce(rdinterprocessbase::InterProcessBase& link,
                         const std::shared_ptr<rdhelper::ISettings>& settings, const Sources& sources = {});

    // Values 2, 3 and 4 from the texts, each read as a decimal number; a text that is none is
    // logged and ends the version values (those before it are sent).
    static void SendVersion(rdinterprocessbase::InterProcessBase& link, const std::wstring& major,
                            const std::wstring& minor, const std::wstring& build);
};

} // namespace rdgui
