// The account server's side of a sign-in as a test plays it against a RecordingAccountSender.
#pragma once

#include "support/RecordingAccountSender.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/SRP.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace rdtest {

// What the account server knows of the account it signs in.
struct ServerAccount {
    uint32_t accountId = 4711;
    uint32_t sessionId = 77;
    std::wstring name = L"anna@example.org";
    uint32_t accountFlags = 1;
    // The account key wrapped by the secret (parameter 90).
    bool sendAccountKey = true;
    // Further fields of the login response.
    std::function<void(rdhelper::BCommand&)> decorate;
};

// Answers step 1 with a challenge for `secret`; `pump` runs the account's dispatchers after it.
// The session key the client is to prove, or empty when it did not ask as the server expects.
inline rdhelper::ByteBuffer AnswerChallenge(RecordingAccountSender& sender, const std::wstring& secret,
                                            const ServerAccount& account, const std::function<void()>& pump)
{
    using rdhelper::BCommand;
    using rdhelper::ByteBuffer;
    pump();
    RecordingAccountSender::Request* first = sender.PendingLogin(1);
    if (!first) {
        ADD_FAILURE() << "no first sign-in step";
        return {};
    }
    const ByteBuffer salt = rdencrypt::SRP::CreateSalt();
    const ByteBuffer verifier =
        rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(account.accountId), secret);
    ByteBuffer challenge;
    ByteBuffer key;
    if (!rdencrypt::SRP::CreateChallengeAndSecret(first->command.GetParamByteBuffer(200), verifier, challenge, key)) {
        ADD_FAILURE() << "bad client value";
        return {};
    }
    auto answer = std::make_shared<BCommand>(1, BCommand::ClassAccount);
    answer->SetParamU8(201, 1);
    answer->SetParamU32(6, account.accountId);
    answer->SetParamU32(22, account.sessionId);
    answer->SetParamByteBuffer(200, challenge, true);
    answer->SetParamByteBuffer(97, salt, true);
    RecordingAccountSender::Succeed(*first, answer);
    pump();
    return key;
}

// Answers both steps of a sign-in and ends with the login response. The session token the client
// proved, or empty when the client did not ask as the server expects.
inline rdhelper::ByteBuffer AnswerSignIn(RecordingAccountSender& sender, const std::wstring& secret,
                                         const ServerAccount& account, const std::function<void()>& pump)
{
    using rdhelper::BCommand;
    using rdhelper::ByteBuffer;
    const ByteBuffer key = AnswerChallenge(sender, secret, account, pump);
    if (key.IsEmpty())
        return {};

    RecordingAccountSender::Request* second = sender.PendingLogin(2);
    if (!second) {
        ADD_FAILURE() << "no second sign-in step";
        return {};
    }
    if (second->command.GetParamByteBuffer(93) != key) {
        ADD_FAILURE() << "the client's proof does not match";
        return {};
    }
    auto response = std::make_shared<BCommand>(1, BCommand::ClassAccount);
    response->SetParamU8(201, 4);
    response->SetParamU32(22, account.sessionId);
    response->SetParamU32(6, account.accountId);
    response->SetParamString(4, account.name);
    response->SetParamU32(202, account.accountFlags);
    if (account.sendAccountKey) {
        // Key pairs are slow to make; one per secret serves every test.
        static std::map<std::wstring, ByteBuffer> wrapped;
        auto found = wrapped.find(secret);
        if (found == wrapped.end())
            found = wrapped.emplace(secret, rdencrypt::BuddyDataEncryption::CreateAccountKeys(secret, 0).accountKeyByPassword)
                        .first;
        response->SetParamByteBuffer(90, found->second, true);
    }
    if (account.decorate)
        account.decorate(*response);
    RecordingAccountSender::Succeed(*second, response);
    pump();
    return key;
}

// The parameter IDs of a command (kept in ascending order), without the class.
inline std::vector<int> ParamIds(const rdhelper::BCommand& command)
{
    const rdhelper::ByteArrayTuple wire = command.Serialize();
    std::vector<int> ids;
    for (uint32_t at = rdhelper::BCommand::HeaderSize; at + rdhelper::BCommand::EntryHeaderSize <= wire.length;) {
        const uint8_t id = wire.data[at];
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= uint32_t(wire.data[at + 1 + i]) << (8 * i);
        if (id != 254)
            ids.push_back(id);
        at += rdhelper::BCommand::EntryHeaderSize + length;
    }
    return ids;
}

} // namespace rdtest
