// Arbitrary answers to the sign-in attempt's requests, each read as the attempt reads them. The
// first byte picks the login key (password or token, login name or account ID, with or without a
// two-factor handler); then each event is a kind byte, a 16-bit length and that many bytes: a
// server answer (a serialised command, its step optionally forced to 1, 3, 4 or 5, a forced 1
// optionally made a real challenge), a server error, a time-out or the two-factor handler's
// answer. The attempt must end at most once, send nothing after its verdict, and never send the
// password's digest except as the answer to its first request for a password key.
#include "core/BCommand.h"
#include "crypto/SRP.h"
#include "gui/account/AccountLogin.h"
#include "gui/account/LoginKey.h"
#include "gui/account/Sender.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"
#include "../support/QueuedDispatcher.h"
#include "../support/RecordingAccountSender.h"
#include "../support/TestUserSettings.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace accountloginresponsesfuzz {
namespace {

using rdguibackend::Detail::AccountLogin;
using rdhelper::BCommand;
using rdhelper::ByteBuffer;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

using Sender = rdtest::RecordingAccountSender;

const ByteBuffer& Verifier()
{
    static const ByteBuffer verifier = rdencrypt::SRP::CreatePasswordVerifier(ByteBuffer(), L"4711", L"fuzz");
    return verifier;
}

uint32_t U32(const uint8_t* bytes, size_t length)
{
    uint32_t value = 0;
    for (size_t i = 0; i < length && i < 4; ++i)
        value |= uint32_t(bytes[i]) << (8 * i);
    return value;
}

} // namespace
} // namespace accountloginresponsesfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    using rdhelper::ByteBuffer;
    rdtest::SwitchLoggingOff();
    static const auto settings = std::make_shared<rdtest::TestUserSettings>();
    settings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(300000001), true,
                       rdhelper::ChangedByLogic);
    rdshared::UserSettingsInstance.Set(settings);
    // A short server exponent: the server's side is the test's, not the target's, cost.
    rdencrypt::SRP::SetServerPrivateValueSourceForTesting([] {
        const uint8_t b[] = {0x5e, 0xed, 0xf0, 0x0d};
        return ByteBuffer(b, sizeof b);
    });
    (void)accountloginresponsesfuzz::Verifier();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = accountloginresponsesfuzz;
    using rdguibackend::Detail::AccountLogin;
    using rdhelper::BCommand;
    using rdhelper::ByteBuffer;
    if (size > 1 << 16)
        return 0;
    rdfuzz::FuzzInput input(data, size);
    const uint8_t choice = input.Byte();
    const bool tokenKey = choice & 1;
    auto key = std::make_shared<rdguibackend::Detail::LoginKey>(true);
    if (choice & 2)
        key->SetAccountId(4711);
    else
        key->SetLoginName(L"fuzz@example.com");
    if (tokenKey)
        key->SetToken({77, L"fuzz", L"s"});
    else
        key->SetPassword(L"fuzz");
    std::vector<rdguibackend::Account::TfaAnswer> answers;
    if (choice & 4)
        key->SetTfaHandler([&answers](rdguibackend::Account::TfaAnswer answer) { answers.push_back(answer); });

    auto sender = std::make_shared<f::Sender>();
    auto work = std::make_shared<rdtest::QueuedDispatcher>();
    auto ui = std::make_shared<rdtest::QueuedDispatcher>();
    int verdicts = 0;
    auto login = std::make_shared<AccountLogin>(sender, ui, work, key, 1 + (choice >> 3 & 3));
    login->Start([&verdicts](uint32_t, const rdhelper::ByteArrayTuple&, const std::shared_ptr<BCommand>&) { ++verdicts; },
                 [&verdicts](const rdguibackend::ErrorCode&) { ++verdicts; });
    work->RunAll();

    static const uint8_t kSteps[] = {1, 3, 4, 5};
    for (int event = 0; event < 8 && input.Has(3) && !sender->requests.empty(); ++event) {
        const uint8_t kind = input.Byte();
        const size_t wanted = size_t(input.Byte()) | size_t(input.Byte()) << 8;
        size_t length = 0;
        const uint8_t* bytes = input.Take(wanted, length);
        const size_t sentBefore = sender->requests.size();
        const int verdictsBefore = verdicts;
        f::Sender::Request& last = sender->requests.back();
        switch (kind & 3) {
        case 0: {
            auto response = std::make_shared<BCommand>();
            if (length > 0 && response->TryDeserialize(bytes, int32_t(length)) <= 0)
                break;
            if (kind & 4)
                response->SetParamU8(201, kSteps[kind >> 3 & 3]);
            if ((kind & 0x24) == 0x24 && (kind >> 3 & 3) == 0) {
                const auto clientValue = last.command.GetParam(200);
                ByteBuffer challenge, secret;
                if (rdencrypt::SRP::CreateChallengeAndSecret(ByteBuffer(clientValue.data, clientValue.length, true),
                                                             f::Verifier(), challenge, secret)) {
                    response->SetParamU32(6, 4711);
                    response->SetParamByteBuffer(200, challenge, true);
                }
            }
            last.success(response, L"");
            break;
        }
        case 1: {
            auto response = std::make_shared<BCommand>();
            if (length > 4)
                response->TryDeserialize(bytes + 4, int32_t(length - 4));
            last.error(response, rdguibackend::ErrorCode(int32_t(f::U32(bytes, length)), kind >> 2 & 3));
            break;
        }
        case 2:
            last.timeout(AccountLogin::kCommandType);
            break;
        default:
            if (!answers.empty())
                answers.back()(int(f::U32(bytes, length)), (kind & 4) != 0);
            break;
        }
        work->RunAll();
        ui->RunAll();
        work->RunAll();
        f::Check(verdicts <= 1);
        if (verdictsBefore == 1)
            f::Check(sender->requests.size() == sentBefore);
    }

    for (size_t i = 0; i < sender->requests.size(); ++i) {
        const BCommand& request = sender->requests[i].command;
        f::Check(request.HasParam(201));
        if (request.HasParam(5))
            f::Check(i == 1 && !tokenKey && request.GetParamU8(201).value == 3);
        if (request.GetParamU8(201).value == 6)
            f::Check(request.HasParam(212));
        f::Check(request.HasParam(100) == (tokenKey && request.GetParamU8(201).value <= 2));
    }
    return 0;
}
