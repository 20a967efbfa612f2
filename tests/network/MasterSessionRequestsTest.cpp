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

// A record's fields in their order, each with what it reads as.
using FieldList = std::vector<std::pair<std::string, std::string>>;

std::string Text(const std::wstring& text) { return rdhelper::WStringToUtf8(text); }

std::string Render(const FieldList& fields)
{
    std::string text;
    for (const auto& [name, value] : fields)
        text += (text.empty() ? "" : " ") + name + "=" + value;
    return text;
}

// Result, router and no-route reason.
std::string Head(const rdnetwork::RoutingAnswer& answer)
{
    return std::to_string(answer.result) + " [" + Text(answer.routerAddress) + "] [" + Text(answer.noRouteReason) + "]";
}

void AddTerms(FieldList& fields, const rdnetwork::SessionTerms& t)
{
    fields.insert(fields.end(), {{"timeLimit", std::to_string(t.timeLimit)},
                                 {"packetRateLimit", std::to_string(t.packetRateLimit)},
                                 {"actionId", std::to_string(t.actionId)},
                                 {"termValueA", std::to_string(t.termValueA)},
                                 {"termValueB", std::to_string(t.termValueB)},
                                 {"byteA", std::to_string(t.byteA)},
                                 {"byteB", std::to_string(t.byteB)}});
}

FieldList HeadFields(const rdnetwork::RoutingAnswer& r)
{
    FieldList fields = {{"result", std::to_string(r.result)},
                        {"routerAddress", Text(r.routerAddress)},
                        {"noRouteReason", Text(r.noRouteReason)}};
    AddTerms(fields, r.terms);
    return fields;
}

FieldList Fields(const rdnetwork::RequestRouteResponse& r)
{
    FieldList fields = HeadFields(r);
    fields.insert(fields.end(), {{"streamSettings", Text(r.streamSettings)},
                                 {"statisticsWanted", std::to_string(r.statisticsWanted)},
                                 {"routeText", Text(r.routeText)},
                                 {"partnerId", std::to_string(r.partnerId)},
                                 {"forwardedValueC", std::to_string(r.forwardedValueC)},
                                 {"extraValue", std::to_string(r.extraValue)},
                                 {"routeDataLength", std::to_string(r.routeDataLength)},
                                 {"routeData", TupleText(r.routeData)}});
    return fields;
}

FieldList Fields(const rdnetwork::RequestInstantSupportResponse& r)
{
    FieldList fields = HeadFields(r);
    fields.insert(fields.end(), {{"streamSettings", Text(r.streamSettings)},
                                 {"statisticsWanted", std::to_string(r.statisticsWanted)},
                                 {"forwardedValueC", std::to_string(r.forwardedValueC)},
                                 {"extraValue", std::to_string(r.extraValue)},
                                 {"sessionData", std::to_string(r.sessionData.GetType()) + "/" +
                                                     std::to_string(r.sessionData.GetParamU32(7).value)}});
    return fields;
}

FieldList Fields(const rdnetwork::ConnectToMeetingResponse& r)
{
    FieldList fields = HeadFields(r);
    fields.insert(fields.end(), {{"meetingId", Text(r.meetingId.ToString())},
                                 {"connectSession", std::to_string(r.connectSession)},
                                 {"passwordSalt", std::to_string(r.passwordSalt)},
                                 {"forwardedValueC", std::to_string(r.forwardedValueC)},
                                 {"streamSettings", Text(r.streamSettings)},
                                 {"statisticsWanted", std::to_string(r.statisticsWanted)}});
    return fields;
}

std::string Fields(const rdnetwork::KeyResponse& r)
{
    return std::to_string(r.result) + " " + std::to_string(r.keyLength) + " " + TupleText(r.keyData);
}

// Which answer token fills a field, and what the field reads as when the answer has that token
// (token 0: the field does not depend on the tokens).
struct TokenField {
    const char* name;
    int token;
    const char* value;
};

// Reads the answer cut after each token in turn: every field of a token not in the answer is at
// its default, every other one as the whole answer gives it, and the fields the table does not
// name stay at their defaults throughout.
template <class Record, class Read>
void ExpectTokenTable(const std::vector<std::wstring>& tokens, const std::string& binary,
                      const std::vector<TokenField>& table, Read read)
{
    Record defaults;
    defaults.result = rdnetwork::RoutingAnswer::kConnect;
    const FieldList empty = Fields(defaults);
    for (std::size_t cut = 1; cut <= tokens.size(); ++cut) {
        std::wstring text = L"CONNECT@";
        for (std::size_t i = 0; i < cut; ++i)
            text += (i ? L"_" : L"") + tokens[i];
        SCOPED_TRACE(Text(text));
        FieldList expected = empty;
        for (auto& [name, value] : expected)
            for (const TokenField& field : table)
                if (name == field.name && std::size_t(field.token) <= cut)
                    value = field.value;
        EXPECT_EQ(Render(Fields(read(Answer(text, 0, binary)))), Render(expected));
    }
}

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

// The answer tokens: router, 2 to 14, with a "@-@" in 7 and a byte B of 120345 / 10000.
const std::vector<std::wstring> kRouteTokens = {L"r.example:5938", L"2", L"3", L"4", L"5", L"120345", L"a@-@b",
                                                L"1", L"300", L"10", L"11", L"x:1;y:2", L"13", L"14"};

TEST_F(MasterSessionRequests, RouteAnswerTokenTable)
{
    const std::vector<TokenField> table = {
        {"result", 0, "1"},            {"routerAddress", 1, "r.example:5938"}, {"timeLimit", 2, "2"},
        {"packetRateLimit", 3, "3"},   {"actionId", 4, "4"},                   {"partnerId", 5, "5"},
        {"routeDataLength", 5, "3"},   {"routeData", 5, "BIN"},                {"byteB", 6, "12"},
        {"routeText", 7, "a_b"},       {"statisticsWanted", 8, "1"},           {"byteA", 9, "44"},
        {"termValueA", 10, "10"},      {"termValueB", 11, "11"},               {"streamSettings", 12, "x:1;y:2"},
        {"forwardedValueC", 13, "13"}, {"extraValue", 14, "14"},
    };
    ExpectTokenTable<rdnetwork::RequestRouteResponse>(kRouteTokens, "BIN", table, [](const MasterResponse& answer) {
        return NetworkConnector::HandleMasterResponseRequestRoute(answer);
    });
}

TEST_F(MasterSessionRequests, InstantSupportAnswerTokenTables)
{
    rdhelper::BCommand inner(9);
    inner.SetParamU32(7, 70);
    const ByteArrayTuple serialized = inner.Serialize();
    const std::string binary(serialized.begin(), serialized.end());
    const std::vector<TokenField> always = {
        {"result", 0, "1"}, {"routerAddress", 1, "r.example:5938"}, {"sessionData", 0, "9/70"},
        {"actionId", 4, "4"}, {"statisticsWanted", 8, "1"},
    };
    std::vector<TokenField> extended = always;
    extended.insert(extended.end(), {{"timeLimit", 2, "2"},       {"packetRateLimit", 3, "3"},
                                     {"byteB", 6, "12"},         {"byteA", 9, "44"},
                                     {"termValueA", 10, "10"},    {"termValueB", 11, "11"},
                                     {"streamSettings", 12, "x:1;y:2"}, {"forwardedValueC", 13, "13"},
                                     {"extraValue", 14, "14"}});
    for (const bool bit0 : {true, false}) {
        SCOPED_TRACE(bit0 ? "flag bit 0" : "no flag bit 0");
        ExpectTokenTable<rdnetwork::RequestInstantSupportResponse>(
            kRouteTokens, binary, bit0 ? extended : always, [bit0](const MasterResponse& answer) {
                return NetworkConnector::HandleMasterResponseRequestInstantSupport(bit0, answer);
            });
    }
}

TEST_F(MasterSessionRequests, MeetingAnswerTokenTable)
{
    const std::vector<std::wstring> tokens = {L"r@-@1:5938", L"2", L"300", L"4", L"m12-345-678", L"6", L"7",
                                              L"8",         L"9", L"10",  L"t@-@11", L"12", L"1"};
    const std::vector<TokenField> table = {
        {"result", 0, "1"},          {"routerAddress", 1, "r_1:5938"}, {"timeLimit", 2, "2"},
        {"byteA", 3, "44"},          {"actionId", 4, "4"},              {"meetingId", 5, "m12-345-678"},
        {"connectSession", 6, "6"},  {"byteB", 7, "7"},                 {"termValueA", 8, "8"},
        {"termValueB", 9, "9"},      {"passwordSalt", 10, "10"},        {"streamSettings", 11, "t_11"},
        {"forwardedValueC", 12, "12"}, {"statisticsWanted", 13, "1"},
    };
    ExpectTokenTable<rdnetwork::ConnectToMeetingResponse>(tokens, "BIN", table, [](const MasterResponse& answer) {
        return NetworkConnector::HandleMasterResponseConnectToMeeting(answer);
    });
}

// Numbers that are no numbers read 0, negative ones keep their 32 bits, a flag is "1" only, and
// route data need a partner.
TEST_F(MasterSessionRequests, TokensThatAreNoNumbersAndRouteDataWithoutAPartner)
{
    const auto route = NetworkConnector::HandleMasterResponseRequestRoute(
        Answer(L"CONNECT@r:1_x_-3_4y_0_9999_t_true_-1", 0, "BIN"));
    EXPECT_EQ(Render(Fields(route)),
              "result=1 routerAddress=r:1 noRouteReason= timeLimit=0 packetRateLimit=4294967293 actionId=0 "
              "termValueA=0 termValueB=0 byteA=255 byteB=0 streamSettings= statisticsWanted=0 routeText=t partnerId=0 "
              "forwardedValueC=0 extraValue=0 routeDataLength=0 routeData=");
    const auto meeting =
        NetworkConnector::HandleMasterResponseConnectToMeeting(Answer(L"CONNECT@r:1_-1_x_4_nothing_6_7_8_9_-2"));
    EXPECT_EQ(meeting.terms.timeLimit, 4294967295u);
    EXPECT_EQ(meeting.passwordSalt, 4294967294u);
    EXPECT_EQ(meeting.terms.byteA, 0);
    EXPECT_EQ(Text(meeting.meetingId.ToString()), "m00-000-000");
    EXPECT_FALSE(meeting.meetingId.IsSpecial());
}

// An answer that is no connect answer fills only the result and the reason.
TEST_F(MasterSessionRequests, AnswersWithoutARouterKeepEveryOtherFieldAtItsDefault)
{
    struct Case {
        const wchar_t* text;
        int32_t envelope;
        uint32_t route;   // also the instant-support result
        uint32_t meeting;
        const char* reason;
        const char* meetingReason;
    };
    const Case cases[] = {
        {L"NOROUTE_IdNotFound", 0, 2, 2, "IdNotFound", "IdNotFound"},
        {L"NOROUTE_", 0, 2, 2, "", ""},
        {L"OK_2_3_4_5", 0, 3, 0, "", "OK_2_3_4_5"},
        {L"CONNECT@r:1_2_3", 14, 3, 3, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.text));
        const MasterResponse answer = Answer(c.text, c.envelope, "BIN");
        const auto expect = [](auto record, uint32_t result, const char* reason, const auto& actual) {
            record.result = result;
            record.noRouteReason = rdhelper::Utf8ToWString(reason);
            EXPECT_EQ(Render(Fields(actual)), Render(Fields(record)));
        };
        expect(rdnetwork::RequestRouteResponse(), c.route, c.reason,
               NetworkConnector::HandleMasterResponseRequestRoute(answer));
        expect(rdnetwork::RequestInstantSupportResponse(), c.route, c.reason,
               NetworkConnector::HandleMasterResponseRequestInstantSupport(true, answer));
        expect(rdnetwork::ConnectToMeetingResponse(), c.meeting, c.meetingReason,
               NetworkConnector::HandleMasterResponseConnectToMeeting(answer));
    }
    EXPECT_EQ(Logged("!! CMasterConnectorAsio::HandleMasterResponseRequestRoute(): unexpected response: OK_2_3_4_5"), 2);
    EXPECT_EQ(Logged("!! CMasterConnectorAsio::HandleMasterResponseRequestRoute(): MasterConnect failed. ErrorCode=14"),
              1);
    EXPECT_EQ(Logged("!! CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(): MasterConnect failed. "
                     "ErrorCode=14"),
              1);
    EXPECT_EQ(Logged("!! CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(): MasterConnect failed. "
                     "ErrorCode: 14"),
              1);
    // Bytes that are no command leave the instant-support command empty.
    EXPECT_EQ(NetworkConnector::HandleMasterResponseRequestInstantSupport(true, Answer(L"CONNECT@r:1", 0, "\xff\xff\xff"))
                  .sessionData.GetSerializedSize(),
              rdhelper::BCommand().GetSerializedSize());
}

TEST_F(MasterSessionRequests, ServerUnavailableKeyAndPingAnswers)
{
    const auto unavailable = [](const MasterResponse& response) {
        return NetworkConnector::HandleMasterResponseServerUnavailable(response).result;
    };
    EXPECT_EQ(unavailable(Answer(L"OK")), 1u);
    EXPECT_EQ(unavailable(Answer(L"NO")), 0u);
    EXPECT_EQ(unavailable(Answer(L"OK", 14)), 2u);
    EXPECT_EQ(Logged("!! CmasterConnectorAsio::HandleMasterResponseServerUnavailable(): MasterConnect failed. "
                     "ErrorCode=14"),
              1);

    for (const bool signature : {false, true}) {
        SCOPED_TRACE(signature);
        const auto key = [signature](const MasterResponse& response) {
            return signature ? Fields(NetworkConnector::HandleMasterResponseGetSignatureKey(response))
                             : Fields(NetworkConnector::HandleMasterResponseGetPublicKey(response));
        };
        EXPECT_EQ(key(Answer(L"OK", 0, "KEY")), "1 3 KEY");
        EXPECT_EQ(key(Answer(L"UNKNOWN", 0, "KEY")), "2 0 ");
        EXPECT_EQ(key(Answer(L"OK", 100, "KEY")), "3 0 ");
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
    rdnetwork::RequestRouteResponse expected;
    expected.result = rdnetwork::RoutingAnswer::kConnect;
    expected.routerAddress = L"127.0.0.1:40123";
    expected.terms.actionId = FakeMaster::kFirstActionID;
    expected.partnerId = kPartnerID;
    EXPECT_EQ(Render(Fields(answers.First())), Render(Fields(expected)));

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

    rdnetwork::RequestInstantSupportResponse expectedSupport;
    expectedSupport.result = rdnetwork::RoutingAnswer::kConnect;
    expectedSupport.routerAddress = L"127.0.0.1:40123";
    EXPECT_EQ(Render(Fields(support.First())), Render(Fields(expectedSupport)));
    rdnetwork::ConnectToMeetingResponse expectedMeeting;
    expectedMeeting.result = rdnetwork::RoutingAnswer::kConnect;
    expectedMeeting.routerAddress = L"127.0.0.1:40123";
    expectedMeeting.meetingId = rdhelper::MeetingIdentifier(L"m12-345-678");
    EXPECT_EQ(Render(Fields(meeting.First())), Render(Fields(expectedMeeting)));
    EXPECT_EQ(unavailable.First().result, 1u);
    EXPECT_EQ(Fields(publicKey.First()), "1 6 PUBLIC");
    EXPECT_EQ(Fields(signatureKey.First()), "2 0 ");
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
        EXPECT_EQ(route.First().result, 3u);
        EXPECT_EQ(support.First().result, 3u);
        EXPECT_EQ(meeting.First().result, 3u);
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
    EXPECT_EQ(unavailable.First().result, 2u);
    EXPECT_EQ(publicKey.First().result, 3u);
    EXPECT_EQ(signatureKey.First().result, 3u);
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
    EXPECT_EQ(answers.First().result, 3u);
    EXPECT_EQ(answers.Count(), 1u);
    EXPECT_EQ(Logged("HandleMasterResponseRequestRoute(): MasterConnect failed. ErrorCode=14"), 1);
}

} // namespace
