#include "transport/CMasterConnectorAsio.h"

#include "core/MasterResponse.h"
#include "core/RunTimeClock.h"
#include "core/SystemInfo.h"
#include "core/TextConversion.h"
#include "network/MIDHandlingHardware.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MasterTestSetup.h"
#include "transport/CAsioStatistics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rondelmark_ClientFunctions::CMasterConnector;
using Rondelmark_ClientFunctions::CMasterConnectorAsio;
using Login = CMasterConnectorAsio::LoginUserResponse;
using Register = CMasterConnectorAsio::RegisterUserResponse;
using rdhelper::MasterResponse;

MasterResponse MasterAnswer(const std::wstring& text, int32_t code = 0)
{
    MasterResponse response;
    response.code = code;
    response.text = text;
    return response;
}

// Tokens 1 to 22 of a login answer, the given ones filled.
std::wstring Tokens(std::initializer_list<std::pair<int, std::wstring>> filled, int count = 22)
{
    std::vector<std::wstring> tokens(static_cast<size_t>(count));
    for (const auto& [index, value] : filled)
        tokens[size_t(index - 1)] = value;
    std::wstring text;
    for (size_t i = 0; i < tokens.size(); ++i)
        text += (i ? L"_" : L"") + tokens[i];
    return text;
}

struct LoginView {
    int32_t code;
    std::string host;
    uint16_t port;
    std::vector<std::wstring> alternatives;
    bool operator==(const LoginView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LoginView& v)
{
    out << v.code << " " << v.host << ":" << v.port << " [";
    for (const auto& a : v.alternatives)
        out << rdhelper::WStringToUtf8(a) << ",";
    return out << "]";
}

LoginView LoginOf(const MasterResponse& response)
{
    const Login login = CMasterConnectorAsio::HandleMasterResponseLogin(response);
    return {login.code, login.keepAliveServerHost, login.keepAliveServerPort, login.alternativeKeepAliveServers};
}

TEST(LoginAnswer, WordsWhatNowAndKeepAliveServer)
{
    EXPECT_EQ(LoginOf(MasterAnswer(L"UNKNOWN")), (LoginView{0, "", 0, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(L"BLOCKED")), (LoginView{3, "", 0, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(L"INVALIDATTGUID")), (LoginView{4, "", 0, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(L"ATTGUIDVERSIONNOTSUPPORTED")), (LoginView{5, "", 0, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(L"ATTGUIDBLOCKED")), (LoginView{6, "", 0, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(L"Error_NoKeepAliveServer")), (LoginView{10, "", 0, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(L"0@UNKNOWN", 14)), (LoginView{7, "", 0, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(L"", 100)), (LoginView{7, "", 0, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(Tokens({{4, L"2"}, {6, L"10.1.2.3:5938"}}))), (LoginView{2, "10.1.2.3", 5938, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(Tokens({{4, L"2"}, {6, L"router.example"}}))), (LoginView{2, "router.example", 0, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(Tokens({{4, L"1"}}))), (LoginView{1, "", 0, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(Tokens({{4, L"3"}, {6, L"h:1"}}))), (LoginView{-1, "h", 1, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(Tokens({{4, L"2"}, {22, L"a,,b"}}))), (LoginView{2, "", 0, {L"a", L"", L"b"}}));
    EXPECT_EQ(LoginOf(MasterAnswer(Tokens({{4, L"2"}}, 21))), (LoginView{2, "", 0, {}}));
    EXPECT_EQ(LoginOf(MasterAnswer(L"unknown")), (LoginView{-1, "", 0, {}}));
}

TEST(LoginAnswer, OtherTokensAndLogLines)
{
    rdtest::LogCapture log{0};
    const Login login = CMasterConnectorAsio::HandleMasterResponseLogin(MasterAnswer(
        Tokens({{4, L"2"}, {5, L"master@-@7"}, {7, L"-12"}, {12, L"u1"}, {13, L"u2"}, {14, L"1"}, {15, L"99x"}})));
    EXPECT_EQ(login.masterServerName, L"master_7");
    EXPECT_EQ(login.keyChecksum, -12);
    EXPECT_EQ(login.udpPingDestination1, L"u1");
    EXPECT_EQ(login.udpPingDestination2, L"u2");
    EXPECT_EQ(login.demoAvailable, 1);
    EXPECT_EQ(login.masterClientID, 0);

    CMasterConnectorAsio::HandleMasterResponseLogin(MasterAnswer(L"UNKNOWN"));
    CMasterConnectorAsio::HandleMasterResponseLogin(MasterAnswer(Tokens({{4, L"x"}})));
    CMasterConnectorAsio::HandleMasterResponseLogin(MasterAnswer(L"", 10));
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "ID is unknown. New register client."), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "whatNow = 'x'"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "MasterConnect failed. ErrorCode=10"), 1);
}

struct RegisterView {
    int32_t code;
    uint32_t id;
    uint32_t ic;
    int32_t midVersion;
    std::wstring guid;
    uint32_t previous;
    bool operator==(const RegisterView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RegisterView& v)
{
    return out << v.code << " " << v.id << ":" << v.ic << "+" << v.midVersion << "+" << rdhelper::WStringToUtf8(v.guid)
               << " prev " << v.previous;
}

RegisterView RegisterOf(const MasterResponse& response, uint32_t previous = 777)
{
    const Register r = CMasterConnectorAsio::HandleMasterResponseRegister(response, previous);
    return {r.code, r.clientID, r.clientIC, r.midVersion, r.attractionGUID, r.previousClientID};
}

TEST(RegisterAnswer, IdentityAndWords)
{
    const std::wstring guid = L"{01234567-89ab-cdef-0123-456789abcdef}";
    EXPECT_EQ(RegisterOf(MasterAnswer(L"12345:678+3+" + guid)), (RegisterView{1, 12345, 678, 3, guid, 0}));
    EXPECT_EQ(RegisterOf(MasterAnswer(L"12345")), (RegisterView{1, 12345, 0, 0, L"", 0}));
    EXPECT_EQ(RegisterOf(MasterAnswer(L"0:678")), (RegisterView{0, 0, 678, 0, L"", 0}));
    EXPECT_EQ(RegisterOf(MasterAnswer(L"12345:678:9")), (RegisterView{1, 12345, 0, 0, L"", 0}));
    EXPECT_EQ(RegisterOf(MasterAnswer(L"12345:678+-1")), (RegisterView{1, 12345, 678, -1, L"", 0}));
    EXPECT_EQ(RegisterOf(MasterAnswer(L"abc")), (RegisterView{0, 0, 0, 0, L"", 0}));
    EXPECT_EQ(RegisterOf(MasterAnswer(L"")), (RegisterView{0, 0, 0, 0, L"", 0}));
    EXPECT_EQ(RegisterOf(MasterAnswer(L"RENEWIGUID")), (RegisterView{2, 0, 0, 0, L"", 777}));
    EXPECT_EQ(RegisterOf(MasterAnswer(L"INVALIDATTGUID")), (RegisterView{3, 0, 0, 0, L"", 0}));
    EXPECT_EQ(RegisterOf(MasterAnswer(L"ATTGUIDVERSIONNOTSUPPORTED")), (RegisterView{4, 0, 0, 0, L"", 0}));
    EXPECT_EQ(RegisterOf(MasterAnswer(L"ATTGUIDBLOCKED")), (RegisterView{5, 0, 0, 0, L"", 0}));
    EXPECT_EQ(RegisterOf(MasterAnswer(L"12345", 14)), (RegisterView{6, 0, 0, 0, L"", 0}));
}

TEST(UdpConnectivityAnswer, AddressPortsAndSegments)
{
    rdtest::LogCapture log{0};
    const auto full = CMasterConnector::HandleUDPConnectivityResponse(MasterAnswer(L"1.2.3.4:10:11+1:0:4000+55"));
    EXPECT_EQ(full.notAvailable, 0);
    EXPECT_EQ(full.address, "1.2.3.4");
    std::vector<uint16_t> ports(20, 0);
    ports[0] = 10;
    ports[1] = 11;
    EXPECT_EQ(full.ports, ports);
    EXPECT_EQ(std::vector<int>({full.segment1Value1, full.segment1Value2, full.segment1Value3, full.segment2Value}),
              std::vector<int>({1, 0, 4000, 55}));

    const auto shortSegment = CMasterConnector::HandleUDPConnectivityResponse(MasterAnswer(L"h:1+7:8+x"));
    EXPECT_EQ(shortSegment.notAvailable, 0);
    EXPECT_EQ(shortSegment.segment1Value1, 0);
    EXPECT_EQ(shortSegment.segment1Value2, 8);
    EXPECT_EQ(shortSegment.segment2Value, 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UDPInitPorts: parse segments[1] failed!"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UDPInitPorts: parse segments[2] failed!"), 1);

    std::wstring many = L"h";
    for (int i = 1; i <= 25; ++i)
        many += L":" + std::to_wstring(i);
    const auto capped = CMasterConnector::HandleUDPConnectivityResponse(MasterAnswer(many + L":x"));
    ASSERT_EQ(capped.ports.size(), 20u);
    EXPECT_EQ(capped.ports[18], 19);
    EXPECT_EQ(capped.ports[19], 0);

    for (const auto& unavailable : {MasterAnswer(L"UNKNOWN"), MasterAnswer(L"1.2.3.4"), MasterAnswer(L"1.2.3.4:10", 10)}) {
        const auto record = CMasterConnector::HandleUDPConnectivityResponse(unavailable);
        EXPECT_EQ(record.notAvailable, 1);
        EXPECT_TRUE(record.ports.empty());
        EXPECT_TRUE(record.address.empty());
    }
}

class MasterRequestBuilders : public ::testing::Test {
protected:
    MasterRequestBuilders() { world.SetClientID(4242); }
    ~MasterRequestBuilders() override
    {
        CMasterConnectorAsio::SetLoginUserCommandBuilder(nullptr);
        CMasterConnectorAsio::SetRegisterUserCommandBuilder(nullptr);
    }
    rdtest::MasterTestSetup world;
};

TEST_F(MasterRequestBuilders, BaseLoginRequest)
{
    rdhelper::RecordStartTime();
    world.clock.Advance(42000);
    const int64_t active = rdasiolib::CAsioStatistics::GetInstance()->GetGauge(0);
    rdhelper::MasterCommand command = CMasterConnectorAsio::CreateLoginUserCommand();
    EXPECT_EQ(rdhelper::WStringToUtf8(command.GetText()),
              "client=RD&f=Login&gwic=55667788&gwid=4242&httpout=2&ic=55667788&id=4242&keepalive=1"
              "&mid=0xa1b2c3d4e5f6_SERIAL42_MacVersion&midv=0&noofactivekeepalive=" +
                  std::to_string(active) + "&port443out=1&runtime=42&tcpout=1&v=15.1.2 F");
}

TEST_F(MasterRequestBuilders, RegisterRequest)
{
    rdhelper::MasterCommand command = CMasterConnectorAsio::CreateNetworkRegisterUserCommand();
    EXPECT_EQ(command.GetText(), L"f=Reg&ic=55667788&mac=" + rdhelper::MIDHandlingHardware::GetPrimaryMACAddressText() +
                                     L"&mid=0xa1b2c3d4e5f6_SERIAL42_MacVersion&midv=0&os=" +
                                     rdhelper::GetOSVersionString());
}

TEST_F(MasterRequestBuilders, InstalledBuildersReplaceTheBaseOnes)
{
    CMasterConnectorAsio::SetLoginUserCommandBuilder([] {
        rdhelper::MasterCommand command;
        command.SetParameter(L"F", L"Custom");
        return command;
    });
    rdtest::Answers<Login> answers;
    CMasterConnectorAsio::LoginUser(answers.Callback(), rdasiolib::ConnectionTables::Tcp, std::nullopt);
    ASSERT_TRUE(answers.WaitForFirst());
    const auto requests = world.master.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text,
              "f=Custom&ic=55667788&id=4242&mid=0xa1b2c3d4e5f6_SERIAL42_MacVersion&midv=0&v=15.1.2 F");
    EXPECT_FALSE(requests[0].encrypted);
    // The fake answers an unknown function with "OK": no whatNow.
    EXPECT_EQ(answers.First().code, -1);
}

TEST_F(MasterRequestBuilders, EnvelopeFailuresBecomeOneAnswerCode)
{
    world.master.SetFault(rdtest::FakeMaster::Fault::Close);
    rdtest::Answers<Login> logins;
    rdtest::Answers<Register> registrations;
    rdtest::Answers<rdhelper::rdudp::UdpConnectivity> udp;
    CMasterConnectorAsio::LoginUser(logins.Callback(), rdasiolib::ConnectionTables::Tcp, std::nullopt);
    CMasterConnectorAsio::RegisterUser(registrations.Callback(), rdasiolib::ConnectionTables::Tcp, std::nullopt, 5);
    CMasterConnector::GetUDPConnectivity(4242, 17, udp.Callback(), rdasiolib::ConnectionTables::Tcp, std::nullopt);
    ASSERT_TRUE(logins.WaitForFirst());
    ASSERT_TRUE(registrations.WaitForFirst());
    ASSERT_TRUE(udp.WaitForFirst());
    for (std::size_t link = 0; link < 3; ++link)
        EXPECT_TRUE(world.LinkEnded(link));
    EXPECT_EQ(logins.First().code, 7);
    EXPECT_EQ(registrations.First().code, 6);
    EXPECT_EQ(udp.First().notAvailable, 1);
    EXPECT_EQ(logins.Count() + registrations.Count() + udp.Count(), 3u);
    const auto requests = world.master.Requests();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::string> functions;
    for (const auto& request : requests)
        functions.push_back(request.Param("f"));
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(functions, (std::vector<std::string>{"GetUDPConnectivity", "Login", "Reg"}));
    for (const auto& request : requests) {
        if (request.Param("f") == "GetUDPConnectivity") {
            EXPECT_EQ(request.Param("clientid") + "/" + request.Param("threadid"), "4242/17");
        }
    }
}

TEST_F(MasterRequestBuilders, RenewedInitiativeGuidIsBraced)
{
    Rondelmark_ClientFunctions::RenewInitiativeGUID();
    const std::wstring guid = world.settings->GetString(L"MIDInitiativeGUID");
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), L'{');
    EXPECT_EQ(guid.back(), L'}');
}

} // namespace
