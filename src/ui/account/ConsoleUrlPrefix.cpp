#include "ui/account/ConsoleUrlPrefix.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

namespace rdgui {

std::wstring GetConsoleServerName()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const int32_t row = settings ? settings->GetInt(rdshared::UserSettingsKeys::ConsoleUrlPrefix) : 0;
    return kConsoleServerNames[row > 0 && size_t(row) < kConsoleServerNames.size() ? size_t(row) : 0];
}

std::wstring FormatConsoleURL(const std::wstring& pattern, const std::wstring& serverName)
{
    try {
        return boost::str(boost::wformat(pattern) % serverName);
    } catch (const boost::io::format_error& error) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"Error when formatting MCO URL. %1%") % error.what());
    }
    // The fault lies in the template, so the production server rarely helps; it is tried once,
    // and its failure must not escape to the page that wanted the address.
    try {
        return boost::str(boost::wformat(pattern) % kConsoleServerNames[0]);
    } catch (const boost::io::format_error& error) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"Error when formatting MCO URL. %1%") % error.what());
    }
    return {};
}

std::wstring GetConsoleURL()
{
    return FormatConsoleURL(GetLocalizedWString(L"IDS_CONSOLE_URL_PREFIX"), GetConsoleServerName());
}

} // namespace rdgui
