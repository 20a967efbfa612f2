#include "gui/shell/IpcClientServerBaseCommandHandlerImpl.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/ConnectionParamManager.h"
#include "session/ISessionManager.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;

namespace {

// Session information: the traffic, the partner's platform and the session's values.
constexpr uint8_t kParamFirstCounter = 1;
constexpr uint8_t kParamSecondCounter = 2;
constexpr uint8_t kParamCarrier = 3;
constexpr uint8_t kParamPlatform1 = 4;
constexpr uint8_t kParamPlatform2 = 5;
constexpr uint8_t kParamLocalNetwork = 6;
constexpr uint8_t kParamInformationValue = 7;
constexpr uint8_t kParamText1 = 8;
constexpr uint8_t kParamText2 = 9;
constexpr uint8_t kParamPlatform3 = 10;
constexpr uint8_t kParamStatisticsFlag = 11;

} // namespace

IpcClientServerBaseCommandHandlerImpl::IpcClientServerBaseCommandHandlerImpl(
    std::weak_ptr<rdshared::ISessionManager> sessionManager, SessionMessagesRequest requestMessages)
    : m_sessionManager(std::move(sessionManager)), m_requestMessages(std::move(requestMessages))
{
}

IpcClientServerBaseCommandHandlerImpl::~IpcClientServerBaseCommandHandlerImpl() = default;

bool IpcClientServerBaseCommandHandlerImpl::PlatformHidesInfo(uint32_t platformCode)
{
    const uint32_t platform = platformCode > 10 ? platformCode / 10000 : platformCode;
    return platform == 2 || platform == 3 || platform == 9;
}

void IpcClientServerBaseCommandHandlerImpl::SetOwnParticipant(rdshared::CConnectParam& params)
{
    if (!params.ParticipantManager)
        return;
    const auto own = static_cast<int32_t>(rdshared::CConnectionHandler::OwnIdOfSession(params));
    params.ParticipantManager->SetMyParticipantIdentifier(
        rdhelper::ParticipantIdentifier::FromClientAndSession(own, params.SessionID));
}

bool IpcClientServerBaseCommandHandlerImpl::IsKnownSession(uint32_t sessionId, const wchar_t* operation)
{
    if (rdshared::CPseudoSocket::Find(sessionId))
        return true;
    // The network side sends every interface process of the user's session the information of
    // each session, twice a second, also of the sessions another of them runs.
    static rdhelper::LogRepeatLimiter log{[] { return std::wstring(L"IpcClientServerBaseCommandHandler"); }};
    RD_LOG_LIMITED(log, operation, LogLevel::Warning,
                   boost::wformat(L"%1%: session %2% is not known here, command ignored") % operation % sessionId);
    return false;
}

void IpcClientServerBaseCommandHandlerImpl::HandleSessionInformation(const BCommand& command)
{
    const auto manager = m_sessionManager.lock();
    if (!manager)
        return;
    const uint32_t sessionId = command.GetParamU32(kParamSessionID).value;
    if (!IsKnownSession(sessionId, L"HandleSessionInformation"))
        return;
    StoreStatistics(sessionId, command, *manager);
    if (const auto& registry = manager->GetConnectionParamManager())
        if (const auto params = registry->Find(sessionId))
            StorePartnerValues(command, *params);
    SwitchInfoOff(command);
    const auto value = command.GetParamU32(kParamInformationValue);
    if (value.length && m_requestMessages)
        m_requestMessages(value.value);
}

void IpcClientServerBaseCommandHandlerImpl::StoreStatistics(uint32_t sessionId, const BCommand& command,
                                                            rdshared::ISessionManager& manager) const
{
    const auto session = manager.FindServerClientBase(sessionId);
    if (!session)
        return;
    const auto first = command.GetParamUInt64(kParamFirstCounter);
    const auto second = command.GetParamUInt64(kParamSecondCounter);
    const auto carrier = command.GetParamString(kParamCarrier);
    // A report without traffic or carrier leaves the last one standing.
    if (first.length && second.length && first.value > 0 && second.value > 0 && !carrier.value.empty())
        session->SetSessionStatistics(first.value, second.value, carrier.value);
    if (const auto flag = command.GetParamBool(kParamStatisticsFlag); flag.length)
        session->SetStatisticsFlag(flag.value);
}

void IpcClientServerBaseCommandHandlerImpl::StorePartnerValues(const BCommand& command, rdshared::CConnectParam& params)
{
    if (const auto code = command.GetParamU32(kParamPlatform1); code.length)
        params.PartnerPlatform1 = code.value;
    if (const auto code = command.GetParamU32(kParamPlatform2); code.length)
        params.PartnerPlatform2 = code.value;
    if (const auto code = command.GetParamU32(kParamPlatform3); code.length)
        params.PartnerPlatform3 = code.value;
    if (const auto lan = command.GetParamBool(kParamLocalNetwork); lan.length)
        params.DirectLAN = lan.value;
    SetOwnParticipant(params);
    if (const auto value = command.GetParamU32(kParamInformationValue); value.length)
        params.SessionInformation.Value9 = value.value;
    if (const auto text = command.GetParamString(kParamText1); text.length)
        params.SetConnectionGuid(text.value);
    if (const auto text = command.GetParamString(kParamText2); text.length)
        params.SessionInformation.Text12 = text.value;
}

void IpcClientServerBaseCommandHandlerImpl::SwitchInfoOff(const BCommand& command)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings || !settings->GetBool(rdshared::UserSettingsKeys::ShowInfo))
        return;
    for (const uint8_t param : {kParamPlatform2, kParamPlatform1, kParamPlatform3}) {
        const auto code = command.GetParamU32(param);
        if (code.length && PlatformHidesInfo(code.value)) {
            settings->SetValue(rdshared::UserSettingsKeys::ShowInfo, false, false, rdhelper::ChangedByLogic);
            return;
        }
    }
}

} // namespace rdgui
