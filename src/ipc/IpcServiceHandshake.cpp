#include "ipc/IpcServiceHandshake.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "crypto/RandomBytes.h"
#include "ipc/IpcHandshake.h"

#include <boost/format.hpp>

#include <bit>

namespace rdinterprocessbase {

namespace {

constexpr uint32_t kServiceProcessType = 1;
constexpr uint8_t kParamSenderType = 243;

} // namespace

IpcServiceHandshake::IpcServiceHandshake(uint32_t peerUid, std::optional<int32_t> peerPid,
                                         rdhelper::LogRepeatLimiter* refusals)
    : m_peerUid(peerUid), m_peerPid(peerPid), m_refusals(refusals), m_challenge(rdhelper::CreateMD5())
{
}

IpcServiceHandshake::~IpcServiceHandshake() = default;

IpcServiceHandshake::Outcome IpcServiceHandshake::Fail(const wchar_t* line, const std::wstring& why)
{
    RD_LOG_LIMITED_IF(m_refusals, line, rdhelper::LogLevel::Error, why);
    m_authStatus = AuthFailed;
    Outcome outcome;
    outcome.close = true;
    return outcome;
}

IpcServiceHandshake::Outcome IpcServiceHandshake::ReceiveBeforeAuthentication(const rdhelper::BCommand& command)
{
    const uint8_t commandClass = command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value;
    if (commandClass != rdhelper::BCommand::ClassIpcControl || command.GetType() != IpcControl::IPCAuth) {
        return Fail(L"a first command other than Control_IPCAuth",
                    (boost::wformat(L"CInterProcessNetwork::NewInterProcessDataAvailable expected Control_IPCAuth, "
                                    L"received CC=%1% CT=%2%") %
                     unsigned(commandClass) % unsigned(command.GetType()))
                        .str());
    }
    switch (m_authStatus) {
    case AuthNotStarted: {
        const IpcDigest answer =
            IpcAuthAnswer(command.GetParam(IpcAuthParam::Challenge), GetIpcAuthConstant(IpcAuthConstantKind::Service));
        const rdhelper::ByteArrayTuple challenge = rdencrypt::CreateRandomBytes(kIpcChallengeLength);
        rdhelper::HashUpdate(m_challenge, challenge.data.get(), challenge.length);
        rdhelper::BCommand reply = MakeIpcControl(IpcControl::IPCAuth);
        reply.SetParam(IpcAuthParam::Answer, answer.data(), static_cast<int32_t>(answer.size()));
        reply.SetParamBuffer(IpcAuthParam::Challenge, challenge);
        m_authStatus = AuthChallengeSent;
        Outcome outcome;
        outcome.send.push_back(std::move(reply));
        return outcome;
    }
    case AuthChallengeSent:
        if (!VerifyIpcAuthAnswer(m_challenge, GetIpcAuthConstant(IpcAuthConstantKind::Client), command))
            return Fail(L"Control_IPCAuth invalid response", L"CInterProcessNetwork::Received_IPCAuth() invalid response");
        m_authStatus = Authenticated;
        return {};
    default:
        return Fail(
            L"Control_IPCAuth after the exchange",
            (boost::wformat(L"CInterProcessNetwork::Received_IPCAuth() invalid IPCAuthStatus %1%") % m_authStatus)
                .str());
    }
}

void IpcServiceHandshake::StampSender(rdhelper::BCommand& command) const
{
    command.SetParamU32(kParamSenderType, m_processType);
    command.SetParamU32(rdhelper::BCommand::ParamSenderUserId, m_peerUid);
}

// A refused process gets nothing more and is heard no more: the notice, then the connection ends.
IpcServiceHandshake::Outcome IpcServiceHandshake::Refuse(uint32_t reason)
{
    m_authStatus = AuthFailed;
    Outcome outcome;
    outcome.send.push_back(MakeDisconnectIpc(reason, kServiceProcessType, true));
    outcome.close = true;
    return outcome;
}

IpcServiceHandshake::Outcome IpcServiceHandshake::ReceiveInitIpc(const rdhelper::BCommand& command)
{
    if (!IsAuthenticated())
        return Fail(L"Control_InitIPC before authentication",
                    L"CInterProcessNetwork::Received_Control_InitIPC: peer not authenticated");
    const uint32_t type = command.GetParamU32(InitIpcParam::ProcessType).value;
    const uint32_t pid = command.GetParamU32(InitIpcParam::ProcessId).value;
    const auto uid = command.GetParamU32(InitIpcParam::UserId);
    const bool claimsRoot = command.GetParamU8(InitIpcParam::RunsAsRoot).value != 0;
    // The claims must be those of the socket's owner: a process of one user must not pass for
    // another user's process, for root or for the service; and it is of one type, so that forwarding
    // by type reaches it only with what is meant for that type.
    const bool wrongUser = uid.length == 0 || uid.value != m_peerUid;
    const bool wrongProcess = m_peerPid && static_cast<uint32_t>(*m_peerPid) != pid;
    const bool claimsPrivilege = m_peerUid != 0 && (claimsRoot || (type & kServiceProcessType) != 0);
    if (std::popcount(type) != 1 || wrongUser || wrongProcess || claimsPrivilege) {
        RD_LOG_LIMITED_IF(m_refusals, L"Control_InitIPC claims refused", rdhelper::LogLevel::Critical,
                          boost::wformat(L"CInterProcessNetwork::Received_Control_InitIPC: claims of process %1% (type "
                                         L"%2%, user %3%, root %4%) disagree with the connection's user %5%; refused") %
                              pid % type % uid.value % claimsRoot % m_peerUid);
        return Refuse(DisconnectReason::AuthentificationFailed);
    }
    if (type == kExternalApiProcessType) {
        if (command.GetParamU32(InitIpcParam::IpcVersion).value != kIpcVersion)
            return Refuse(DisconnectReason::ExternalAPITooNew);
    } else if (!HasIpcVersion(command, InitIpcParam::VersionMajor, InitIpcParam::VersionMinor,
                              InitIpcParam::VersionBuild)) {
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"CInterProcessNetwork::Received_Control_InitIPC: version incompatible, process: %1%") %
                   pid);
        return Refuse(DisconnectReason::IncompatibleVersion);
    }
    m_processType = type;
    m_processId = pid;
    Outcome outcome;
    outcome.accepted = true;
    return outcome;
}

} // namespace rdinterprocessbase
