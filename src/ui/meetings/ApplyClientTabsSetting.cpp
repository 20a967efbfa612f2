#include "ui/meetings/ApplyClientTabsSetting.h"

#include "core/Logging.h"
#include "gui/remote/ClientWindowBase.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

namespace rdgui {

void ApplyClientTabsSetting()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const bool tabs = settings && settings->GetBool(rdshared::UserSettingsKeys::ClientTabs);
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"ApplyClientTabsSetting: tabs %1%") % tabs);
    ClientWindowBase::SyncTabMode();
}

} // namespace rdgui
