#include "gui/buddy/CBuddyClientSend.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <memory>

namespace rdgui {

void CBuddyClientSend::SendOnlineState(bool includeHideFlag)
{
    namespace CK = rdclientbase::ClientSettingsKeys;
    const std::shared_ptr<rdinterprocessbase::InterProcessBase> link = rdshared::InterProcessSharedInstance.Get();
    const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
    if (!link || !settings) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CBuddyClientSend::SendOnlineState: no IPC link or settings");
        return;
    }
    rdhelper::BCommand command(kOnlineState, rdhelper::BCommand::ClassAccount);
    command.SetParamU32(kParamOwnId, uint32_t(settings->GetInt(CK::kClientIdOfSession)));
    if (includeHideFlag)
        command.SetParamBool(kParamHideOnlineState, settings->GetBool(CK::kHideOnlineStateOfRD));
    command.SetParamU32(kParamFeatures, rdclientbase::GetClientFeatureFlags(*settings));
    command.SetParamU32(kParamExtendedFeatures,
                        rdclientbase::GetExtendedFeatureFlags(*settings, link->IsConnectedToService()));
    command.SetParamU32(rdhelper::BCommand::ParamRequestId, rdhelper::BCommand::NextRequestId());
    link->SendCommand(command, rdinterprocessbase::InterProcessBase::ProcessTypeService, {}, 0, false);
}

} // namespace rdgui
