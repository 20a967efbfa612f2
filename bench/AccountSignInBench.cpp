// The client's side of one account sign-in (the SRP public value and the session key, run
// through the sign-in attempt with its requests), and the making of a login token's verifier,
// each beside the bare Crypto++ exponentiations of the same sizes: the attempt should cost
// little more than its arithmetic (within 1.2x).
#include "core/BCommand.h"
#include "crypto/SRP.h"
#include "gui/account/AccountLogin.h"
#include "gui/account/LoginKey.h"
#include "gui/account/Sender.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/IDispatcher.h"

#include <benchmark/benchmark.h>
#include <cryptopp/integer.h>
#include <cryptopp/osrng.h>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using rdguibackend::Detail::AccountLogin;
using rdhelper::BCommand;
using rdhelper::ByteBuffer;

// Goes into the verifier as the text "4711" and into the challenge as parameter 6.
constexpr uint32_t kAccountId = 4711;
// The verifier in Fixture and the login key of each attempt are both made from this password.
const wchar_t* const kPassword = L"bench-password";

class Settings : public rdshared::UserSettings {
public:
    bool ReceivedSettingsCommand(const BCommand&) override { return false; }
};

// Runs posted jobs only when RunAll is called, on the calling thread. The attempt's posted work
// therefore falls inside the timed loop, in a fixed order, with no thread switches.
class Queue : public rdclientbase::IDispatcher {
public:
    void Post(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    void RunAll()
    {
        // A running job may post more: those go to the back and are run too, so on return the
        // queue is empty. The job is taken out before it runs, so the queue holds only work that
        // hasn't started.
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    std::deque<std::function<void()>> jobs;
};

// Takes the network's place: it keeps each request's success callback so that the benchmark can
// answer by calling it. Only SendRequest accepts anything; the other sending methods refuse or do
// nothing.
class Sender : public rdguibackend::Detail::ISender {
public:
    bool SendCommand(BCommand&, uint32_t, rdguibackend::Detail::ReplyCallback) override { return false; }
    bool SendRequest(BCommand& command, rdguibackend::Detail::RequestSuccess success, rdguibackend::Detail::RequestError,
                     rdguibackend::Detail::RequestTimeout) override
    {
        // Both lists grow together, so answers[i] belongs to sent[i]. The error and timeout
        // callbacks are dropped, so a request here can only succeed or stay unanswered.
        sent.push_back(command);
        answers.push_back(std::move(success));
        return true;
    }
    bool SendSecureNetworkCommand(BCommand&, uint32_t, rdguibackend::Detail::SecureSuccess,
                                  rdguibackend::Detail::SecureError) override
    {
        return false;
    }
    void SendProviderRequest(uint32_t, const BCommand&, rdguibackend::Detail::ProviderCallback) override {}
    void SendProviderRequest(uint32_t, const BCommand&, const boost::uuids::uuid&,
                             rdguibackend::Detail::ProviderCallback) override
    {
    }
    void SendProviderCommand(uint32_t, uint32_t, const boost::uuids::uuid&, const BCommand&,
                             rdguibackend::Detail::ProviderCallback) override
    {
    }
    uint32_t GetAccountId() const override { return 0; }
    uint32_t GetSessionId() const override { return 0; }

    std::vector<BCommand> sent;
    std::vector<rdguibackend::Detail::RequestSuccess> answers;
};

// Plays the server's part once, ahead of the timing: it installs the settings and prepares the two
// replies that every attempt receives.
struct Fixture {
    Fixture()
    {
        settings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(300000001), true,
                           rdhelper::ChangedByLogic);
        rdshared::UserSettingsInstance.Set(settings);
        // One real challenge: the client does the same work whichever B it gets.
        const ByteBuffer salt = rdencrypt::SRP::CreateSalt();
        const ByteBuffer verifier = rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(kAccountId), kPassword);
        rdencrypt::SRP client(kPassword, ByteBuffer());
        ByteBuffer challengeValue, secret;
        // The challenge value answers this throwaway client's public value, not that of a later
        // attempt, so the server's secret is of no use afterwards and is not kept. The second
        // reply is prepared without any value derived from it.
        if (!rdencrypt::SRP::CreateChallengeAndSecret(client.CreateClientData(), verifier, challengeValue, secret))
            throw std::runtime_error("no challenge");
        challenge = std::make_shared<BCommand>(AccountLogin::kCommandType, BCommand::ClassAccount);
        challenge->SetParamU8(201, 1);
        challenge->SetParamU32(6, kAccountId);
        challenge->SetParamU32(22, 5150);
        challenge->SetParamByteBuffer(200, challengeValue, true);
        challenge->SetParamByteBuffer(97, salt, true);
        authenticated = std::make_shared<BCommand>(AccountLogin::kCommandType, BCommand::ClassAccount);
        // The two replies differ in parameter 201, 1 for the challenge and 4 here, and carry the
        // same value, 5150, in parameter 22.
        authenticated->SetParamU8(201, 4);
        authenticated->SetParamU32(22, 5150);
    }
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::shared_ptr<BCommand> challenge;
    std::shared_ptr<BCommand> authenticated;
};

const Fixture& GetFixture()
{
    static const Fixture fixture;
    return fixture;
}

// The RFC 5054 group's size with a modulus of our own: the arithmetic, not the number, is measured.
struct Yardstick {
    // Must stay the first member: members are initialised in the order of declaration, and the
    // random numbers below draw from it. For the same reason n comes before base.
    CryptoPP::AutoSeededRandomPool rng;
    // With r below 2^2046, 2^2047 + 2r + 1 stays below 2^2048, so n has exactly 2048 bits. It is
    // also odd, which lets Crypto++ use its faster Montgomery arithmetic, as it would for a prime
    // modulus.
    CryptoPP::Integer n = CryptoPP::Integer::Power2(2047) + CryptoPP::Integer(rng, 2046) * 2 + 1;
    CryptoPP::Integer g{2};
    CryptoPP::Integer base{rng, CryptoPP::Integer::Two(), n - 1};
    CryptoPP::Integer full{rng, 2048};
    CryptoPP::Integer x{rng, 160};
    CryptoPP::Integer u{rng, 32};
};

} // namespace

// Each iteration is one complete attempt with its own sender, key and login, all of it timed. The
// fixture is made before the loop and stays out of the figure.
static void BM_AccountSignInClientSide(benchmark::State& state)
{
    const Fixture& fixture = GetFixture();
    auto queue = std::make_shared<Queue>();
    for (auto _ : state) {
        // A new sender starts with empty lists, so indices 0 and 1 below mean this attempt's first
        // and second request.
        auto sender = std::make_shared<Sender>();
        auto key = std::make_shared<rdguibackend::Detail::LoginKey>(true);
        key->SetLoginName(L"bench@example.com");
        key->SetPassword(kPassword);
        bool done = false;
        auto login = std::make_shared<AccountLogin>(sender, queue, queue, key, 4);
        // Only a non-zero session ID with a 32-byte token counts as success. The error callback
        // does nothing: a failed attempt leaves done false and is caught by the check after the
        // last reply.
        login->Start([&done](uint32_t sessionId, const rdhelper::ByteArrayTuple& token,
                             const std::shared_ptr<BCommand>&) { done = sessionId != 0 && token.length == 32; },
                     [](const rdguibackend::ErrorCode&) {});
        // The queue has to be drained before each answer, because the request it belongs to may
        // only be sent by a posted job. If an attempt stalls, at() throws instead of letting a
        // shortened attempt be timed.
        queue->RunAll();
        sender->answers.at(0)(fixture.challenge, L"");
        queue->RunAll();
        sender->answers.at(1)(fixture.authenticated, L"");
        queue->RunAll();
        if (!done)
            throw std::runtime_error("sign-in failed");
    }
}
BENCHMARK(BM_AccountSignInClientSide)->Unit(benchmark::kMillisecond);

// The client's exponentiations: g^a (2048-bit a), g^x (160-bit x) and (B - g^x)^(a + u x).
static void BM_Yardstick_SignInExponentiations(benchmark::State& state)
{
    Yardstick y;
    // Formed outside the loop, so only the exponentiations are timed. u·x has at most 32 + 160 =
    // 192 bits, so the sum stays about as long as the 2048-bit a.
    const CryptoPP::Integer combined = y.full + y.u * y.x;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a_exp_b_mod_c(y.g, y.full, y.n));
        benchmark::DoNotOptimize(a_exp_b_mod_c(y.g, y.x, y.n));
        // The base is a ready random number; the subtraction that gives B - g^x in a real sign-in
        // is not part of the yardstick.
        benchmark::DoNotOptimize(a_exp_b_mod_c(y.base, combined, y.n));
    }
}
BENCHMARK(BM_Yardstick_SignInExponentiations)->Unit(benchmark::kMillisecond);

// What a login token request makes before it is sent: the token, its secret, a salt and the
// token's verifier.
static void BM_LoginTokenVerifier(benchmark::State& state)
{
    for (auto _ : state) {
        // The token serves as the password of the verifier below, with the account ID as the name.
        // The random strings and the salt are timed as well, though the yardstick has no
        // counterpart for them.
        const std::wstring token = rdencrypt::SRP::CreateRandomString(96);
        benchmark::DoNotOptimize(rdencrypt::SRP::CreateRandomString(16));
        const ByteBuffer salt = rdencrypt::SRP::CreateSalt();
        benchmark::DoNotOptimize(rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(kAccountId), token));
    }
}
BENCHMARK(BM_LoginTokenVerifier)->Unit(benchmark::kMicrosecond);

// The verifier's one exponentiation: g^x with a 160-bit x.
static void BM_Yardstick_VerifierExponentiation(benchmark::State& state)
{
    Yardstick y;
    for (auto _ : state)
        benchmark::DoNotOptimize(a_exp_b_mod_c(y.g, y.x, y.n));
}
BENCHMARK(BM_Yardstick_VerifierExponentiation)->Unit(benchmark::kMicrosecond);

// Prints the four rows without judging them. The ratio is read off by hand within each pair: 12 ms
// beside 10 ms, for example, would be just 1.2.
BENCHMARK_MAIN();
