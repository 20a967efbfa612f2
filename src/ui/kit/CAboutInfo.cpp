#include "ui/kit/CAboutInfo.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

namespace rdgui {

namespace {

std::wstring VersionText(const rdshared::UserSettings& settings)
{
    const std::wstring format = GetLocalizedWString(L"IDS_VERSION_DATE");
    try {
        boost::wformat text(format);
        // A translation that lacks a placeholder still shows what it has.
        text.exceptions(boost::io::no_error_bits);
        return (text % settings.GetString(rdhelper::Settings::kVersion) %
                settings.GetString(rdclientbase::ClientSettingsKeys::kBuild_Time))
            .str();
    } catch (const boost::io::format_error& error) {
        rdhelper::LogException(L"CAboutInfo", error);
        return format;
    }
}

} // namespace

CAboutInfo::CAboutInfo()
{
    const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return;
    *this = CAboutInfo(VersionText(*settings), settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession));
}

CAboutInfo::CAboutInfo(const std::wstring& versionText, int32_t clientId) : ID(std::to_wstring(clientId))
{
    const std::size_t lineFeed = versionText.find(L'\n');
    version = versionText.substr(0, lineFeed);
    if (lineFeed != std::wstring::npos)
        date = versionText.substr(lineFeed + 1);
}

} // namespace rdgui
