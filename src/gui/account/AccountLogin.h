// One sign-in attempt: the login dialogue with the account servers (SRP challenge, legacy
// digest or two-factor step) run to exactly one verdict, success or error.
#pragma once

#include "core/ByteArrayTuple.h"
#include "gui/account/AccountTypes.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}
namespace rdencrypt {
class SRP;
}
namespace rdclientbase {
class IDispatcher;
}
namespace rdhelper {
class CDeadlineTimer;
}

namespace rdguibackend::Detail {

class ISender;

class AccountLogin : public std::enable_shared_from_this<AccountLogin> {
public:
    // Session ID 0 with an empty response: the user cancelled the two-factor step.
    using SuccessCallback = std::function<void(uint32_t sessionId, const rdhelper::ByteArrayTuple& sessionToken,
                                               const std::shared_ptr<rdhelper::BCommand>& response)>;
    using ErrorCallback = std::function<void(const ErrorCode& error)>;

    static constexpr uint8_t kCommandType = 4;
    // How long the two-factor handler may take to answer before the attempt fails as timed out.
    static constexpr int kTfaAnswerSeconds = 300;
    // How often one attempt asks for a two-factor code before it gives up.
    static constexpr int kMaxTfaPrompts = 3;

    AccountLogin(std::shared_ptr<ISender> sender, std::shared_ptr<rdclientbase::IDispatcher> interfaceDispatcher,
                 std::shared_ptr<rdclientbase::IDispatcher> workDispatcher,
                 std::shared_ptr<rdguibackend::Account::ILoginKey> loginKey, uint32_t visibilityCode);
    virtual ~AccountLogin();
    AccountLogin(const AccountLogin&) = delete;
    AccountLogin& operator=(const AccountLogin&) = delete;

    // Posts the first step; nothing else happens on the caller's thread.
    void Start(SuccessCallback success, ErrorCallback error);
    void RespondToTfaChallenge(int code, bool abort);
    // The owner no longer wants the attempt: nothing more is sent and no verdict comes, also from
    // steps already posted.
    void Cancel();

private:
    void FirstStep();
    void HandleChallenge(const std::shared_ptr<rdhelper::BCommand>& response);
    void HandleTfaChallenge(const std::shared_ptr<rdhelper::BCommand>& response);
    void HandleLegacyLogin(const std::shared_ptr<rdhelper::BCommand>& response);
    void OnResponseSuccess(const std::shared_ptr<rdhelper::BCommand>& response);
    void OnResponseError(const std::shared_ptr<rdhelper::BCommand>& response, const ErrorCode& error);
    void Error(const ErrorCode& error);
    void SendLoginCommand(rdhelper::BCommand& request);
    bool AnswersAProof() const;
    void RefuseSkippedProof(uint8_t step);
    void AnswerTfaChallenge(int code, bool abort);
    void TfaTimedOut();
    void ArmTfaTimer();
    void StopTfaTimer();
    void Succeed(uint32_t sessionId, const rdhelper::ByteArrayTuple& sessionToken,
                 const std::shared_ptr<rdhelper::BCommand>& response);
    // Runs a step; an exception of the cryptography layer (or any other) ends the attempt.
    template <class Step>
    void Guarded(const wchar_t* context, Step&& step);

    std::shared_ptr<ISender> m_sender;
    std::shared_ptr<rdclientbase::IDispatcher> m_interfaceDispatcher;
    std::shared_ptr<rdclientbase::IDispatcher> m_workDispatcher;
    std::shared_ptr<rdguibackend::Account::ILoginKey> m_loginKey;
    uint32_t m_visibilityCode = 0;
    SuccessCallback m_success;
    ErrorCallback m_error;
    std::shared_ptr<rdencrypt::SRP> m_srp;
    uint32_t m_sessionId = 0;
    rdhelper::ByteArrayTuple m_sessionToken;
    uint32_t m_tokenId = 0;
    // The step of the request last sent: the legacy digest is given only in answer to step 1.
    uint8_t m_lastStep = 0;
    bool m_finished = false;
    bool m_waitingForTfa = false;
    int m_tfaPrompts = 0;
    std::shared_ptr<rdhelper::CDeadlineTimer> m_tfaTimer;
};

} // namespace rdguibackend::Detail
