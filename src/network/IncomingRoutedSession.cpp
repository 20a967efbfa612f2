#include "network/IncomingRoutedSession.h"

#include "network/CommandHandlerRouting.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkToConnectionProtocol.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "settings/Settings.h"

namespace rdnetwork {

void AcceptRoutedRequestConnect(const rdhelper::tRequestConnect& request, uint32_t ownID, uint32_t partnerID,
                                AccountAccessData& access, rdhelper::ByteArrayTuple& connectData,
                                rdhelper::ByteArrayTuple& extraData, std::optional<uint32_t>& presetValue,
                                uint32_t actionID)
{
    const auto settings = MachineSettingsInstance.Get();
    const auto protocol = NetworkToConnectionProtocol(
        settings ? static_cast<uint32_t>(settings->GetInt(MachineSettings::kConnectionProtocol)) : 0);

    RDSessionInformationManager::CreateInstance();
    const auto registry = RDSessionInformationManager::GetInstance();
    if (!registry)
        return;
    const auto record = registry->CreateSession(0);
    record->OwnID = settings ? static_cast<uint32_t>(settings->GetInt(rdhelper::Settings::kClientID)) : 0;
    record->TargetID = ownID;
    record->PartnerID = partnerID;
    record->RequestBuffer = extraData;
    record->SessionMode.ActionID = actionID;

    CommandHandlerRouting::CreatePassiveSession(request, protocol, record);
    record->SessionControlMember->StartIncomingSession(access, connectData, presetValue);
}

} // namespace rdnetwork
