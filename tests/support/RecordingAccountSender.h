// The account's sender as a test sees it: every request is kept with its three callbacks until
// the test answers it, and the identity the account stamps its requests with is recorded.
#pragma once

#include "core/BCommand.h"
#include "gui/account/Account.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdtest {

class RecordingAccountSender : public rdguibackend::Detail::IAccountSender {
public:
    struct Request {
        rdhelper::BCommand command;
        rdguibackend::Detail::RequestSuccess success;
        rdguibackend::Detail::RequestError error;
        rdguibackend::Detail::RequestTimeout timeout;
        bool answered = false;
    };
    struct Identity {
        uint32_t accountId = 0;
        uint32_t sessionId = 0;
        rdhelper::ByteArrayTuple sessionToken;
        bool hasSignatureKey = false;
    };

    void SetAccountData(uint32_t accountId, uint32_t sessionId, const rdhelper::ByteArrayTuple& sessionToken,
                        const std::shared_ptr<rdencrypt::CryptoKeyRSA>& signatureKey) override
    {
        identities.push_back({accountId, sessionId, sessionToken, signatureKey != nullptr});
    }
    bool SendRequest(rdhelper::BCommand& command, rdguibackend::Detail::RequestSuccess success,
                     rdguibackend::Detail::RequestError error, rdguibackend::Detail::RequestTimeout timeout) override
    {
        if (refuse)
            return false;
        requests.push_back({command, std::move(success), std::move(error), std::move(timeout)});
        return true;
    }
    bool SendCommand(rdhelper::BCommand&, uint32_t, rdguibackend::Detail::ReplyCallback) override { return false; }
    bool SendSecureNetworkCommand(rdhelper::BCommand&, uint32_t, rdguibackend::Detail::SecureSuccess,
                                  rdguibackend::Detail::SecureError) override
    {
        return false;
    }
    void SendProviderRequest(uint32_t, const rdhelper::BCommand&, rdguibackend::Detail::ProviderCallback) override {}
    void SendProviderRequest(uint32_t, const rdhelper::BCommand&, const boost::uuids::uuid&,
                             rdguibackend::Detail::ProviderCallback) override
    {
    }
    void SendProviderCommand(uint32_t, uint32_t, const boost::uuids::uuid&, const rdhelper::BCommand&,
                             rdguibackend::Detail::ProviderCallback) override
    {
    }
    uint32_t GetAccountId() const override { return identities.empty() ? 0 : identities.back().accountId; }
    uint32_t GetSessionId() const override { return identities.empty() ? 0 : identities.back().sessionId; }

    // The types of all requests sent, in order.
    std::vector<int> Types() const
    {
        std::vector<int> types;
        for (const Request& request : requests)
            types.push_back(request.command.GetType());
        return types;
    }
    // The oldest request of the type that is still unanswered; null when there is none.
    Request* Pending(uint8_t type)
    {
        for (Request& request : requests)
            if (!request.answered && request.command.GetType() == type)
                return &request;
        return nullptr;
    }
    // The oldest unanswered sign-in request of the step.
    Request* PendingLogin(uint8_t step)
    {
        for (Request& request : requests)
            if (!request.answered && request.command.GetType() == 4 && request.command.GetParamU8(201).value == step)
                return &request;
        return nullptr;
    }
    static void Succeed(Request& request, std::shared_ptr<rdhelper::BCommand> answer = {})
    {
        if (!answer)
            answer = std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassAccount);
        Take(request).success(answer, L"");
    }
    static void Fail(Request& request, const rdguibackend::ErrorCode& error, std::shared_ptr<rdhelper::BCommand> answer = {})
    {
        if (!answer)
            answer = std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassAccount);
        Take(request).error(answer, error);
    }
    static void TimeOut(Request& request)
    {
        Take(request).timeout(request.command.GetType());
    }
    // Drops every callback, as a sender does that goes away.
    void Forget()
    {
        for (Request& request : requests)
            Take(request);
    }

    std::deque<Request> requests;
    std::vector<Identity> identities;
    bool refuse = false;

private:
    // The callbacks leave the request once answered, as they leave a sender: they may hold the account.
    static Request Take(Request& request)
    {
        request.answered = true;
        Request taken{request.command, std::move(request.success), std::move(request.error), std::move(request.timeout)};
        request.success = nullptr;
        request.error = nullptr;
        request.timeout = nullptr;
        return taken;
    }
};

} // namespace rdtest
