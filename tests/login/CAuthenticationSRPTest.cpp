#include "login/CAuthenticationSRP.h"

#include "core/BCommand.h"
#include "crypto/SRP.h"
#include "session/CPseudoSocket.h"
#include "login/LoginProtocol.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestControllingPeer.h"

#include <gtest/gtest.h>

#include <functional>

namespace cauthenticationsrptest {
namespace {

using rdauthentication::CAuthenticationSRP_Active;
using rdhelper::BCommand;
using rdhelper::ByteBuffer;
using rdshared::CAuthenticationSRP_Passive;
namespace login = rdshared::login;

const std::wstring kIdentifier = L"4711";
const std::wstring kPassword = L"pass word";

class SRPMethodTest : public testing::Test {
protected:
    // Runs both methods up to the proof, which the test may change before the passive side sees it.
    int Exchange(const std::function<void(BCommand&)>& changeProof)
    {
        passive = std::make_unique<CAuthenticationSRP_Passive>(verifier, salt);
        active = std::make_unique<CAuthenticationSRP_Active>(kPassword, kIdentifier);
        std::shared_ptr<BCommand> out;
        EXPECT_EQ(active->Step({}, out), rdauthentication::StepContinue);
        const auto clientData = out;
        EXPECT_EQ(passive->Step({}, out), rdauthentication::StepContinue);
        EXPECT_FALSE(out);
        EXPECT_EQ(passive->Step(clientData, out), rdauthentication::StepContinue);
        const auto challenge = out;
        EXPECT_EQ(active->Step(challenge, out), rdauthentication::StepAuthenticated);
        const auto proof = std::make_shared<BCommand>(*out);
        changeProof(*proof);
        out.reset();
        return passive->Step(proof, out);
    }

    rdtest::LogCapture log;
    ByteBuffer salt = rdencrypt::SRP::CreateSalt();
    ByteBuffer verifier = rdencrypt::SRP::CreatePasswordVerifier(salt, kIdentifier, kPassword);
    std::unique_ptr<CAuthenticationSRP_Passive> passive;
    std::unique_ptr<CAuthenticationSRP_Active> active;
};

TEST_F(SRPMethodTest, TheProofDecides)
{
    struct Case {
        const char* what;
        std::function<void(BCommand&)> change;
        int result;
        const char* logged;
    };
    const auto resize = [](int delta) {
        return [delta](BCommand& command) {
            const auto proof = command.GetParam(CAuthenticationSRP_Passive::ParamClientProof);
            std::vector<uint8_t> bytes(proof.data.get(), proof.data.get() + proof.length);
            bytes.resize(bytes.size() + delta, 0);
            command.SetParam(CAuthenticationSRP_Passive::ParamClientProof, bytes.data(), int32_t(bytes.size()));
        };
    };
    const Case cases[] = {
        {"the right proof", [](BCommand&) {}, rdauthentication::StepAuthenticated, nullptr},
        {"one byte differs",
         [](BCommand& command) {
             const auto proof = command.GetParam(CAuthenticationSRP_Passive::ParamClientProof);
             proof.data[proof.length - 1] ^= 1;
         },
         rdauthentication::StepFailed, "Step_Receive_VerifyClientSecret: clientSecret!=serverSecret"},
        {"one byte longer", resize(1), rdauthentication::StepFailed, "clientSecret.len!=serverSecret.len"},
        {"one byte shorter", resize(-1), rdauthentication::StepFailed, "clientSecret.len!=serverSecret.len"},
        {"no proof", [](BCommand& command) { command.SetEmptyParam(22); }, rdauthentication::StepFailed,
         "Step_Receive_VerifyClientSecret: clientSecret empty!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = c.logged ? rdtest::CountContaining(log.Lines(), c.logged) : 0;
        EXPECT_EQ(Exchange(c.change), c.result);
        if (c.logged) {
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.logged) - before, 1);
        }
    }
    // A finished method refuses to go on.
    std::shared_ptr<BCommand> out;
    EXPECT_EQ(passive->Step({}, out), rdauthentication::StepFailed);
    EXPECT_EQ(active->Step({}, out), rdauthentication::StepFailed);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CAuthenticationSRP_Passive, invalid step 4"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CAuthenticationSRP_Active, invalid step 3"), 1);
}

TEST_F(SRPMethodTest, MethodsWithoutTheirValuesFailAtOnceAndSendNothing)
{
    struct Case {
        const char* what;
        std::unique_ptr<rdauthentication::IAuthenticationMethod> method;
        const char* logged;
    };
    Case cases[] = {
        {"no verifier", std::make_unique<CAuthenticationSRP_Passive>(ByteBuffer(), salt), "PasswordVerifier/Salt empty!"},
        {"no salt", std::make_unique<CAuthenticationSRP_Passive>(verifier, ByteBuffer()), "PasswordVerifier/Salt empty!"},
        {"no password", std::make_unique<CAuthenticationSRP_Active>(L"", kIdentifier), "Step_Start: password is empty!"},
        {"no identifier", std::make_unique<CAuthenticationSRP_Active>(kPassword, L""),
         "Step_Start: server identifier is empty!"},
    };
    for (Case& c : cases) {
        std::shared_ptr<BCommand> out;
        EXPECT_EQ(c.method->Step({}, out), rdauthentication::StepFailed) << c.what;
        EXPECT_FALSE(out) << c.what;
        EXPECT_GE(rdtest::CountContaining(log.Lines(), c.logged), 1) << c.what;
    }
    // A challenge without salt ends the active side.
    std::shared_ptr<BCommand> out;
    CAuthenticationSRP_Active fresh(kPassword, kIdentifier);
    ASSERT_EQ(fresh.Step({}, out), rdauthentication::StepContinue);
    auto challenge = std::make_shared<BCommand>(login::CmdAuthenticate, BCommand::ClassSession);
    challenge->SetParam(CAuthenticationSRP_Passive::ParamServerChallenge, "x", 1);
    EXPECT_EQ(fresh.Step(challenge, out), rdauthentication::StepFailed);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Step_Receive_ServerChallenge: salt empty!"), 1);
}

// The login's loop, on two paired sockets: the partner's commands are queued before the loop runs.
class MethodLoopTest : public testing::Test {
protected:
    MethodLoopTest()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        link->Pair(5700, 5701);
    }
    ~MethodLoopTest() override
    {
        for (const uint32_t id : {5700u, 5701u})
            if (const auto socket = rdshared::CPseudoSocket::Find(id))
                socket->Close(false);
        rdshared::InterProcessSharedInstance.Reset();
    }
    void PartnerSends(uint8_t type, uint8_t commandClass, const std::function<void(BCommand&)>& fill = {})
    {
        BCommand command(type, commandClass);
        if (fill)
            fill(command);
        partner.SendAuthenticate(command);
    }
    int RunPassive(const rdshared::CLogin::UnexpectedCommandHandler& handler)
    {
        ByteBuffer salt = rdencrypt::SRP::CreateSalt();
        own.SetAuthenticationMethod(std::make_unique<CAuthenticationSRP_Passive>(
            rdencrypt::SRP::CreatePasswordVerifier(salt, kIdentifier, kPassword), salt));
        return own.RunAuthenticationMethod(handler);
    }

    rdtest::LogCapture log;
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    rdtest::TestControllingPeer own{5700};
    rdtest::TestControllingPeer partner{5701};
};

TEST_F(MethodLoopTest, AConsumedCommandIsSkippedAndAnUnexpectedOneEndsTheExchange)
{
    PartnerSends(login::CmdPartnerNotice, BCommand::ClassSession);
    PartnerSends(30, BCommand::ClassSession);
    int consumed = 0;
    EXPECT_EQ(RunPassive([&](const BCommand& command) {
                  if (command.GetType() != login::CmdPartnerNotice)
                      return false;
                  ++consumed;
                  return true;
              }),
              rdauthentication::StepFailed);
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CLogin::RunAuthenticationMethod(): unexpected command CC=4 CT=30"), 1);
}

TEST_F(MethodLoopTest, OnlyTheValueOneOfTheAbortParameterEndsTheExchange)
{
    // 28 = 0 goes on to the step, which finds no client data.
    PartnerSends(login::CmdAuthenticate, BCommand::ClassSession, [](BCommand& c) { c.SetParamBool(28, false); });
    EXPECT_EQ(RunPassive({}), rdauthentication::StepFailed);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Step_Receive_ClientData: clientData empty!"), 1);

    PartnerSends(login::CmdAuthenticate, BCommand::ClassSession, [](BCommand& c) { c.SetParamBool(28, true); });
    EXPECT_EQ(RunPassive({}), rdauthentication::StepFailed);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Step_Receive_ClientData: clientData empty!"), 1);

    // A closed socket ends the wait for the partner.
    rdshared::CPseudoSocket::Find(5700)->Close(false);
    EXPECT_EQ(RunPassive({}), rdauthentication::StepFailed);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "reading inCmd failed, cancelling authentication"), 1);
}

} // namespace
} // namespace cauthenticationsrptest
