#include "network/CMasterConnector.h"

#include "core/RunTimeClock.h"
#include "core/SystemInfo.h"
#include "core/TextConversion.h"
#include "network/MachineSettings.h"
#include "session/ClientFeatureFlags.h"
#include "support/FakeRouter.h"
#include "support/MasterTestSetup.h"
#include "transport/CMasterConnectorAsio.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Rondelmark_ClientFunctions::CMasterConnectorAsio;

// The machine-setting keys the login reads, as the machine settings register them.
void RegisterLoginKeys(rdasiolib::AsioSettings& settings)
{
    using namespace rdhelper::PropertyType;
    settings.AddProperty(L"ConnectionProtocol", int32_t(8), 0x40000009, Integer);
    settings.AddProperty(L"LastKeepalivePerformance", std::wstring(), 0x40000009, Text);
    settings.AddProperty(L"UsageEnvironment", int32_t(0), 0x40000009, Integer);
    settings.AddProperty(L"IsDemoMachine", false, 0x40000009, Boolean);
    settings.AddProperty(L"Demo_Password", std::wstring(), 0x40000009, Text);
}

class NetworkLoginRequest : public ::testing::Test {
protected:
    NetworkLoginRequest()
    {
        world.SetClientID(4242);
        RegisterLoginKeys(*world.settings);
        rdhelper::RecordStartTime();
        world.clock.Advance(7000);
    }
    template <class Value>
    void Set(const wchar_t* key, Value value)
    {
        world.settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }
    std::string Text() { return rdhelper::WStringToUtf8(rdnetwork::CMasterConnector::LoginUser().GetText()); }

    rdtest::MasterTestSetup world;
};

TEST_F(NetworkLoginRequest, TextWithDefaults)
{
    EXPECT_EQ(Text(), "client=RD&f=Login&hideonlinestatus=0&httpout=1&language=en&noofactivekeepalive=0&os=" +
                          rdhelper::WStringToUtf8(rdhelper::GetOSVersionString()) +
                          "&port443out=0&runtime=7&supportedfeatures=" +
                          std::to_string(int32_t(rdclientbase::GetClientFeatureFlags(*world.settings))) +
                          "&tcpout=1&v=15.1.2 F");
}

TEST_F(NetworkLoginRequest, ProtocolFlags)
{
    const std::pair<int32_t, std::string> cases[] = {
        {8, "port443out=0 tcpout=1"}, {4, "port443out=1 tcpout=0"}, {2, "port443out=0 tcpout=0"},
        {1, "port443out=0 tcpout=0"}};
    for (const auto& [protocol, expected] : cases) {
        Set(L"ConnectionProtocol", protocol);
        rdhelper::MasterCommand command = rdnetwork::CMasterConnector::LoginUser();
        const std::string text = rdhelper::WStringToUtf8(command.GetText());
        const auto value = [&](const std::string& key) {
            const size_t at = text.find("&" + key + "=");
            return key + "=" + text.substr(at + key.size() + 2, 1);
        };
        EXPECT_EQ(value("port443out") + " " + value("tcpout"), expected) << protocol;
        EXPECT_NE(text.find("&httpout=1&"), std::string::npos);
    }
}

TEST_F(NetworkLoginRequest, OptionalValuesAndTheOnceReportedPerformance)
{
    Set(L"CustomRouter", std::wstring(L"r1&r2"));
    Set(L"LastKeepalivePerformance", std::wstring(L"120;5"));
    Set(L"UsageEnvironment", int32_t(3));
    Set(L"IsDemoMachine", true);
    Set(L"Demo_Password", std::wstring(L"4711"));
    Set(L"HideOnlineStateOfRD", true);
    const std::string first = Text();
    for (const char* part : {"&router=r1_r2&", "&lastkeepaliveperformance=120;5&", "&usageenvironment=3&",
                             "&isdemomachine=4711&", "&hideonlinestatus=1&"})
        EXPECT_NE(first.find(part), std::string::npos) << part;
    for (const char* absent : {"&keepalive=", "&gwid=", "&gwic=", "&id=", "&mid", "&ic="})
        EXPECT_EQ(first.find(absent), std::string::npos) << absent;
    EXPECT_EQ(world.settings->GetString(L"LastKeepalivePerformance"), L"");
    EXPECT_EQ(Text().find("lastkeepaliveperformance"), std::string::npos);
}

TEST_F(NetworkLoginRequest, SentLoginGetsTheIdentityFromTheEnvelope)
{
    CMasterConnectorAsio::SetLoginUserCommandBuilder(&rdnetwork::CMasterConnector::LoginUser);
    world.master.AddMachine(4242, rdtest::MasterTestSetup::kClientIC);
    world.master.SetRouter("127.0.0.1:5938");
    rdtest::Answers<CMasterConnectorAsio::LoginUserResponse> answers;
    CMasterConnectorAsio::LoginUser(answers.Callback(), rdasiolib::ConnectionTables::Tcp, std::nullopt);
    ASSERT_TRUE(answers.WaitForFirst());
    CMasterConnectorAsio::SetLoginUserCommandBuilder(nullptr);
    const auto request = world.master.Requests().at(0);
    EXPECT_EQ(request.Param("id"), "4242");
    EXPECT_EQ(request.Param("ic"), std::to_string(rdtest::MasterTestSetup::kClientIC));
    EXPECT_EQ(request.Param("mid"), "0xa1b2c3d4e5f6_SERIAL42_MacVersion");
    EXPECT_EQ(request.Param("midv"), "0");
    EXPECT_EQ(request.Param("gwid"), "");
    EXPECT_EQ(answers.First().code, 2);
    EXPECT_EQ(answers.First().keepAliveServerHost, "127.0.0.1");
    EXPECT_EQ(answers.First().keepAliveServerPort, 5938);
}

TEST(MachineSettingsKeys, MasterPortIsRegistered)
{
    rdnetwork::MachineSettings settings;
    EXPECT_TRUE(settings.HasProperty(rdasiolib::CProcessCommandHandlerMasterConnect::kMasterPort));
    EXPECT_EQ(settings.GetInt(rdasiolib::CProcessCommandHandlerMasterConnect::kMasterPort), 0);
}

} // namespace
