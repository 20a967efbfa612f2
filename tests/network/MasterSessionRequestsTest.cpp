#include "network/CMasterConnectorAsio.h"

#include "core/ClientIdForServer.h"
#include "core/MasterResponse.h"
#include "core/TextConversion.h"
#include "network/MachineSettings.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Property.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MasterTestSetup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

using rdhelper::ByteArrayTuple;
using rdhelper::MasterCommand;
using rdhelper::MasterResponse;
using NetworkConnector = rdnetwork::CMasterConnectorAsio;
using rdtest::FakeMaster;

constexpr uint32_t kRequestsOwnID = 777;
constexpr uint32_t kPartnerID = 123456789;

MasterResponse Answer(const std::wstring& text, int32_t code = 0, const std::string& binary = {})
{
    MasterResponse response;
    response.code = code;
    response.text = text;
    response.SetData(reinterpret_cast<const uint8_t*>(binary.data()), uint32_t(binary.size()));
    return response;
}

ByteArrayTuple RequestBytes(const std::string& text)
{
    ByteArrayTuple bytes = ByteArrayTuple::Allocate(uint32_t(text.size()));
    std::memcpy(bytes.data.get(), text.data(), text.size());
    return bytes;
}

std::string TupleText(const ByteArrayTuple& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The request text and, behind a "|", its binary part.
std::string Wire(MasterCommand command)
{
    std::string wire = rdhelper::WStringToUtf8(command.GetText());
    if (command.payloadLength != 0)
        wire += "|" + std::string(command.payload.get(), command.payload.get() + command.payloadLength);
    return wire;
}

// Code, router and no-route reason.
std::string Head(const rdnetwork::RouteAnswerBase& answer)
{
    return std::to_string(answer.code) + " [" + rdhelper::WStringToUtf8(answer.routerAddress) + "] [" +
           rdhelper::WStringToUtf8(answer.noRouteReason) + "]";
}

std::string Fields(const rdnetwork::RequestRouteResponse& r)
{
    std::ostringstream out;
    out << Head(r) << " 2=" << r.value2 << " 3=" << r.value3
        << " 4=" << r.value4 << " 5=" << r.binaryFlag << " B=" << int(r.byteB) << " 7=" << rdhelper::WStringToUtf8(r.text7)
        << " 8=" << r.flagValue << " A=" << int(r.byteA) << " C=" << r.valueC << " D=" << r.valueD
        << " 12=" << rdhelper::WStringToUtf8(r.streamSettings) << " 13=" << r.value13 << " 14=" << r.value14
        << " data=" << TupleText(r.binaryData);
    return out.str();
}

std::string Fields(const rdnetwork::RequestInstantSupportResponse& r)
{
    std::ostringstream out;
    out << Head(r) << " 2=" << r.value2 << " 3=" << r.value3
        << " 4=" << r.value4 << " B=" << int(r.byteB) << " 8=" << r.flagValue << " A=" << int(r.byteA)
        << " C=" << r.valueC << " D=" << r.valueD << " 12=" << rdhelper::WStringToUtf8(r.streamSettings)
        << " 13=" << r.value13 << " 14=" << r.value14 << " cmd=" << int(r.command.GetType()) << "/"
        << r.command.GetParamU32(7).value;
    return out.str();
}

std::string Fields(const rdnetwork::ConnectToMeetingResponse& r)
{
    std::ostringstream out;
    out << Head(r) << " 2=" << r.value2 << " A=" << int(r.byteA)
        << " 4=" << r.value4 << " m=" << rdhelper::WStringToUtf8(r.meetingID.ToString()) << " 6=" << r.value6
        << " B=" << int(r.byteB) << " C=" << r.valueC << " D=" << r.valueD << " 10=" << r.value10
        << " 11=" << rdhelper::WStringToUtf8(r.text11) << " 12=" << r.value12 << " 13=" << r.flagValue;
    return out.str();
}

std::string Fields(const rdnetwork::KeyResponse& r) { return std::to_string(r.code) + " " + TupleText(r.keyData); }

// A route-like answer of tokens 2 to 14 behind the router token.
const std::wstring kAllTokens = L"r.example:5938_2_3_4_5_120345_a@-@b_1_300_10_11_x:1;y:2_13_14";

class MasterSessionRequests : public ::testing::Test {
protected:
    MasterSessionRequests()
    {
        world.SetClientID(4242);
        world.settings->AddProperty(rdnetwork::MachineSettings::kConnectionProtocol, int32_t(8), 0x40000009,
                                    rdhelper::PropertyType::Integer);
        world.settings->SetProperty(L"Gatewayname", std::wstring(L"127.0.0.1"), false, rdhelper::ChangedByLogic);
        rdhelper::SetClientIdForServer(nullptr, int32_t(kRequestsOwnID), L"");
    }
    ~MasterSessionRequests() override { rdhelper::SetClientIdForServer(nullptr, 0, L""); }

    void SetCustomRouter(const std::wstring& router)
    {
        world.settings->SetProperty(rdclientbase::ClientSettingsKeys::kCustomRouter, router, false,
                                    rdhelper::ChangedByLogic);
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    rdtest::MasterTestSetup world;
};

TEST_F(MasterSessionRequests, RouteRequestParameters)
{
    rdnetwork::ServiceAccessData access;
    access.kind = 2;
    access.accountID = 31;
    access.targetBuddyID = 32;
    access.passwordMD5HashBase64 = "aGFzaA==";
    access.sessionSecret = RequestBytes("secret");
    access.sessionID = 33;
    SetCustomRouter(L"custom:1");
    EXPECT_EQ(Wire(NetworkConnector::CreateRequestRouteCommand(L"123 456 789", L"arg:2", L"c7", 900, 3, access, 44)),
              "actionid=44&client=RD&connectionmode=3&controlid=c7&f=RequestRoute2&homeserver=127.0.0.1&id1=777"
              "&id2=123 456 789&router=arg:2&sa_access=2&sa_accountid=31&sa_passwordmd5hashbase64encoded=aGFzaA=="
              "&sa_sessionid=33&sa_sessionsecret=c2VjcmV0&sa_targetbuddyid=32&tsuserid=900");
    // Without a router argument the custom router is asked for.
    EXPECT_EQ(Wire(NetworkConnector::CreateRequestRouteCommand(L"5", L"", L"", 0, 0, {}, 0)),
              "client=RD&f=RequestRoute2&homeserver=127.0.0.1&id1=777&id2=5&router=custom:1");
    // Neither: no router; this client's own ID is no terminal-server user.
    SetCustomRouter(L"");
    EXPECT_EQ(Wire(NetworkConnector::CreateRequestRouteCommand(L"5", L"", L"", kRequestsOwnID, 0, {}, 0)),
              "client=RD&f=RequestRoute2&homeserver=127.0.0.1&id1=777&id2=5");
}

TEST_F(MasterSessionRequests, InstantSupportMeetingAndPlainRequestParameters)
{
    const rdhelper::SupportSessionIdentifier session(12345678);
    EXPECT_EQ(Wire(NetworkConnector::CreateRequestInstantSupportCommand(session, 1, 0, 0, L"")),
              "connectionmode=0&f=RequestInstantSupport&supportsessionflags=1&supportsessionid=s12-345-678");
    EXPECT_EQ(Wire(NetworkConnector::CreateRequestInstantSupportCommand(session, 0, 5, 900, L"r:1")),
              "connectionmode=5&f=RequestInstantSupport&router=r:1&supportsessionflags=0&supportsessionid=s12-345-678"
              "&tsuserid=900");

    const auto meeting = [](int32_t flags, uint32_t accountID) {
        return Wire(NetworkConnector::CreateConnectToMeetingCommand(L"m12-345-678", flags, accountID, 41,
                                                                        RequestBytes("sec"), RequestBytes("ACCOUNT"),
                                                                        RequestBytes("PROOF"), 4000000000u, 900));
    };
    SetCustomRouter(L"custom:1");
    EXPECT_EQ(meeting(1, 40), "cflags=25&f=ConnectToMeeting&flags=1&meetingid=m12-345-678&router=custom:1"
                              "&salt=4000000000&tsuserid=900|PROOF");
    EXPECT_EQ(meeting(2, 40), "accountid=40&accountsessionid=41&accountsessionsecret=c2Vj&cflags=25"
                              "&f=ConnectToMeeting&flags=2&meetingid=m12-345-678&router=custom:1&tsuserid=900|ACCOUNT");
    EXPECT_EQ(meeting(2, 0),
              "cflags=25&f=ConnectToMeeting&flags=2&meetingid=m12-345-678&router=custom:1&tsuserid=900");

    EXPECT_EQ(Wire(NetworkConnector::CreateServerUnavailableCommand(L"10.0.0.1:5938", 0, 0)),
              "f=ServerUnavailable&serverip=10.0.0.1:5938");
    EXPECT_EQ(Wire(NetworkConnector::CreateServerUnavailableCommand(L"10.0.0.1:5938", 8, 9)),
              "actionid=8&f=ServerUnavailable&meetingid=9&serverip=10.0.0.1:5938");
    EXPECT_EQ(Wire(NetworkConnector::CreateKeyCommand(L"GetPublicKey", 3000000000u)),
              "clientid=3000000000&f=GetPublicKey");
    EXPECT_EQ(Wire(NetworkConnector::CreatePingClientCommand(L"192.168.1.2:80", L"192.168.1.2:5938")),
              "f=PingClient&httpin=192.168.1.2:80&id=777&tcpin=192.168.1.2:5938");
}

TEST_F(MasterSessionRequests, RouteAnswers)
{
    const auto route = [](const MasterResponse& response) {
        return Fields(NetworkConnector::HandleMasterResponseRequestRoute(response));
    };
    const auto head = [](const MasterResponse& response) {
        return Head(NetworkConnector::HandleMasterResponseRequestRoute(response));
    };
    EXPECT_EQ(route(Answer(L"CONNECT@" + kAllTokens, 0, "BIN")),
              "1 [r.example:5938] [] 2=2 3=3 4=4 5=5 B=12 7=a_b 8=1 A=44 C=10 D=11 12=x:1;y:2 13=13 14=14 data=BIN");
    EXPECT_EQ(route(Answer(L"CONNECT@r:1", 0, "BIN")),
              "1 [r:1] [] 2=0 3=0 4=0 5=0 B=0 7= 8=0 A=0 C=0 D=0 12= 13=0 14=0 data=");
    // A token 5 of 0 drops the binary part; non-numeric numbers read 0, a flag is "1" only.
    EXPECT_EQ(route(Answer(L"CONNECT@r:1_x_-3_4y_0_9999_t_true_-1", 0, "BIN")),
              "1 [r:1] [] 2=0 3=-3 4=0 5=0 B=0 7=t 8=0 A=255 C=0 D=0 12= 13=0 14=0 data=");
    EXPECT_EQ(head(Answer(L"NOROUTE_")), "2 [] []");
    EXPECT_EQ(head(Answer(L"NOROUTE_IdNotFound")), "2 [] [IdNotFound]");
    EXPECT_EQ(head(Answer(L"OK")), "3 [] []");
    EXPECT_EQ(head(Answer(L"CONNECT@r:1", 14)), "3 [] []");
    EXPECT_EQ(Logged("!! CMasterConnectorAsio::HandleMasterResponseRequestRoute(): unexpected response: OK"), 1);
    EXPECT_EQ(Logged("!! CMasterConnectorAsio::HandleMasterResponseRequestRoute(): MasterConnect failed. ErrorCode=14"),
              1);
}

TEST_F(MasterSessionRequests, InstantSupportAnswers)
{
    rdhelper::BCommand inner(9);
    inner.SetParamU32(7, 70);
    const ByteArrayTuple serialized = inner.Serialize();
    const std::string binary(serialized.begin(), serialized.end());
    const auto support = [](bool extended, const MasterResponse& response) {
        return Fields(NetworkConnector::HandleMasterResponseRequestInstantSupport(extended, response));
    };
    EXPECT_EQ(support(true, Answer(L"CONNECT@" + kAllTokens, 0, binary)),
              "1 [r.example:5938] [] 2=2 3=3 4=4 B=12 8=1 A=44 C=10 D=11 12=x:1;y:2 13=13 14=14 cmd=9/70");
    // Without bit 0 only the router, token 4, token 8 and the command.
    EXPECT_EQ(support(false, Answer(L"CONNECT@" + kAllTokens, 0, binary)),
              "1 [r.example:5938] [] 2=0 3=0 4=4 B=0 8=1 A=0 C=0 D=0 12= 13=0 14=0 cmd=9/70");
    // Bytes that are no command leave it empty.
    EXPECT_EQ(support(true, Answer(L"CONNECT@r:1", 0, "\xff\xff\xff")),
              "1 [r:1] [] 2=0 3=0 4=0 B=0 8=0 A=0 C=0 D=0 12= 13=0 14=0 cmd=0/0");
    const auto head = [](const MasterResponse& response) {
        return Head(NetworkConnector::HandleMasterResponseRequestInstantSupport(true, response));
    };
    EXPECT_EQ(head(Answer(L"NOROUTE_UnknownSupportSessionID")), "2 [] [UnknownSupportSessionID]");
    EXPECT_EQ(head(Answer(L"", 99)), "3 [] []");
    EXPECT_EQ(head(Answer(L"BUSY")), "3 [] []");
    EXPECT_EQ(Logged("!! CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(): MasterConnect failed. "
                     "ErrorCode=99"),
              1);
    EXPECT_EQ(Logged("!! CMasterConnectorAsio::HandleMasterResponseRequestRoute(): unexpected response: BUSY"), 1);
}

TEST_F(MasterSessionRequests, MeetingAnswers)
{
    const auto meeting = [](const MasterResponse& response) {
        return Fields(NetworkConnector::HandleMasterResponseConnectToMeeting(response));
    };
    EXPECT_EQ(meeting(Answer(L"CONNECT@r@-@1:5938_2_300_4_m12-345-678_6_7_8_9_10_t@-@11_12_1")),
              "1 [r_1:5938] [] 2=2 A=44 4=4 m=m12-345-678 6=6 B=7 C=8 D=9 10=10 11=t_11 12=12 13=1");
    EXPECT_EQ(meeting(Answer(L"CONNECT@r:1")),
              "1 [r:1] [] 2=0 A=0 4=0 m=m00-000-000 6=0 B=0 C=0 D=0 10=0 11= 12=0 13=0");
    const auto head = [](const MasterResponse& response) {
        return Head(NetworkConnector::HandleMasterResponseConnectToMeeting(response));
    };
    EXPECT_EQ(head(Answer(L"NOROUTE_MEETING_OVER")), "2 [] [MEETING_OVER]");
    // Neither prefix: code 0 and no log line, unlike the route answer; the text is the reason.
    EXPECT_EQ(head(Answer(L"OK")), "0 [] [OK]");
    EXPECT_EQ(Logged("HandleMasterResponse"), 0);
    EXPECT_EQ(head(Answer(L"", 10)), "3 [] []");
    EXPECT_EQ(Logged("!! CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(): MasterConnect failed. "
                     "ErrorCode: 10"),
              1);
}

TEST_F(MasterSessionRequests, ServerUnavailableKeyAndPingAnswers)
{
    const auto unavailable = [](const MasterResponse& response) {
        return NetworkConnector::HandleMasterResponseServerUnavailable(response).code;
    };
    EXPECT_EQ(unavailable(Answer(L"OK")), 1);
    EXPECT_EQ(unavailable(Answer(L"NO")), 0);
    EXPECT_EQ(unavailable(Answer(L"OK", 14)), 2);
    EXPECT_EQ(Logged("!! CmasterConnectorAsio::HandleMasterResponseServerUnavailable(): MasterConnect failed. "
                     "ErrorCode=14"),
              1);

    for (const bool signature : {false, true}) {
        SCOPED_TRACE(signature);
        const auto key = [signature](const MasterResponse& response) {
            return signature ? Fields(NetworkConnector::HandleMasterResponseGetSignatureKey(response))
                             : Fields(NetworkConnector::HandleMasterResponseGetPublicKey(response));
        };
        EXPECT_EQ(key(Answer(L"OK", 0, "KEY")), "1 KEY");
        EXPECT_EQ(key(Answer(L"UNKNOWN", 0, "KEY")), "2 ");
        EXPECT_EQ(key(Answer(L"OK", 100, "KEY")), "3 ");
    }
    EXPECT_EQ(Logged("!! CmasterConnectorAsio::HandleMasterResponseGetPublicKey(): MasterConnect failed. ErrorCode=100"), 1);
    EXPECT_EQ(Logged("!! CmasterConnectorAsio::HandleMasterResponseGetSignatureKey(): MasterConnect failed. ErrorCode=100"),
              1);

    NetworkConnector::HandleMasterResponsePingClient(Answer(L"OK"));
    NetworkConnector::HandleMasterResponsePingClient(Answer(L"FAILED"));
    NetworkConnector::HandleMasterResponsePingClient(Answer(L"OK", 10));
    EXPECT_EQ(Logged("!  CMasterConnectorAsioClient::HandleMasterResponse: error"), 2);
    EXPECT_EQ(Logged("error 0 (response = FAILED)"), 1);
    EXPECT_EQ(Logged("error 10 (response = OK)"), 1);
}

// Through the fake master on loopback: the router that holds the partner, over a sealed request.
TEST_F(MasterSessionRequests, RouteRoundTripNamesThePartnersRouter)
{
    world.master.SetRouter("127.0.0.1:1111");
    world.master.AddMachine(kPartnerID, 1, "127.0.0.1:40123");
    rdtest::Answers<rdnetwork::RequestRouteResponse> answers;
    NetworkConnector::RequestRoute(std::to_wstring(kPartnerID), L"", L"", 0, 0, {}, 6, answers.Callback());
    ASSERT_TRUE(answers.WaitForFirst());
    EXPECT_EQ(Fields(answers.First()),
              "1 [127.0.0.1:40123] [] 2=0 3=0 4=" + std::to_string(FakeMaster::kFirstActionID) +
                  " 5=123456789 B=0 7= 8=0 A=0 C=0 D=0 12= 13=0 14=0 data=");

    const auto requests = world.master.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].encrypted);
    EXPECT_TRUE(requests[0].signatureValid);
    EXPECT_EQ(requests[0].text, "actionid=6&client=RD&f=RequestRoute2&homeserver=127.0.0.1&ic=55667788&id=4242"
                                "&id1=777&id2=123456789&mid=0xa1b2c3d4e5f6_SERIAL42_MacVersion&midv=0&v=15.1.2 F");
    EXPECT_TRUE(world.LinkEnded());
    EXPECT_EQ(answers.Count(), 1u);

    rdtest::Answers<rdnetwork::RequestRouteResponse> unknown;
    NetworkConnector::RequestRoute(L"99", L"", L"", 0, 0, {}, 0, unknown.Callback());
    ASSERT_TRUE(unknown.WaitForFirst());
    EXPECT_EQ(Head(unknown.First()), "2 [] [IdNotFound]");
}

// Every request through the fake master: how it travels, and the answer its callback gets once.
TEST_F(MasterSessionRequests, EachRequestTravelsAsItShould)
{
    world.master.SetRouter("127.0.0.1:40123");
    world.master.SetMachineKeys(kPartnerID, "PUBLIC", "");
    rdtest::Answers<rdnetwork::RequestInstantSupportResponse> support;
    rdtest::Answers<rdnetwork::ConnectToMeetingResponse> meeting;
    rdtest::Answers<rdnetwork::ServerUnavailableResponse> unavailable;
    rdtest::Answers<rdnetwork::GetPublicKeyResponse> publicKey;
    rdtest::Answers<rdnetwork::GetSignatureKeyResponse> signatureKey;

    NetworkConnector::RequestInstantSupport(rdhelper::SupportSessionIdentifier(7), 1, 0, 0, L"", support.Callback());
    ASSERT_TRUE(support.WaitForFirst());
    NetworkConnector::ConnectToMeeting(L"m12-345-678", 1, 0, 0, {}, {}, RequestBytes("PROOF"), 5, 0, meeting.Callback());
    ASSERT_TRUE(meeting.WaitForFirst());
    NetworkConnector::ReportServerUnavailable(L"127.0.0.1:40123", 0, 0, unavailable.Callback());
    ASSERT_TRUE(unavailable.WaitForFirst());
    NetworkConnector::ReportServerUnavailable(L"127.0.0.1:40123", 0, 0, nullptr);
    ASSERT_TRUE(world.master.WaitForRequests(4));
    NetworkConnector::RequestPublicKey(publicKey.Callback(), kPartnerID);
    ASSERT_TRUE(publicKey.WaitForFirst());
    NetworkConnector::RequestSignatureKey(signatureKey.Callback(), kPartnerID);
    ASSERT_TRUE(signatureKey.WaitForFirst());
    NetworkConnector::PingClient(L"10.0.0.2:80", L"10.0.0.2:5938");
    ASSERT_TRUE(world.master.WaitForRequests(7));
    for (std::size_t link = 0; link < 7; ++link)
        EXPECT_TRUE(world.LinkEnded(link));

    EXPECT_EQ(Fields(support.First()),
              "1 [127.0.0.1:40123] [] 2=0 3=0 4=0 B=0 8=0 A=0 C=0 D=0 12= 13=0 14=0 cmd=0/0");
    EXPECT_EQ(Fields(meeting.First()),
              "1 [127.0.0.1:40123] [] 2=0 A=0 4=0 m=m12-345-678 6=0 B=0 C=0 D=0 10=0 11= 12=0 13=0");
    EXPECT_EQ(unavailable.First().code, 1);
    EXPECT_EQ(Fields(publicKey.First()), "1 PUBLIC");
    EXPECT_EQ(Fields(signatureKey.First()), "2 ");
    for (const std::size_t count : {support.Count(), meeting.Count(), unavailable.Count(), publicKey.Count(),
                                    signatureKey.Count()})
        EXPECT_EQ(count, 1u);

    std::vector<std::string> seen;
    for (const auto& request : world.master.Requests())
        seen.push_back(request.Param("f") + (request.encrypted ? " sealed" : " plain") +
                       (request.binary.empty() ? "" : " " + request.binary));
    EXPECT_EQ(seen, (std::vector<std::string>{"RequestInstantSupport sealed", "ConnectToMeeting sealed PROOF",
                                              "ServerUnavailable plain", "ServerUnavailable plain",
                                              "GetPublicKey plain", "GetSignatureKey plain", "PingClient plain"}));
    // The ping keeps its own "id": the process-wide ID, not the setting.
    EXPECT_EQ(world.master.Requests().back().Param("id"), "777");
    EXPECT_EQ(Logged("CMasterConnectorAsioClient::HandleMasterResponse"), 0);
}

// Each failure of the envelope is one failure answer; a sealed request takes no plain answer.
TEST_F(MasterSessionRequests, FailuresGiveTheFailureCodeOnce)
{
    struct Case {
        const char* name;
        FakeMaster::Fault fault;
    };
    const Case cases[] = {
        {"link ends", FakeMaster::Fault::Close},
        {"plain answer to a sealed request", FakeMaster::Fault::PlainAnswer},
        {"bad signature", FakeMaster::Fault::BadSignature},
        {"no @", FakeMaster::Fault::NoAt},
    };
    world.master.SetRouter("127.0.0.1:40123");
    world.master.AddMachine(kPartnerID, 1);
    std::size_t link = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.master.SetFault(c.fault);
        rdtest::Answers<rdnetwork::RequestRouteResponse> route;
        rdtest::Answers<rdnetwork::RequestInstantSupportResponse> support;
        rdtest::Answers<rdnetwork::ConnectToMeetingResponse> meeting;
        NetworkConnector::RequestRoute(std::to_wstring(kPartnerID), L"", L"", 0, 0, {}, 0, route.Callback());
        NetworkConnector::RequestInstantSupport(rdhelper::SupportSessionIdentifier(7), 0, 0, 0, L"",
                                                    support.Callback());
        NetworkConnector::ConnectToMeeting(L"m1", 0, 0, 0, {}, {}, {}, 0, 0, meeting.Callback());
        ASSERT_TRUE(route.WaitForFirst());
        ASSERT_TRUE(support.WaitForFirst());
        ASSERT_TRUE(meeting.WaitForFirst());
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(world.LinkEnded(link++));
        EXPECT_EQ(route.First().code, 3);
        EXPECT_EQ(support.First().code, 3);
        EXPECT_EQ(meeting.First().code, 3);
        EXPECT_EQ(route.Count() + support.Count() + meeting.Count(), 3u);
    }

    world.master.SetFault(FakeMaster::Fault::Close);
    rdtest::Answers<rdnetwork::ServerUnavailableResponse> unavailable;
    rdtest::Answers<rdnetwork::GetPublicKeyResponse> publicKey;
    rdtest::Answers<rdnetwork::GetSignatureKeyResponse> signatureKey;
    NetworkConnector::ReportServerUnavailable(L"r:1", 0, 0, unavailable.Callback());
    NetworkConnector::RequestPublicKey(publicKey.Callback(), kPartnerID);
    NetworkConnector::RequestSignatureKey(signatureKey.Callback(), kPartnerID);
    NetworkConnector::PingClient(L"a:1", L"a:2");
    ASSERT_TRUE(unavailable.WaitForFirst());
    ASSERT_TRUE(publicKey.WaitForFirst());
    ASSERT_TRUE(signatureKey.WaitForFirst());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(world.LinkEnded(link++));
    EXPECT_EQ(unavailable.First().code, 2);
    EXPECT_EQ(publicKey.First().code, 3);
    EXPECT_EQ(signatureKey.First().code, 3);
    EXPECT_EQ(unavailable.Count() + publicKey.Count() + signatureKey.Count(), 3u);
    // The ping has no answer to wait for, and the master's end of its link may close before ours
    // has read the close: its failure shows in the log once ours has.
    const std::string pingFailed = "CMasterConnectorAsioClient::HandleMasterResponse: error 10 (response = )";
    EXPECT_TRUE(rdtest::Eventually([&] { return Logged(pingFailed) != 0; }));
    EXPECT_EQ(Logged(pingFailed), 1);
}

TEST_F(MasterSessionRequests, NoAnswerWithinFiveSecondsIsOneFailure)
{
    world.master.SetFault(FakeMaster::Fault::Silent);
    rdtest::Answers<rdnetwork::RequestRouteResponse> answers;
    NetworkConnector::RequestRoute(L"5", L"", L"", 0, 0, {}, 0, answers.Callback());
    ASSERT_TRUE(world.master.WaitForRequests(1));
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    world.Pass(5000);
    ASSERT_TRUE(answers.WaitForFirst());
    EXPECT_TRUE(world.LinkEnded());
    EXPECT_EQ(answers.First().code, 3);
    EXPECT_EQ(answers.Count(), 1u);
    EXPECT_EQ(Logged("HandleMasterResponseRequestRoute(): MasterConnect failed. ErrorCode=14"), 1);
}

} // namespace
