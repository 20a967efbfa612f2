#include "login/LoginServerBase.h"

#include "core/BCommand.h"
#include "core/CThread.h"
#include "core/LocalAddress.h"
#include "core/TextConversion.h"
#include "core/Logging.h"
#include "core/LogRepeatLimiter.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

namespace rdshared {

using rdhelper::BCommand;

namespace {

// Absent or wrongly sized values read as 0, false or empty: the derived login rejects what it
// cannot use.
uint32_t IncomingU32(const BCommand& command, uint8_t id) { return command.GetParamU32(id).value; }
bool IncomingBool(const BCommand& command, uint8_t id) { return command.GetParamBool(id).value; }
std::wstring IncomingText(const BCommand& command, uint8_t id) { return command.GetParamString(id).value; }

} // namespace

void LoginServerBase::ConnectionIncoming(const BCommand& command, uint32_t sessionId)
{
    const std::shared_ptr<ISessionManager> manager = m_sessionManager.lock();

    int32_t ownNumber = 0;
    if (command.HasParam(23)) {
        ownNumber = static_cast<int32_t>(rdhelper::GetLocalIPv4());
    } else if (const auto settings = UserSettingsInstance.Get()) {
        ownNumber = settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession);
    }

    m_connectParam = CConnectParam::CreateForIncoming(manager, false);
    CConnectParam& params = *m_connectParam;
    params.SessionID = sessionId;
    if (params.ParticipantManager)
        params.ParticipantManager->SetMyParticipantIdentifier(
            rdhelper::ParticipantIdentifier::FromClientAndSession(ownNumber, sessionId));

    IncomingConnectionValues& in = params.Incoming;
    params.PartnerID = IncomingU32(command, 1);
    in.LanNumber = IncomingU32(command, 23);
    params.DirectLAN = command.HasParam(23);
    m_socket = CPseudoSocket::GetOrCreate(sessionId);

    in.Type = IncomingU32(command, 2);
    in.TypeValue = IncomingU32(command, 3);
    in.Value4 = IncomingU32(command, 4);
    in.AddressText = rdhelper::WStringToUtf8(IncomingText(command, 5));
    in.Value6 = IncomingU32(command, 6);
    in.Text7 = IncomingText(command, 7);
    in.MeetingNumber = IncomingU32(command, 9);
    in.MeetingPassword = IncomingText(command, 10);
    in.Text25 = IncomingText(command, 25);
    in.HandOverValue = IncomingU32(command, 11);
    in.MeetingHandOverValue = IncomingU32(command, 12);
    params.MeetingFlag = IncomingBool(command, 14);
    params.PartnerUsesRegisteredStreams = params.MeetingFlag;
    in.MeetingSession = params.MeetingFlag;
    in.AdditionalPassword = IncomingText(command, 15);
    in.InfoEchoValue = IncomingU32(command, 16);
    in.VideoChat = IncomingBool(command, 17);
    const auto warning = command.GetParamU32(22);
    in.WarningMask = warning.value;
    in.HasWarningMask = warning.length != 0;
    in.SupportFlags = IncomingU32(command, 19);
    in.SupportNumber = IncomingU32(command, 18);
    in.LabelNumber = IncomingU32(command, 24);

    ReadIncomingParameters(command);

    const std::weak_ptr<CLogin> weak = m_self;
    auto thread = std::make_shared<rdhelper::CThread>([weak] {
        const std::shared_ptr<CLogin> login = weak.lock();
        if (!login)
            return;
        auto* server = dynamic_cast<LoginServerBase*>(login.get());
        login->run([server] { server->runServer(); });
    });
    {
        std::lock_guard lock(m_threadLock);
        m_thread = thread;
    }
    thread->Start();
}

void LoginServerBase::ReadIncomingParameters(const BCommand&) {}

std::shared_ptr<BCommand> LoginServerBase::MakeIncomingInfoCommand() const
{
    const std::shared_ptr<BCommand> info = MakeInfoCommand();
    const auto settings = UserSettingsInstance.Get();
    info->SetParamString(3, GetUILanguage());
    info->SetParamU32(7, settings ? uint32_t(settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession)) : 0);
    info->SetParamBool(13, true);
    info->SetParamBool(20, true);
    info->SetParamU32(15, 2);
    info->SetParamU32(16, 4096);
    if (m_connectParam && m_connectParam->MeetingFlag) {
        info->SetParamU32(12, m_connectParam->Incoming.InfoEchoValue);
        info->SetParamBool(27, m_connectParam->Incoming.VideoChat);
    }
    return info;
}

bool LoginServerBase::ReadConnectionMode(uint32_t& mode)
{
    // The partner may send any number of other commands first: each is skipped, but only a few
    // of them are logged, the rest counted in one summary.
    rdhelper::LogRepeatLimiter limiter([this] { return L"Login[" + std::to_wstring(GetSessionId()) + L"]"; });
    for (;;) {
        const std::shared_ptr<BCommand> command = ReadFromPartner();
        if (!command) {
            SendStatusFailure(L"IDS_STATUS_AUTHENTICATIONFAILED");
            RD_LOG(rdhelper::LogLevel::Error, L"Login.run: Read failed");
            return false;
        }
        if (command->GetType() != login::CmdConnectionMode) {
            RD_LOG_LIMITED(limiter, L"expected RDCmdConnectionMode", rdhelper::LogLevel::Error,
                           boost::wformat(L"expected RDCmdConnectionMode, received %1%") % unsigned(command->GetType()));
            continue;
        }
        const auto value = command->GetParamU32(0);
        if (!value.length) {
            RD_LOG_LIMITED(limiter, L"RDCmdConnectionMode_Mode missing", rdhelper::LogLevel::Error,
                           L"RDCmdConnectionMode: RDCmdConnectionMode_Mode missing");
            continue;
        }
        mode = value.value;
        if (m_connectParam)
            m_connectParam->SetConnectionMode(mode);
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CLogin::run(): ConnectionMode == %1%") % mode);
        return true;
    }
}

} // namespace rdshared
