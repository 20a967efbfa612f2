#include "gui/shell/IpcClientCommandHandlerImpl.h"

#include "core/BCommand.h"
#include "core/GenericSessionIdentifier.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "gui/support/SessionEvents.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "login/LoginRegistry.h"
#include "login/LoginServerBase.h"

#include <boost/format.hpp>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;

namespace {

// Hand-over: the values written into the connection parameters.
namespace handover {
constexpr uint8_t PartnerID = 1;
constexpr uint8_t Mode = 2;
constexpr uint8_t Platform1 = 6;
constexpr uint8_t Platform2 = 7;
constexpr uint8_t LocalNetwork = 8;
constexpr uint8_t InformationValue = 9;
constexpr uint8_t Text1 = 11;
constexpr uint8_t Text2 = 12;
constexpr uint8_t Flag1 = 13;
constexpr uint8_t Flag2 = 14;
constexpr uint8_t Meeting = 16;
constexpr uint8_t Text3 = 17;
constexpr uint8_t Platform3 = 18;
constexpr uint8_t SendFile = 21;
constexpr uint8_t Capabilities = 22;
} // namespace handover

std::shared_ptr<SessionManagerClient> ClientManagerOf(const std::weak_ptr<rdshared::ISessionManager>& manager)
{
    return std::dynamic_pointer_cast<SessionManagerClient>(manager.lock());
}

void RaiseSessionEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (const auto hub = rdshared::CEventHub::GetInstance())
        hub->RaiseEvent(type, properties);
}

} // namespace

IpcClientCommandHandlerImpl::IpcClientCommandHandlerImpl(std::weak_ptr<rdshared::ISessionManager> sessionManager,
                                                         IncomingLoginFactory factory, PartnerArrived partnerArrived,
                                                         SessionMessagesRequest requestMessages)
    : IpcClientServerBaseCommandHandlerImpl(sessionManager, std::move(requestMessages)),
      m_clientManager(ClientManagerOf(sessionManager)), m_factory(std::move(factory)),
      m_partnerArrived(std::move(partnerArrived))
{
}

IpcClientCommandHandlerImpl::~IpcClientCommandHandlerImpl() = default;

bool IpcClientCommandHandlerImpl::HandleCommand(const BCommand& command)
{
    if (command.GetParamU8(BCommand::ParamCommandClass).value != rdshared::login::IpcClassSession)
        return false;
    switch (command.GetType()) {
    case TypeConnectionIncoming:
        HandleConnectionIncoming(command);
        return true;
    case TypeSessionChangeMode:
        SessionChangeMode(command);
        return true;
    case TypeSessionEnd:
        HandleSessionEnd(command);
        return true;
    case TypeSessionInformation:
        HandleSessionInformation(command);
        return true;
    case TypePartnerReconnecting:
        HandlePartnerReconnecting(command);
        return true;
    case TypeFullSynchronisationStarted:
        HandleFullSynchronisationStarted(command);
        return true;
    default:
        return false;
    }
}

void IpcClientCommandHandlerImpl::HandleSessionEnd(const BCommand&) {}

void IpcClientCommandHandlerImpl::HandleConnectionIncoming(const BCommand& command)
{
    const auto id = command.GetParamU32(kParamSessionID);
    const uint32_t sessionId = id.value;
    RD_LOG(LogLevel::Info, boost::wformat(L"Connection incoming, sessionID = %1%") % sessionId);
    if (!id.length) {
        RD_LOG(LogLevel::Error, L"Connection incoming without a session ID, ignored");
        return;
    }
    const auto registry = rdshared::LoginRegistry::GetInstance();
    if (!registry || registry->IsAborted())
        return;
    // Only a meeting's login runs here; that of a remote-control session runs in the desktop process.
    if (command.GetParamBool(kParamMeeting).value) {
        if (registry->Find(sessionId) || !m_factory)
            return;
        if (registry->Count() >= kMaxRunningLogins) {
            RD_LOG(LogLevel::Error,
                   boost::wformat(L"Connection incoming, sessionID = %1%: %2% logins running, connection not taken") %
                       sessionId % kMaxRunningLogins);
            return;
        }
        const std::shared_ptr<rdshared::LoginServerBase> login = m_factory(m_sessionManager);
        if (!login)
            return;
        login->SetSelf(login);
        login->ConnectionIncoming(command, sessionId);
        registry->Add(login);
        return;
    }
    if (command.GetParamU32(kParamPartnerArrived).value != 0 && m_partnerArrived)
        if (const auto login = registry->Find(sessionId))
            m_partnerArrived(login);
}

void IpcClientCommandHandlerImpl::FillFromHandOver(const BCommand& command, rdshared::CConnectParam& params)
{
    params.SessionID = command.GetParamU32(kParamSessionID).value;
    params.SetConnectionMode(command.GetParamU32(handover::Mode).value);
    params.PartnerID = command.GetParamU32(handover::PartnerID).value;
    params.PartnerPlatform1 = command.GetParamU32(handover::Platform1).value;
    params.PartnerPlatform2 = command.GetParamU32(handover::Platform2).value;
    params.PartnerPlatform3 = command.GetParamU32(handover::Platform3).value;
    params.DirectLAN = command.GetParamBool(handover::LocalNetwork).value;
    SetOwnParticipant(params);
    rdshared::SessionInformationValues& info = params.SessionInformation;
    info.Value9 = command.GetParamU32(handover::InformationValue).value;
    params.SetConnectionGuid(command.GetParamString(handover::Text1).value);
    info.Text12 = command.GetParamString(handover::Text2).value;
    info.Flag13 = command.GetParamBool(handover::Flag1).value;
    info.Value14 = command.GetParamBool(handover::Flag2).value ? 1 : 0;
    params.ParticipantSynchronisation = info.Value14 != 0;
    params.DataTransceiver = params.ParticipantSynchronisation;
    params.MeetingID = rdhelper::MeetingIdentifier(command.GetParamString(handover::Meeting).value);
    info.Text17 = command.GetParamString(handover::Text3).value;
    info.PartnerCapabilityFlags = command.GetParamU32(handover::Capabilities).value;
    // A meeting's hand-over carries its meeting flags here; their default-session bit decides the
    // options the session's participant manager asks for, so a video call stays one.
    params.MeetingFlagsWord = command.GetParamU32(handover::Capabilities).value;
    params.SendFileFlag = command.GetParamBool(handover::SendFile).value;
}

void IpcClientCommandHandlerImpl::SessionChangeMode(const BCommand& command)
{
    const auto sessionId = command.GetParamU32(kParamSessionID);
    if (!sessionId.length) {
        RD_LOG(LogLevel::Error, L"SessionManagerClient::SessionChangeMode: no SessionID in bcmd - failed!");
        return;
    }
    const auto clients = m_clientManager.lock();
    const auto manager = m_sessionManager.lock();
    if (!clients || !manager)
        return;
    const bool hadSocket = rdshared::CPseudoSocket::Find(sessionId.value) != nullptr;
    const auto socket = rdshared::CPseudoSocket::GetOrCreate(sessionId.value);
    std::shared_ptr<rdshared::CConnectParam> params;
    if (const auto client = clients->GetClientBySessionID(sessionId.value))
        params = client->GetConnectParam();
    if (!params) {
        params = rdshared::CConnectParam::CreateForIncoming(manager, false);
        params->CreatedByHandOver = true;
    }
    FillFromHandOver(command, *params);
    if (!manager->CreateSession(socket, params)) {
        RD_LOG(LogLevel::Error,
               boost::wformat(L"SessionManagerClient::SessionChangeMode: session %1% not taken") % sessionId.value);
        // A socket made for a session nobody took would stay registered for good.
        if (!hadSocket)
            socket->Close(true);
        return;
    }
    RaiseSessionStartEvent(static_cast<int32_t>(sessionId.value), static_cast<int32_t>(params->GetConnectionMode()),
                           kSessionStartIncoming, false);
}

void IpcClientCommandHandlerImpl::HandlePartnerReconnecting(const BCommand& command)
{
    const auto sessionId = command.GetParamU32(kParamSessionID);
    const auto reconnecting = command.GetParamBool(kParamReconnecting);
    if (!sessionId.length || !reconnecting.length)
        return;
    // Eight bytes, low word first; anything else is no participant.
    const auto participant = rdhelper::ParticipantIdentifier::FromBuffer(command.GetParam(kParamParticipant));
    const auto clients = m_clientManager.lock();
    if (!clients || !IsKnownSession(sessionId.value, L"HandlePartnerReconnecting"))
        return;
    if (const auto client = clients->GetClientBySessionID(sessionId.value)) {
        // Through the client, so that its remote desktop's window shows or hides the sheet.
        if (reconnecting.value)
            client->OnReconnecting(participant);
        else
            client->OnReconnected();
        return;
    }
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetInt(rdshared::EventParam::SessionID, static_cast<int32_t>(sessionId.value));
    RaiseSessionEvent(reconnecting.value ? rdshared::EVENT_SESSION_RECONNECTING : rdshared::EVENT_SESSION_RECONNECTED,
                      properties);
}

void IpcClientCommandHandlerImpl::HandleFullSynchronisationStarted(const BCommand& command)
{
    const auto clients = m_clientManager.lock();
    const auto manager = m_sessionManager.lock();
    if (!clients || !manager)
        return;
    const uint32_t sessionId = command.GetParamU32(kParamSessionID).value;
    if (!IsKnownSession(sessionId, L"HandleFullSynchronisationStarted"))
        return;
    if (const auto params = manager->GetConnectParam(sessionId); params && params->ParticipantManager)
        params->ParticipantManager->MarkFullSynchronisationStarted();
}

} // namespace rdgui
