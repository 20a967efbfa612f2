#include "login/AuthenticationPublicKey_Passive.h"

#include "core/BCommand.h"
#include "core/Guid.h"
#include "crypto/CryptoKeyRSA.h"
#include "ipc/AuthenticationPublicKey.h"
#include "platform/MonotonicClock.h"
#include "login/CLogin.h"
#include "session/CPseudoSocket.h"
#include "login/LoginProtocol.h"
#include "support/Eventually.h"
#include "support/FixedRsaKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestControllingPeer.h"
#include "support/TestPublicKeyProver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace authenticationpublickey_passivetest {
namespace {

using rdauthentication::AuthenticationPublicKey;
using rdhelper::BCommand;
using rdshared::AuthenticationPublicKey_Passive;
using rdtest::TestPublicKeyProver;
using Device = AuthenticationPublicKey_Passive::ManagedDevice;

constexpr uint32_t kSessionId = 111;
constexpr uint32_t kServerId = 222;
constexpr uint32_t kTsUserId = 333;
constexpr uint32_t kSourceId = 4242;

const boost::uuids::uuid kManagement = rdhelper::StringToGuid(L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

// The managed-device interface: it answers at once with what the test set, or keeps the
// questions to be answered later.
struct FakeDevice {
    uint32_t rights = AuthenticationPublicKey_Passive::RightConnect;
    std::shared_ptr<rdencrypt::CryptoKeyRSA> key;
    bool answerAtOnce = true;

    std::mutex lock;
    std::vector<boost::uuids::uuid> asked;
    Device::RightsAnswer pendingRights;
    Device::KeyAnswer pendingKey;

    Device Make()
    {
        Device device;
        device.getRights = [this](const boost::uuids::uuid& id, Device::RightsAnswer answer) {
            {
                std::lock_guard held(lock);
                asked.push_back(id);
                if (!answerAtOnce) {
                    pendingRights = std::move(answer);
                    return;
                }
            }
            answer(rights);
        };
        device.getKey = [this](const boost::uuids::uuid& id, Device::KeyAnswer answer) {
            {
                std::lock_guard held(lock);
                asked.push_back(id);
                if (!answerAtOnce) {
                    pendingKey = std::move(answer);
                    return;
                }
            }
            answer(key);
        };
        return device;
    }
    size_t Asked()
    {
        std::lock_guard held(lock);
        return asked.size();
    }
};

std::shared_ptr<rdencrypt::CryptoKeyRSA> PublicHalf(int index)
{
    return std::make_shared<rdencrypt::CryptoKeyRSA>(rdtest::FixedRsaKey(index)->ExportEncryptionKey());
}

bool IsEndCommand(const std::shared_ptr<BCommand>& out)
{
    return out && out->GetType() == rdshared::login::CmdAuthenticate && out->GetParamU8(28).value == 1 &&
           !out->HasParam(AuthenticationPublicKey::ParamPayload);
}

class PublicKeyTest : public testing::Test {
protected:
    PublicKeyTest() { device.key = PublicHalf(1); }

    std::unique_ptr<AuthenticationPublicKey_Passive> Method(uint32_t source = kSourceId,
                                                            AuthenticationPublicKey_Passive::StopCheck stopped = {})
    {
        return std::make_unique<AuthenticationPublicKey_Passive>(kSessionId, kServerId, kTsUserId, source,
                                                                 device.Make(), std::move(stopped));
    }
    TestPublicKeyProver Prover(int keyIndex = 1, uint32_t target = kServerId)
    {
        return TestPublicKeyProver(rdtest::FixedRsaKey(keyIndex), kManagement, target, kSourceId);
    }

    struct Outcome {
        int challengeResult = -1;
        int verifyResult = -1;
        std::shared_ptr<BCommand> challenge;
    };
    // Carries the two sides' commands between their steps, without sockets.
    static Outcome Run(TestPublicKeyProver& prover, AuthenticationPublicKey_Passive& method)
    {
        Outcome outcome;
        std::shared_ptr<BCommand> out;
        EXPECT_EQ(method.Step(nullptr, out), rdauthentication::StepContinue);
        EXPECT_FALSE(out);
        std::shared_ptr<BCommand> proof;
        prover.Step(nullptr, proof);
        outcome.challengeResult = method.Step(proof, outcome.challenge);
        if (outcome.challengeResult != rdauthentication::StepContinue)
            return outcome;
        prover.Step(outcome.challenge, proof);
        std::shared_ptr<BCommand> after;
        outcome.verifyResult = method.Step(proof, after);
        EXPECT_FALSE(after);
        return outcome;
    }

    FakeDevice device;
};

TEST_F(PublicKeyTest, ProverWithTheTrustedKeyPassesAndOtherKeysOrShortResponsesAreRefused)
{
    rdtest::LogCapture log(0);
    {
        auto prover = Prover();
        const auto method = Method();
        const Outcome outcome = Run(prover, *method);
        EXPECT_EQ(outcome.challengeResult, rdauthentication::StepContinue);
        EXPECT_EQ(outcome.verifyResult, rdauthentication::StepAuthenticated);
        EXPECT_EQ(prover.challenge.GetParamByteBuffer(2).GetLength(), 16u);
        EXPECT_EQ(device.asked, (std::vector<boost::uuids::uuid>{kManagement, kManagement}));
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AuthenticationPublicKey_Passive::Verify: Success"), 1);

    auto untrusted = Prover(2);
    EXPECT_EQ(Run(untrusted, *Method()).verifyResult, rdauthentication::StepRefused);
    auto shortResponse = Prover();
    shortResponse.responseShortBy = 1;
    EXPECT_EQ(Run(shortResponse, *Method()).verifyResult, rdauthentication::StepRefused);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AuthenticationPublicKey_Passive::Verify: Permission Denied"), 2);

    // No response at all, and a second payload of another type.
    for (const uint8_t type : {AuthenticationPublicKey_Passive::PayloadType, uint8_t(91)}) {
        const auto method = Method();
        auto prover = Prover();
        std::shared_ptr<BCommand> out;
        method->Step(nullptr, out);
        std::shared_ptr<BCommand> proof;
        prover.Step(nullptr, proof);
        ASSERT_EQ(method->Step(proof, out), rdauthentication::StepContinue);
        const auto empty = AuthenticationPublicKey::MakePayloadCommand(BCommand(type, BCommand::ClassSession));
        EXPECT_EQ(method->Step(empty, out), type == 90 ? rdauthentication::StepRefused : rdauthentication::StepFailed);
        EXPECT_EQ(method->Step(empty, out), rdauthentication::StepFailed) << "no step after the verification";
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AuthenticationPublicKey_Passive::Verify: ChallengeResponse Missing"),
              1);
}

TEST_F(PublicKeyTest, FirstPayloadChecks)
{
    struct Case {
        const char* name;
        std::function<void(TestPublicKeyProver&, uint32_t& source, FakeDevice&)> change;
        int expected;
        const char* log; // nullptr: the method logs nothing
    };
    const Case cases[] = {
        {"15-byte nonce", [](auto& p, auto&, auto&) { p.nonce.assign(15, 1); }, 1, nullptr},
        {"16-byte nonce", [](auto& p, auto&, auto&) { p.nonce.assign(16, 1); }, 6, nullptr},
        {"no target", [](auto& p, auto&, auto&) { p.target = 0; }, 1, "SendChallenge: Invalid or No TargetID"},
        {"foreign target", [](auto& p, auto&, auto&) { p.target = 999; }, 1,
         "SendChallenge: Invalid TARGET: 999, Possible IDs SESSION: 111 SERVER: 222 TSUSER: 333"},
        {"session target", [](auto& p, auto&, auto&) { p.target = kSessionId; }, 6, nullptr},
        {"terminal-user target", [](auto& p, auto&, auto&) { p.target = kTsUserId; }, 6, nullptr},
        {"zero management ID", [](auto& p, auto&, auto&) { p.management = boost::uuids::uuid{}; }, 1,
         "SendChallenge: Invalid or No ManagementID"},
        {"no source", [](auto&, auto& source, auto&) { source = 0; }, 1, "SendChallenge: Invalid or No SourceID"},
        {"no right, with a key", [](auto&, auto&, auto& d) { d.rights = 1 | 4; }, 1, "SendChallenge: no right"},
        {"no key", [](auto&, auto&, auto& d) { d.key.reset(); }, 1, "SendChallenge: no public key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::LogCapture log(0);
        device.rights = AuthenticationPublicKey_Passive::RightConnect;
        device.key = PublicHalf(1);
        auto prover = Prover();
        uint32_t source = kSourceId;
        c.change(prover, source, device);
        const auto method = Method(source);
        const Outcome outcome = Run(prover, *method);
        EXPECT_EQ(outcome.challengeResult, c.expected);
        if (c.expected == rdauthentication::StepContinue) {
            EXPECT_EQ(outcome.verifyResult, rdauthentication::StepAuthenticated);
        } else {
            EXPECT_TRUE(IsEndCommand(outcome.challenge));
        }
        const auto lines = log.Lines();
        if (c.log) {
            EXPECT_EQ(rdtest::CountContaining(lines, std::string("AuthenticationPublicKey_Passive::") + c.log), 1);
        } else {
            EXPECT_EQ(rdtest::CountContaining(lines, "SendChallenge"), 0);
        }
    }
}

TEST_F(PublicKeyTest, PayloadsThatAreNoPayloadsEndTheExchangeWithAnError)
{
    const auto garbage = std::make_shared<BCommand>(rdshared::login::CmdAuthenticate, BCommand::ClassSession);
    garbage->SetParam(AuthenticationPublicKey::ParamPayload, "\x01\x02\x03", 3);
    const auto wrongType = AuthenticationPublicKey::MakePayloadCommand(BCommand(91, BCommand::ClassSession));
    const auto none = std::make_shared<BCommand>(rdshared::login::CmdAuthenticate, BCommand::ClassSession);
    for (const auto& in : {garbage, wrongType, none}) {
        const auto method = Method();
        std::shared_ptr<BCommand> out;
        method->Step(nullptr, out);
        EXPECT_EQ(method->Step(in, out), rdauthentication::StepFailed);
        EXPECT_TRUE(IsEndCommand(out));
    }
    EXPECT_EQ(device.Asked(), 0u);
}

TEST_F(PublicKeyTest, EveryRunDrawsAFreshNonceAndSecret)
{
    auto first = Prover();
    auto second = Prover();
    ASSERT_EQ(Run(first, *Method()).verifyResult, rdauthentication::StepAuthenticated);
    ASSERT_EQ(Run(second, *Method()).verifyResult, rdauthentication::StepAuthenticated);
    EXPECT_NE(first.challenge.GetParamByteBuffer(2), second.challenge.GetParamByteBuffer(2));
    EXPECT_NE(first.challenge.GetParamByteBuffer(3), second.challenge.GetParamByteBuffer(3));
}

TEST_F(PublicKeyTest, AnswersMayComeFromAnotherThreadAndTheWaitEndsOnStopOrTimeOut)
{
    rdplatform::ScopedManualClock clock;
    device.answerAtOnce = false;
    std::atomic<bool> stop{false};

    // Both questions go out before either is answered; the answers come from the test's thread.
    {
        const auto method = Method(kSourceId, [&] { return stop.load(); });
        auto prover = Prover();
        std::atomic<int> result{-1};
        std::thread login([&] { result = Run(prover, *method).verifyResult; });
        ASSERT_TRUE(rdtest::Eventually([&] { return device.Asked() == 2; }));
        device.pendingKey(device.key);
        device.pendingRights(AuthenticationPublicKey_Passive::RightConnect);
        login.join();
        EXPECT_EQ(result, rdauthentication::StepAuthenticated);
    }
    for (const bool byStop : {true, false}) {
        SCOPED_TRACE(byStop ? "stop" : "time-out");
        device.asked.clear();
        stop = false;
        const auto method = Method(kSourceId, [&] { return stop.load(); });
        auto prover = Prover();
        Outcome outcome;
        std::thread login([&] { outcome = Run(prover, *method); });
        ASSERT_TRUE(rdtest::Eventually([&] { return device.Asked() == 2; }));
        if (byStop) {
            stop = true;
        } else {
            clock.Advance(AuthenticationPublicKey_Passive::kAnswerLimitMilliseconds - 1);
            clock.Advance(1);
        }
        login.join();
        EXPECT_EQ(outcome.challengeResult, rdauthentication::StepFailed);
        EXPECT_TRUE(IsEndCommand(outcome.challenge));
        // A late answer finds nobody waiting.
        device.pendingRights(AuthenticationPublicKey_Passive::RightConnect);
        device.pendingKey(device.key);
    }
}

// The same exchange as the two logins carry it over their sockets.
class VerifyingLogin : public rdshared::CLogin {
public:
    explicit VerifyingLogin(uint32_t sessionId) : CLogin({})
    {
        m_socket = rdshared::CPseudoSocket::GetOrCreate(sessionId);
    }
    int Authenticate(std::unique_ptr<AuthenticationPublicKey_Passive> method)
    {
        SetAuthenticationMethod(std::move(method));
        const int result = RunAuthenticationMethod({});
        BCommand verdict(rdshared::login::CmdAuthenticate, BCommand::ClassSession);
        verdict.SetParamU32(2, result == rdauthentication::StepAuthenticated ? 1 : 0);
        SendToPartner(verdict);
        return result;
    }
};

TEST_F(PublicKeyTest, TestControllingPeerProvesItsKeyOverTheLoginSockets)
{
    const auto link = std::make_shared<rdtest::PseudoSocketPairLink>();
    rdshared::InterProcessSharedInstance.Set(link);
    for (const int keyIndex : {1, 3}) {
        const uint32_t id = 5300 + 2 * static_cast<uint32_t>(keyIndex);
        link->Pair(id, id + 1);
        VerifyingLogin incoming(id);
        rdtest::TestControllingPeer peer(id + 1);
        int verifying = -1;
        std::thread thread([&] { verifying = incoming.Authenticate(Method()); });
        auto prover = std::make_unique<TestPublicKeyProver>(rdtest::FixedRsaKey(keyIndex), kManagement, kServerId, kSourceId);
        EXPECT_EQ(peer.PublicKey(std::move(prover)), rdauthentication::StepAuthenticated);
        const int verdict = peer.Verdict();
        thread.join();
        EXPECT_EQ(verifying, keyIndex == 1 ? rdauthentication::StepAuthenticated : rdauthentication::StepRefused);
        EXPECT_EQ(verdict, keyIndex == 1 ? 1 : 0);
        incoming.GetSocket()->Close(false);
        peer.GetSocket()->Close(false);
    }
    rdshared::InterProcessSharedInstance.Reset();
}

} // namespace
} // namespace authenticationpublickey_passivetest
