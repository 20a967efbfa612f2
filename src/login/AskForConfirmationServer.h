// Asks the local user whether an incoming connection admitted without the session password may
// go on: applies the security access level, sends the question to the GUI processes over IPC
// (control type 26), waits for the answer on the login's thread and turns it into the login's
// decision, with the refusal command for the partner where the answer refuses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

class AskForConfirmationConfig;

class AskForConfirmationServer {
public:
    // Control_QuickAccessMsgBox (class 1): the question and its answer.
    static constexpr uint8_t ControlQuickAccessMsgBox = 26;
    static constexpr uint8_t ParamAccountId = 1; // u32, 0: any GUI process answers
    static constexpr uint8_t ParamConfig = 2;    // the serialised config
    static constexpr uint8_t ParamAnswer = 3;    // u32, in the answer
    // u32: the request number of the asker's question that no longer waits; its box closes.
    static constexpr uint8_t ParamWithdrawn = 4;
    // Answers.
    static constexpr uint32_t AnswerNone = 0; // not delivered, not answered, or another account's
    static constexpr uint32_t AnswerAccepted = 1;
    static constexpr uint32_t AnswerRefused = 2;
    // The question goes to the GUI processes and fails at once when none is connected.
    static constexpr uint32_t kQuestionMask = 2;
    static constexpr uint32_t kReplyTimeoutSeconds = 60;
    // How often a wait for the answer looks whether its login is being stopped.
    static constexpr uint32_t kStopPollMilliseconds = 20;
    // The bit of the security access level that allows admission without a password.
    static constexpr int32_t kLevelAllowsSmartAccess = 4;
    // Refusal reason of the authentication command when the level forbids the question.
    static constexpr uint32_t kLevelRefusalReason = 4;
    // The kind with which the confirm step is called.
    static constexpr int kConfirmKind = 4;

    // Results of Ask.
    enum Result : int { NoDecision = 0, Refused = 1, Granted = 2 };

    // Takes an authentication kind; true when the connection may go on.
    using ConfirmStep = std::function<bool(int kind)>;
    // True once the asking login is being stopped; polled while the answer is awaited.
    using StopCheck = std::function<bool()>;

    // Blocks the caller until the answer, the reply time-out or an immediate failure. On Refused
    // `refusal` holds the authentication command to send to the partner.
    // A stopped login ends the wait at once, with no decision, and withdraws its question.
    static int Ask(const AskForConfirmationConfig& config, const ConfirmStep& confirm, uint32_t accountId,
                   std::shared_ptr<rdhelper::BCommand>& refusal, const StopCheck& stopped = {});
    // Sends the question and waits for its answer: AnswerNone, AnswerAccepted or AnswerRefused.
    // The nearby-access text stays in this process: the GUI shows no secret.
    static uint32_t ExecuteQuickAccessMsgBox(const AskForConfirmationConfig& config, uint32_t accountId,
                                             const StopCheck& stopped = {});
};

} // namespace rdshared
