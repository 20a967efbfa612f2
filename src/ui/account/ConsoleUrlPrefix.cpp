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

bool GetConsoleUrlPrefix(std::wstring& prefix)
{
    prefix.clear();
    try {
        prefix = boost::str(boost::wformat(GetLocalizedWString(L"IDS_CONSOLE_URL_PREFIX")) % GetConsoleServerName());
        return true;
    } catch (const boost::io::format_error& error) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"Error when formatting MCO URL. %1%") % error.what());
        return false;
    }
}

} // namespace rdgui
