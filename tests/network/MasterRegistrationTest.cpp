// A machine without an ID against the fake master: the first start registers and keeps what the
// answer gives, the next start logs in with it and is sent to the router.
#include "network/CMasterConnector.h"

#include "core/MasterResponse.h"
#include "support/FakeMasterProcess.h"
#include "support/MasterTestSetup.h"
#include "support/ScratchFolder.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "transport/CMasterConnectorAsio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

namespace {

using Rondelmark_ClientFunctions::CMasterConnectorAsio;
constexpr auto kTcp = rdasiolib::ConnectionTables::Tcp;

class MasterRegistration : public ::testing::TestWithParam<int32_t> {
protected:
    MasterRegistration()
    {
        world.master.SetRouter("127.0.0.1:40123");
        CMasterConnectorAsio::InstallRegisterUserBuilder();
        CMasterConnectorAsio::SetLoginUserCommandBuilder(&rdnetwork::CMasterConnector::LoginUser);
    }
    ~MasterRegistration() override
    {
        CMasterConnectorAsio::SetLoginUserCommandBuilder(nullptr);
        CMasterConnectorAsio::SetRegisterUserCommandBuilder(nullptr);
    }

    CMasterConnectorAsio::LoginUserResponse Login()
    {
        rdtest::Answers<CMasterConnectorAsio::LoginUserResponse> answers;
        CMasterConnectorAsio::LoginUser(answers.Callback(), kTcp, std::nullopt);
        EXPECT_TRUE(answers.WaitForFirst());
        return answers.Count() ? answers.First() : CMasterConnectorAsio::LoginUserResponse();
    }

    rdtest::MasterTestSetup world;
};

TEST_P(MasterRegistration, FirstStartRegistersAndTheNextLogsIn)
{
    world.master.SetRegisterMidVersion(GetParam());

    // Not known yet: the master has never seen ID 0.
    EXPECT_EQ(Login().code, CMasterConnectorAsio::Login_Unknown);

    rdtest::Answers<CMasterConnectorAsio::RegisterUserResponse> registered;
    CMasterConnectorAsio::RegisterUser(registered.Callback(), kTcp, std::nullopt, 0);
    ASSERT_TRUE(registered.WaitForFirst());
    const auto answer = registered.First();
    ASSERT_EQ(answer.code, CMasterConnectorAsio::Register_Registered);
    EXPECT_EQ(answer.clientID, rdtest::FakeMaster::kFirstNewID);
    EXPECT_EQ(answer.clientIC, uint32_t(rdtest::MasterTestSetup::kClientIC));
    EXPECT_EQ(answer.midVersion, GetParam());
    EXPECT_FALSE(answer.attractionGUID.empty());

    // What the keep-alive client keeps of the answer.
    world.SetClientID(int32_t(answer.clientID));
    world.settings->SetProperty(L"ClientIC", int32_t(answer.clientIC), false, rdhelper::ChangedByLogic);
    world.settings->SetProperty(L"MIDAttractionGUID", answer.attractionGUID, false, rdhelper::ChangedByLogic);
    world.mid->SetMIDVersion(answer.midVersion);

    const auto login = Login();
    EXPECT_EQ(login.code, CMasterConnectorAsio::Login_KeepAliveServerGiven);
    EXPECT_EQ(login.keepAliveServerHost, "127.0.0.1");
    EXPECT_EQ(login.keepAliveServerPort, 40123);
    EXPECT_EQ(login.masterClientID, int32_t(answer.clientID));

    const auto requests = world.master.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Param("f"), "Reg");
    EXPECT_EQ(requests[1].Param("id"), "0");
    EXPECT_EQ(requests[2].Param("f"), "Login");
    EXPECT_EQ(requests[2].Param("id"), std::to_string(answer.clientID));
    EXPECT_EQ(requests[2].Param("ic"), std::to_string(answer.clientIC));
    // A version the machine identifier has no text for is not sent.
    EXPECT_EQ(requests[2].Param("midv"), "0");
    EXPECT_EQ(requests[2].Param("mid"), requests[1].Param("mid"));
}

// The master names the version; a negative one must not break the next login.
INSTANTIATE_TEST_SUITE_P(MidVersions, MasterRegistration, ::testing::Values(0, -1));

#ifdef RD_FAKE_MASTER_PATH
// The same master as a process of its own, reached through the settings alone.
TEST(FakeMasterProgram, AnswersLoginsAndSealedRequests)
{
    rdtest::MasterTestSetup world;
    world.SetClientID(4242);
    rdtest::ScratchFolder folder;
    for (const auto& [name, kind] : {std::pair<const char*, int>{"exchange", 0}, {"signature", 1}}) {
        const std::vector<uint8_t> blob = rdtest::MasterTestSetup::OwnBlob(kind);
        std::ofstream(folder.Path() / name, std::ios::binary).write(reinterpret_cast<const char*>(blob.data()),
                                                                    std::streamsize(blob.size()));
    }
    rdtest::FakeMasterProcess master(
        RD_FAKE_MASTER_PATH, {"--router", "127.0.0.1:40123", "--machine",
                              "4242:" + std::to_string(rdtest::MasterTestSetup::kClientIC), "--client-keys",
                              (folder.Path() / "exchange").string() + ":" + (folder.Path() / "signature").string()});
    world.settings->SetProperty(rdasiolib::CProcessCommandHandlerMasterConnect::kMasterPort, int32_t(master.Port()),
                                false, rdhelper::ChangedByLogic);

    rdtest::Answers<CMasterConnectorAsio::LoginUserResponse> logins;
    CMasterConnectorAsio::LoginUser(logins.Callback(), kTcp, std::nullopt);
    ASSERT_TRUE(logins.WaitForFirst());
    EXPECT_EQ(logins.First().code, CMasterConnectorAsio::Login_KeepAliveServerGiven);
    EXPECT_EQ(logins.First().keepAliveServerPort, 40123);

    rdtest::Answers<rdhelper::MasterResponse> sealed;
    rdhelper::MasterCommand probe;
    probe.SetParameter(L"F", L"Probe");
    rdasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(sealed.Callback(), probe, kTcp, std::nullopt,
                                                                        true);
    ASSERT_TRUE(sealed.WaitForFirst());
    EXPECT_EQ(sealed.First().code, 0);
    EXPECT_EQ(sealed.First().text, L"OK");
}
#endif

} // namespace

// A peer that never says its port must not outlive the failed start; a second's wait for the port
// shows that as well as the usual limit.
TEST(FakeMasterProgram, APeerThatNeverListensIsEndedWhenTheStartFails)
{
    EXPECT_THROW(rdtest::FakeMasterProcess("/bin/sh", {"-c", "exec sleep 600"}, std::chrono::seconds(1)),
                 std::runtime_error);
    int status = 0;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}
