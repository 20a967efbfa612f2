#include "login/AskForConfirmationServer.h"

#include "core/BCommand.h"
#include "core/CEvent.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "login/AskForConfirmationConfig.h"
#include "session/CTimedCallback.h"
#include "session/ClientSettingsKeys.h"
#include "login/LoginProtocol.h"
#include "gui/client/ShowConnectionStatus.h"
#include "settings/UserSettingsKeys.h"
#include "settings/UserSettings.h"

#include <atomic>
#include <chrono>

namespace rdshared {
namespace askforconfirmationserver {
namespace {

constexpr uint8_t kRefusalReasonParam = 4;
constexpr uint32_t kStatusKindFailure = 2;
constexpr const wchar_t* kRejectedStatus = L"IDS_STATUS_AUTHENTICATIONREJECTED";

int Refuse(uint32_t reason, const wchar_t* logText, std::shared_ptr<rdhelper::BCommand>& refusal)
{
    refusal = std::make_shared<rdhelper::BCommand>(login::CmdAuthenticate, rdhelper::BCommand::ClassSession);
    refusal->SetParamU32(kRefusalReasonParam, reason);
    ShowConnectionStatus(kRejectedStatus, {}, {}, kStatusKindFailure);
    RD_LOG(rdhelper::LogLevel::Info, logText);
    return AskForConfirmationServer::Refused;
}

// No settings to read: no bit of the level is set.
int32_t SecurityLevel()
{
    const auto settings = UserSettingsInstance.Get();
    return settings ? settings->GetInt(rdclientbase::ClientSettingsKeys::kSecurity_Security_Limit_Authentication_Level)
                    : 0;
}

// Set once by the reply callback, read by the asking thread after the event.
struct Reply {
    rdhelper::CEvent event{true};
    std::atomic<uint32_t> answer{AskForConfirmationServer::AnswerNone};
    std::atomic<bool> answered{false};
};

} // namespace
} // namespace askforconfirmationserver

int AskForConfirmationServer::Ask(const AskForConfirmationConfig& config, const ConfirmStep& confirm,
                                  uint32_t accountId, std::shared_ptr<rdhelper::BCommand>& refusal,
                                  const StopCheck& stopped)
{
    namespace s = askforconfirmationserver;
    if ((s::SecurityLevel() & kLevelAllowsSmartAccess) == 0 && !config.GetPresetAuthentication())
        return s::Refuse(kLevelRefusalReason,
                         L"AskForConfirmationServer: The Security Limit Access Level denied incoming Smart Access "
                         L"connections",
                         refusal);
    const uint32_t answer = ExecuteQuickAccessMsgBox(config, accountId, stopped);
    if (confirm && answer == AnswerAccepted) {
        if (config.GetGrantWithoutCheck())
            return Granted;
        return confirm(kConfirmKind) ? Granted : NoDecision;
    }
    if (answer == AnswerRefused)
        return s::Refuse(config.GetRefusalCode(), L"AskForConfirmationServer: smart access rejected", refusal);
    return NoDecision;
}

uint32_t AskForConfirmationServer::ExecuteQuickAccessMsgBox(const AskForConfirmationConfig& config, uint32_t accountId,
                                                            const StopCheck& stopped)
{
    const auto ipc = InterProcessSharedInstance.Get();
    if (!ipc)
        return AnswerNone;
    AskForConfirmationConfig::Fields shown = config.GetFields();
    shown.NearbyText.clear();
    rdhelper::BCommand question(ControlQuickAccessMsgBox, rdhelper::BCommand::ClassIpcControl);
    question.SetParamU32(ParamAccountId, accountId);
    question.SetParamBuffer(ParamConfig, AskForConfirmationConfig(std::move(shown)).ToCommand().Serialize());

    const auto reply = std::make_shared<askforconfirmationserver::Reply>();
    const uint32_t number = ipc->SendCommand(
        question, kQuestionMask,
        [reply](const std::shared_ptr<rdhelper::BCommand>& answer, uint32_t result) {
            if (result == rdclientbase::CallbackAnswered && answer) {
                reply->answer.store(answer->GetParamU32(ParamAnswer).value);
                reply->answered = true;
            }
            reply->event.Set(rdhelper::CEvent::Signalled, true);
        },
        kReplyTimeoutSeconds, true);
    // A login that no longer waits, stopped or past the reply time-out, takes its question back:
    // the box must not stay for an answer nobody takes, nor let a later click seem to admit anyone.
    const auto withdraw = [&ipc, number] {
        if (number == 0)
            return;
        rdhelper::BCommand withdrawal(ControlQuickAccessMsgBox, rdhelper::BCommand::ClassIpcControl);
        withdrawal.SetParamU32(ParamWithdrawn, number);
        ipc->SendCommand(withdrawal, kQuestionMask, {}, 0, false);
    };
    // The reply callback runs at the latest when the link's reply time-out expires; a login that
    // is stopped meanwhile does not wait for it. A later reply finds only the shared record.
    if (!stopped)
        reply->event.Wait(rdhelper::CEvent::NoTimeout);
    else
        while (reply->event.Wait(std::chrono::milliseconds(kStopPollMilliseconds)) == rdhelper::CEvent::TimedOut)
            if (stopped()) {
                withdraw();
                return AnswerNone;
            }
    if (!reply->answered)
        withdraw();
    return reply->answer.load();
}

} // namespace rdshared
