// The incoming login's authentication of the partner: the path chosen by how the session came in,
// the password attempts with their challenges, the proofs of every authentication type, and the
// block of a partner ID for a time that doubles with every block.
#include "login/CLoginServer.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "crypto/RandomBytes.h"
#include "ipc/InterProcessBase.h"
#include "platform/DisplayPower.h"
#include "platform/LoginSeat.h"
#include "platform/MonotonicClock.h"
#include "platform/UserAccount.h"
#include "login/AskForConfirmationConfig.h"
#include "login/AskForConfirmationServer.h"
#include "login/AuthenticationPublicKey_Passive.h"
#include "login/BlockInformationProxy.h"
#include "session/CConnectParam.h"
#include "session/CGUIStateBeaconCommon.h"
#include "session/CSRPPasswordHelper.h"
#include "session/ClientSettingsKeys.h"
#include "login/IAuthenticationMethod.h"
#include "login/LoginProtocol.h"
#include "login/NearbyAccess.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <mutex>
#include <optional>

namespace rdshared {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
namespace keys = rdclientbase::ClientSettingsKeys;
using namespace rdauthentication;

namespace serverauthentication {

constexpr uint8_t ParamChallenge = 0;
constexpr uint8_t ParamResult = 2;
constexpr uint8_t ParamAttemptsLeft = 3;
constexpr uint8_t ParamStillBlocked = 4;
constexpr uint8_t ParamBlockSeconds = 5;
constexpr uint8_t ParamSystemAccountUser = 6;
constexpr uint8_t ParamAlwaysZero = 10;
constexpr uint8_t ParamAccessLevel = 12;
constexpr uint8_t ParamRejection = 14;
constexpr uint8_t ParamOfferedTypes = 25;
constexpr uint8_t ParamAuthenticationType = 26;

constexpr uint8_t IpcAuthenticatedNotice = 27; // class 2, to the network side

std::mutex g_deviceLock;
AuthenticationPublicKey_Passive::ManagedDevice g_device;
std::string g_seatFile;

int32_t IntSetting(const std::wstring& key)
{
    const auto settings = UserSettingsInstance.Get();
    return settings ? settings->GetInt(key) : 0;
}

uint32_t ClockSeconds() { return static_cast<uint32_t>(rdplatform::MonotonicClock::NowMilliseconds() / 1000); }

void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace serverauthentication

namespace sa = serverauthentication;

void CLoginServer::SetManagedDevice(AuthenticationPublicKey_Passive::ManagedDevice device)
{
    std::lock_guard lock(sa::g_deviceLock);
    sa::g_device = std::move(device);
}

void CLoginServer::SetConsoleSeatFile(std::string path)
{
    std::lock_guard lock(sa::g_deviceLock);
    sa::g_seatFile = std::move(path);
}

int CLoginServer::AuthenticateServer()
{
    RD_LOG(rdhelper::LogLevel::Info, L"CLogin::AuthenticateServer()");
    CConnectParam& params = *m_connectParam;
    // A LAN caller's partner ID is only its own claim: its address is throttled as well.
    const std::shared_ptr<BlockInformationProxy> block = BlockInformationProxy::Create(
        params.PartnerID, params.DirectLAN ? std::optional(params.Incoming.LanNumber) : std::nullopt);

    const uint32_t now = sa::ClockSeconds();
    if (now < block->GetBlockedUntil()) {
        BCommand blocked(login::CmdAuthenticate, BCommand::ClassSession);
        blocked.SetParamU32(sa::ParamStillBlocked, 1);
        blocked.SetParamU32(sa::ParamBlockSeconds, block->GetBlockedUntil() - now);
        SendToPartner(blocked);
        RD_LOG(rdhelper::LogLevel::Info, L"Login.AuthenticateServer: still blocked");
        return StepFailed;
    }

    CGUIStateBeaconCommon beacon(7, 0, true);

    if (params.Incoming.SupportFlags != 0 && params.RestoreSessionToken == 0) {
        if (!ShowConnectionWarningIfNecessary(WarnSupportVerifier)) {
            SendAuthenticationFailed();
            return StepRefused;
        }
        const int result = RunAuthenticationMethod({});
        if (result != StepAuthenticated) {
            SendAuthenticationFailed();
            return result;
        }
        if (params.GetConnectionMode() != CConnectParam::ModeRemoteSupport)
            return ConfirmIncomingAccess(CreateQuickAccessConfig(params).get(), *block);
    }
    if (params.Incoming.Type == 2 || params.Incoming.Type == 4)
        return ConfirmIncomingAccess(CreateQuickAccessConfig(params).get(), *block);
    if (IsMeetingSession() && params.Incoming.MeetingPassword.empty()) {
        SendAuthenticated();
        return StepAuthenticated;
    }
    return RunMainAuthenticationLoop(*block);
}

int CLoginServer::ConfirmIncomingAccess(const AskForConfirmationConfig* config, BlockInformationProxy& block)
{
    if (!config)
        return FinishAuthentication(AskForConfirmationServer::NoDecision, block);
    std::shared_ptr<BCommand> refusal;
    const int result =
        AskForConfirmationServer::Ask(*config, MakeConnectionWarningCallback(), GetAnsweringAccountId(), refusal,
                                      [this] { return m_serverStopped.load(); });
    if (refusal)
        SendToPartner(*refusal);
    return FinishAuthentication(result, block);
}

int CLoginServer::FinishAuthentication(int result, BlockInformationProxy& block)
{
    if (result == StepAuthenticated) {
        SendAuthenticated();
        block.SetFailedAttempts(0);
        block.MarkForRemoval();
    }
    return result;
}

std::vector<uint32_t> CLoginServer::GetOfferedAuthenticationTypes()
{
    const int32_t level = sa::IntSetting(keys::kSecurity_Security_Limit_Authentication_Level);
    std::vector<uint32_t> types;
    if (level & AccessPassword)
        for (const uint32_t type : {1u, 3u, 5u, 4u, 2u})
            types.push_back(type);
    if (sa::IntSetting(keys::kOwningManagerAccountRights) & AuthenticationPublicKey_Passive::RightConnect)
        types.push_back(7);
    if (level & AccessNearby)
        types.push_back(8);
    return types;
}

std::shared_ptr<BCommand> CLoginServer::MakeChallengeCommand(uint32_t attemptsLeft, uint32_t reason,
                                                             const ByteArrayTuple& challenge)
{
    auto command = std::make_shared<BCommand>(login::CmdAuthenticate, BCommand::ClassSession);
    command->SetParam(sa::ParamChallenge, challenge.data.get(), static_cast<int32_t>(challenge.length));
    command->SetParamU32(sa::ParamAccessLevel,
                         static_cast<uint32_t>(sa::IntSetting(keys::kSecurity_Security_Limit_Authentication_Level)));
    command->SetParamU32(sa::ParamAlwaysZero, 0);
    std::vector<uint8_t> offered;
    for (const uint32_t type : GetOfferedAuthenticationTypes())
        sa::PutU32(offered, type);
    if (!offered.empty())
        command->SetParam(sa::ParamOfferedTypes, offered.data(), static_cast<int32_t>(offered.size()));
    if (reason != RejectNone) {
        static constexpr uint32_t kCodes[] = {0, 2, 1, 0, 3};
        command->SetParamU32(sa::ParamRejection, reason < 5 ? kCodes[reason] : 0);
        command->SetParamU32(sa::ParamAttemptsLeft, attemptsLeft);
    }
    return command;
}

uint32_t CLoginServer::GetAuthenticationType(const BCommand& command)
{
    if (const auto type = command.GetParamU32(sa::ParamAuthenticationType); type.length) {
        if (type.value != 0)
            return type.value;
        RD_LOG(rdhelper::LogLevel::Warning, L"CLoginServer::GetAuthenticationType: Got command with "
                                            L"AuthenticationType::Invalid, using heuristic");
    }
    if (command.HasParam(sa::ParamSystemAccountUser))
        return 6;
    if ((sa::IntSetting(keys::kSecurity_Security_Limit_Authentication_Level) & AccessPassword) == 0) {
        RD_LOG(rdhelper::LogLevel::Info, L"CLogin:The Security Limit Access Level denied incoming connection with "
                                         L"Rondelmark Password Log in");
        return 0;
    }
    const uint32_t mode = m_connectParam->GetConnectionMode();
    if (IsMeetingSession())
        return 3;
    const bool response = command.HasParam(ParamPasswordResponse);
    const bool control = command.HasParam(ParamControlPassword);
    const bool token = command.HasParam(ParamTokenResponse);
    const bool additional = command.HasParam(ParamAdditionalResponse);
    if ((response || control) && mode != CConnectParam::ModeRemoteControl)
        return control ? 2 : 1;
    if (!response && !control && !((token || additional) && mode == CConnectParam::ModeRemoteControl)) {
        RD_LOG(rdhelper::LogLevel::Error, L"Login.AuthenticateServer: zero sized auth response");
        return 0;
    }
    if (m_connectParam->RestoreSessionToken != 0 && token)
        return 4;
    if (additional && !m_connectParam->Incoming.AdditionalPassword.empty())
        return 5;
    if (control)
        return 2;
    if (response)
        return 1;
    RD_LOG(rdhelper::LogLevel::Error, L"Unknown authentication Type, can't guess correct type.");
    return 0;
}

int CLoginServer::RunMainAuthenticationLoop(BlockInformationProxy& block)
{
    const auto budget = [&block] { return (block.GetBlockLevel() == 0 ? 5 : 2) - block.GetFailedAttempts(); };
    const int32_t allowed = budget();
    const auto refuseWithoutBlock = [this] {
        SendAuthenticationFailed();
        SendStatusFailure(L"IDS_STATUS_AUTHENTICATIONREJECTED");
        RD_LOG(rdhelper::LogLevel::Info, L"Login.AuthenticateServer: authentication failed");
        return StepRefused;
    };
    const bool nearbyAllowed = !rdhelper::IsPelloquinModule() && !rdhelper::IsOrvatineModule();
    uint32_t reason = RejectNone;
    int lastResult = StepRefused;
    for (int32_t left = allowed; left > 0; --left) {
        // Counted before the challenge goes out, so that the logins of the partner that run at
        // once share one budget; given back when the attempt ends without a guess.
        if (!block.TakeAttempt())
            return refuseWithoutBlock();
        if (sa::ClockSeconds() < block.GetBlockedUntil()) {
            // Another login blocked the partner meanwhile.
            block.ReturnAttempt();
            return refuseWithoutBlock();
        }
        // Including this attempt.
        const int32_t budgetLeft = budget() + 1;
        if (budgetLeft <= 0)
            break;
        const int32_t shown = std::min(left, budgetLeft);
        const ByteArrayTuple challenge = rdencrypt::CreateRandomBytes(kChallengeLength);
        if (left != allowed && reason == RejectNone)
            reason = RejectWrongPassword;
        if (!SendToPartner(*MakeChallengeCommand(static_cast<uint32_t>(shown), reason, challenge))) {
            RD_LOG(rdhelper::LogLevel::Error, L"CLogin::AuthenticateServer() socket was closed!");
            block.ReturnAttempt();
            return StepFailed;
        }
        const std::shared_ptr<BCommand> answer = ReadFromPartner();
        if (!answer) {
            block.ReturnAttempt();
            SendStatusFailure(L"IDS_STATUS_AUTHENTICATIONCANCELED");
            RD_LOG(rdhelper::LogLevel::Info, L"Login.AuthenticateServer: error reading challenge response");
            return StepRefused;
        }
        if (answer->GetType() != login::CmdAuthenticate ||
            answer->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"expected RDCmdAuthenticate, received %1%") % unsigned(answer->GetType()));
            block.ReturnAttempt();
            reason = RejectNone;
            continue;
        }

        const int32_t level = sa::IntSetting(keys::kSecurity_Security_Limit_Authentication_Level);
        const uint32_t type = GetAuthenticationType(*answer);
        const ByteArrayTuple response = answer->GetParam(ParamPasswordResponse);
        reason = RejectWrongPassword;
        uint32_t loginKind = WarnNone;
        bool succeeded = false;
        switch (type) {
        case 3:
            if ((level & AccessPassword) &&
                CheckPasswordResponse(challenge, response, m_connectParam->Incoming.MeetingPassword)) {
                succeeded = true;
            } else {
                uint32_t ignored = WarnNone;
                reason = CheckPasswordAuthentication(*answer, challenge, ignored) == StepAuthenticated
                             ? RejectRemoteControlPassword
                             : RejectWrongPassword;
            }
            break;
        case 6:
            RD_LOG(rdhelper::LogLevel::Error, L"Windows-Login not available");
            loginKind = WarnSystemAccount;
            break;
        case 7: {
            AuthenticationPublicKey_Passive::ManagedDevice device;
            {
                std::lock_guard lock(sa::g_deviceLock);
                device = sa::g_device;
            }
            if (!device.getRights || !device.getKey)
                device = AuthenticationPublicKey_Passive::ManagedDevice::Process();
            SetAuthenticationMethod(std::make_unique<AuthenticationPublicKey_Passive>(
                static_cast<uint32_t>(sa::IntSetting(keys::kClientIdOfSession)),
                static_cast<uint32_t>(sa::IntSetting(keys::kClientIDOfServer)),
                static_cast<uint32_t>(sa::IntSetting(keys::kClientIDOfTSUser)), m_connectParam->PartnerID,
                std::move(device), [this] { return m_serverStopped.load(); }));
            lastResult = RunAuthenticationMethod({});
            reason = lastResult == StepRefused ? RejectPublicKey : RejectWrongPassword;
            break;
        }
        case 8:
            if (nearbyAllowed) {
                const std::shared_ptr<AskForConfirmationConfig> config = CreateNearbyAccessConfig(*m_connectParam);
                SetAuthenticationMethod(std::make_unique<AuthenticationNearbyPassive>(
                    config ? config->GetNearbyText() : std::wstring(),
                    [this, config](std::shared_ptr<BCommand>& refusal) {
                        if (!config)
                            return static_cast<int>(AskForConfirmationServer::NoDecision);
                        return AskForConfirmationServer::Ask(*config, MakeConnectionWarningCallback(),
                                                             GetAnsweringAccountId(), refusal,
                                                             [this] { return m_serverStopped.load(); });
                    }));
                const int result = RunAuthenticationMethod({});
                // A refused secret costs the attempt like a wrong password: else it could be
                // guessed one login after another without ever a block.
                if (result == StepRefused)
                    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Authentication failed, retries = %1%") % left);
                else if (result != StepAuthenticated)
                    block.ReturnAttempt();
                return FinishAuthentication(result, block);
            }
            break;
        case 1:
        case 2:
        case 4:
        case 5: {
            const int result = CheckPasswordAuthentication(*answer, challenge, loginKind);
            if (result == StepAuthenticated) {
                succeeded = true;
                break;
            }
            lastResult = result;
            if (!rdhelper::IsOrvatineModule() && !rdhelper::IsHostModule()) {
                const auto settings = UserSettingsInstance.Get();
                const std::wstring presentation =
                    settings ? settings->GetString(UserSettingsKeys::PresentationPassword) : std::wstring();
                if (!presentation.empty() && CheckPasswordResponse(challenge, response, presentation))
                    reason = RejectPresentationPassword;
            }
            break;
        }
        case 0:
            break;
        default:
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CLoginServer::RunMainAuthenticationLoop: Invalid authentication method: %1%") %
                       type);
            break;
        }

        if (!succeeded) {
            if (reason == RejectRemoteControlPassword)
                SendStatusNotice(L"IDS_STATUS_AUTH_REJ_REMOTE_PW_USED");
            else if (reason == RejectPresentationPassword)
                SendStatusNotice(L"IDS_STATUS_AUTH_REJ_PRESENTATION_PW_USED");
            if (lastResult == StepRefused) {
                // The attempt taken stays counted.
                RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Authentication failed, retries = %1%") % left);
                continue;
            }
            if (lastResult != StepAuthenticated) {
                block.ReturnAttempt();
                return lastResult;
            }
        }

        if (!ShowConnectionWarningIfNecessary(loginKind))
            break;
        SendAuthenticated();
        if (m_connectParam->GetConnectionMode() != CConnectParam::ModeMeeting) {
            const rdclientbase::StoredSRPPassword dynamic = UserSettings::GetDynamicPassword();
            if (rdclientbase::CSRPPasswordHelper::IsVerifierValid({dynamic.verifier, dynamic.salt}))
                m_connectParam->DynamicPasswordFlag = true;
        }
        block.MarkForRemoval();
        return StepAuthenticated;
    }

    // The block time saturates rather than wrap: a wrapped time would lift the block.
    const uint32_t now = sa::ClockSeconds();
    const uint32_t blockedUntil = rdclientbase::BlockInformation::BlockedUntilAfter(now, block.GetBlockLevel());
    SendAuthenticationFailed(blockedUntil - now);
    SendStatusFailure(L"IDS_STATUS_AUTHENTICATIONREJECTED");
    RD_LOG(rdhelper::LogLevel::Info, L"Login.AuthenticateServer: authentication failed");
    block.SetBlockedUntil(blockedUntil);
    block.SetBlockLevel(block.GetBlockLevel() + 1);
    block.SetFailedAttempts(0);
    return StepRefused;
}

void CLoginServer::SendAuthenticated()
{
    std::string seatFile;
    {
        std::lock_guard lock(sa::g_deviceLock);
        seatFile = sa::g_seatFile;
    }
    // Nobody at the screen, or the screen saver running: the partner may be told it is unattended.
    // The seat is the one the session table takes the console user from.
    const rdplatform::LoginSeat::State seat =
        seatFile.empty() ? rdplatform::LoginSeat::Read() : rdplatform::LoginSeat::ReadFile(seatFile);
    bool consoleState = false;
    if (seat.seated && seat.activeUid <= 0) {
        consoleState = true;
    } else if (const auto settings = UserSettingsInstance.Get()) {
        consoleState = settings->GetBool(UserSettingsKeys::ScreenSaverActive);
    }
    if (const auto ipc = InterProcessSharedInstance.Get()) {
        BCommand notice(sa::IpcAuthenticatedNotice, login::IpcClassSession);
        notice.SetParamU8(1, consoleState ? 1 : 0);
        notice.SetParamU32(252, GetSessionId());
        ipc->SendCommand(notice, rdinterprocessbase::InterProcessBase::ProcessTypeService, {}, 0, false);
    }
    // After the notice, on the same link: the network side holds an unproven partner's commands to
    // a small bound, and takes the notice before the partner can have heard of its login.
    BCommand authenticated(login::CmdAuthenticate, BCommand::ClassSession);
    authenticated.SetParamU32(sa::ParamResult, 1);
    SendToPartner(authenticated);
    SendStatusProgress(L"IDS_STATUS_AUTHENTICATED");

    RD_LOG(rdhelper::LogLevel::Info, L"DisplayWakeup > 10.6");
    rdplatform::DisplayPower& display = rdplatform::DisplayPower::Current();
    display.ReportUserActivity();
    display.SwitchDisplayOn();
}

void CLoginServer::SendAuthenticationFailed(uint32_t blockSeconds)
{
    BCommand failed(login::CmdAuthenticate, BCommand::ClassSession);
    failed.SetParamU32(sa::ParamResult, 0);
    if (blockSeconds != 0) {
        failed.SetParamU32(sa::ParamStillBlocked, 1);
        failed.SetParamU32(sa::ParamBlockSeconds, blockSeconds);
    }
    SendToPartner(failed);
    ToldPartnerWhy();
}

std::optional<bool> CLoginServer::NobodyAtTheConsole(const std::string& seatFile)
{
    const rdplatform::LoginSeat::State seat = rdplatform::LoginSeat::ReadFile(seatFile);
    if (!seat.seated)
        return std::nullopt;
    return seat.activeUid <= 0;
}

} // namespace rdshared
