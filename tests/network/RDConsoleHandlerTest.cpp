// The console handler: what a logging request of the interface sends the router (type 10), what
// the end of a logged session sends the master (type 91), the router's answer, and the router
// time's fallback to the local clock.
#include "network/RDConsoleHandler.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/TextConversion.h"
#include "network/IPCHandler.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace rdconsolehandlertest {
namespace {

using rdhelper::BCommand;
namespace pt = boost::posix_time;

constexpr uint32_t kMachineId = 444555666;

// The handler with a router clock of the test's and the two commands kept.
class RecordingConsoleHandler : public rdnetwork::RDConsoleHandler {
public:
    using RDConsoleHandler::RDConsoleHandler;

    pt::ptime time = pt::time_from_string("2026-11-04 09:05:07");
    std::vector<BCommand> toRouter;
    std::vector<std::pair<BCommand, uint32_t>> toMaster;

protected:
    pt::ptime RouterTime() const override { return time; }
    void SendToRouter(BCommand& command) override { toRouter.push_back(command); }
    void SendToMaster(BCommand& command, uint32_t clientId) override { toMaster.emplace_back(command, clientId); }
};

std::string Bytes(const BCommand& command, uint8_t id)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(id);
    return bytes.data ? std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.length) : std::string();
}

struct Request {
    Request(uint32_t account = 0, uint32_t company = 0, uint32_t type = 0, std::wstring user = {}, uint32_t buddy = 0,
            std::wstring buddyName = {}, uint32_t partnerAccount = 0, uint32_t group = 0)
        : account(account), company(company), type(type), user(std::move(user)), buddy(buddy),
          buddyName(std::move(buddyName)), partnerAccount(partnerAccount), group(group)
    {
    }
    uint32_t account;
    uint32_t company;
    uint32_t type;
    std::wstring user;
    uint32_t buddy;
    std::wstring buddyName;
    uint32_t partnerAccount;
    uint32_t group;
};

BCommand LoggingRequest(const Request& r)
{
    BCommand command(rdnetwork::RDConsoleHandler::kTypeLoggingRequest, BCommand::ClassSessionControl);
    command.SetParamU32(1, r.account);
    command.SetParamU32(2, r.company);
    command.SetParamU32(3, r.type);
    command.SetParamString(4, L"{client-guid}");
    command.SetParamString(5, r.user);
    if (r.buddy)
        command.SetParamU32(6, r.buddy);
    if (!r.buddyName.empty())
        command.SetParamString(7, r.buddyName);
    if (r.partnerAccount)
        command.SetParamU32(8, r.partnerAccount);
    if (r.group)
        command.SetParamU32(9, r.group);
    return command;
}

class RDConsoleHandlerTest : public ::testing::Test {
protected:
    RDConsoleHandlerTest()
    {
        settings->SetProperty(rdhelper::Settings::kClientID, int32_t(kMachineId), true, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
    }
    ~RDConsoleHandlerTest() override { rdnetwork::MachineSettingsInstance.Reset(); }

    // A fresh record whose console handler records; the request reaches it through the IPC handler.
    RecordingConsoleHandler& Handler()
    {
        record = registry.CreateSession(0);
        record->RemoteSessionID = 77;
        record->TargetID = 1234;
        record->DialledPartnerID = 5678;
        record->SessionMode.ActionID = 4711;
        auto made = std::make_unique<RecordingConsoleHandler>(*record);
        RecordingConsoleHandler& handler = *made;
        record->ConsoleHandlerMember = std::move(made);
        return handler;
    }
    void Receive(const Request& r)
    {
        BCommand request = LoggingRequest(r);
        record->IPCHandlerMember->HandleSessionControlCommand(request);
    }

    rdtest::LogCapture log;
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> record;
};

TEST_F(RDConsoleHandlerTest, TheRouterGetsTheRequestWithItsClientDataByType)
{
    struct Case {
        Case(const char* name, Request request, uint32_t supportAccount = 0, uint32_t supportCompany = 0,
             std::optional<std::string> data = {}, uint32_t account = 0, uint32_t company = 0)
            : name(name), request(std::move(request)), supportAccount(supportAccount), supportCompany(supportCompany),
              data(std::move(data)), account(account), company(company)
        {
        }
        const char* name;
        Request request;
        uint32_t supportAccount, supportCompany;
        // Nothing sent when empty.
        std::optional<std::string> data;
        uint32_t account, company;
    };
    const Case cases[] = {
        {"type 1, a quotation mark in the user", {3, 4, 1, L"a\"b"}, 0, 0, R"({"LocalSystemUser":"a\"b"})", 3, 4},
        {"type 2, every partner member; the IDs signed, the name in UTF-8",
         {3, 4, 2, L"u", 3000000000u, L"N\u00e4\t/", 7, 8}, 0, 0,
         "{\"LocalSystemUser\":\"u\",\"PartnerBuddyID\":-1294967296,\"PartnerBuddyName\":\"N\xc3\xa4\\t\\/\","
         "\"PartnerAccountID\":7,\"ParentGroupID\":8}",
         3, 4},
        {"type 12, a control character escaped", {3, 4, 12, std::wstring(L"x\x01y")}, 0, 0,
         R"({"LocalSystemUser":"x\u0001y"})", 3, 4},
        {"type 3", {3, 4, 3, L"u"}},
        {"type 11 without a company", {3, 0, 11, L"u"}},
        {"type 11, the case's company and account", {0, 0, 11, L"u"}, 5, 7,
         R"({"LocalSystemUser":"u","InstantSupportID":0,"CreatedAt":""})", 5, 7},
        {"type 11, the case's account for the same company", {0, 7, 11, L"u", 9}, 5, 7,
         R"({"LocalSystemUser":"u","InstantSupportID":0,"CreatedAt":"","PartnerBuddyID":9})", 5, 7},
    };
    for (const Case& c : cases) {
        RecordingConsoleHandler& handler = Handler();
        record->SupportBlock.SupportAccountID = c.supportAccount;
        record->SupportBlock.SupportCompanyID = c.supportCompany;
        Receive(c.request);
        if (!c.data) {
            EXPECT_TRUE(handler.toRouter.empty()) << c.name;
            EXPECT_FALSE(handler.IsLogSessionInConsole()) << c.name;
            EXPECT_EQ(handler.GetClientGUID(), L"") << c.name;
            continue;
        }
        ASSERT_EQ(handler.toRouter.size(), 1u) << c.name;
        const BCommand& sent = handler.toRouter[0];
        EXPECT_EQ(sent.GetType(), 10) << c.name;
        EXPECT_EQ(sent.GetParamU8(BCommand::ParamCommandClass).value, 8) << c.name;
        EXPECT_EQ(sent.GetParamU32(100).value, c.account) << c.name;
        EXPECT_EQ(sent.GetParamU32(101).value, c.company) << c.name;
        EXPECT_EQ(sent.GetParamU32(102).value, c.request.type) << c.name;
        EXPECT_EQ(Bytes(sent, 103), "{client-guid}") << c.name;
        EXPECT_EQ(Bytes(sent, 104), *c.data) << c.name;
        EXPECT_TRUE(handler.IsLogSessionInConsole()) << c.name;
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDConsoleHandler[77]::Received_Session_RDConsole(): RDSession "
                                                   "4711 should be logged in RDConsole. AccountID: 3 CompanyID: 4 Type: 1 "
                                                   "AdditionalClientData: {\"LocalSystemUser\":\"a\\\"b\"}"),
              1);
}

TEST_F(RDConsoleHandlerTest, ALoggedSessionSendsTheMasterItsRecordAtTheEnd)
{
    RecordingConsoleHandler& handler = Handler();
    handler.Shutdown();
    EXPECT_TRUE(handler.toMaster.empty()) << "not logged";

    // A flag set by the classic session creation; a later request of another type keeps it and
    // overwrites the values, its client data empty.
    handler.SetLogSessionInConsole(true);
    Receive({3, 4, 5, L"u"});
    ASSERT_EQ(handler.toRouter.size(), 1u);
    EXPECT_EQ(Bytes(handler.toRouter[0], 104), "");

    BCommand answer(11);
    answer.SetParamByteString(rdnetwork::RDConsoleHandler::kParamSessionGuid, "{session-guid}");
    handler.Received_RDConsoleLogSessionResponse(answer);
    EXPECT_EQ(handler.GetSessionGUID(), L"{session-guid}");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDConsoleHandler[77]::Received_RDConsoleLogSessionResponse(): "
                                                   "SessionGUID {session-guid} ClientGUID {client-guid}"),
              1);

    handler.time += pt::microseconds(250);
    handler.Shutdown();
    ASSERT_EQ(handler.toMaster.size(), 1u);
    const auto& [record, clientId] = handler.toMaster[0];
    EXPECT_EQ(clientId, kMachineId);
    EXPECT_EQ(record.GetType(), 91);
    EXPECT_EQ(record.GetParamU8(BCommand::ParamCommandClass).value, 3);
    EXPECT_EQ(Bytes(record, 1), "{client-guid}");
    EXPECT_EQ(record.GetParamU32(2).value, 3u);
    EXPECT_EQ(record.GetParamU32(3).value, 4u);
    EXPECT_EQ(record.GetParamU32(4).value, 1234u);
    EXPECT_EQ(record.GetParamU32(5).value, 5678u);
    EXPECT_EQ(record.GetParamU32(6).value, 5u);
    EXPECT_EQ(Bytes(record, 7), "2026-11-04T09:05:07");
    EXPECT_EQ(Bytes(record, 8), "2026-11-04T09:05:07.000250");
    EXPECT_TRUE(record.HasParam(9));
    EXPECT_EQ(Bytes(record, 9), "");
}

TEST_F(RDConsoleHandlerTest, WithoutARouterClockTheLocalUtcTimeIsUsedAndTheReasonLogged)
{
    ASSERT_FALSE(rdnetwork::KeepAliveClientInstance.Get());
    const pt::ptime before = pt::second_clock::universal_time();
    const pt::ptime time = rdnetwork::RDConsoleHandler::GetCurrentRouterTime();
    EXPECT_GE(time, before);
    EXPECT_LE(time, pt::second_clock::universal_time());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDConsoleHandler::GetCurrentRouterTime(): Could not get time from "
                                                   "router clock, error KA invalid."),
              1);
    EXPECT_EQ(rdnetwork::RDConsoleHandler::TimeText(pt::ptime()), "not-a-date-time");
}

// Any process of the session's OS session can send logging requests, as many and as long as its
// IPC frames allow: the log gets a few lines of bounded length, not one of any length per request.
TEST_F(RDConsoleHandlerTest, AFloodOfHugeLoggingRequestsLogsAFewShortLines)
{
    RecordingConsoleHandler& handler = Handler();
    const std::wstring huge(1 << 16, L'u');
    for (int i = 0; i < 50; ++i)
        Receive(Request(3, 4, 1, huge));
    EXPECT_EQ(handler.toRouter.size(), 50u);
    std::size_t lines = 0;
    for (const std::string& line : log.Lines())
        if (line.find("should be logged in RDConsole") != std::string::npos) {
            ++lines;
            EXPECT_LT(line.size(), 4096u);
        }
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 5u);
}

// The router's answer carries text of its choosing and may come without end on any routed
// session: it is taken only after this session asked for it, and its text adds no lines or
// control characters of its own to the log, through the session's few lines.
TEST_F(RDConsoleHandlerTest, TheRoutersAnswerIsTakenOnlyWhenAskedAndAddsNoLinesOfItsOwn)
{
    RecordingConsoleHandler& handler = Handler();
    const std::string guid = "{session-guid}\r\n2026-12-28 10:00:00 !!! forged line\x1b[2J\x7f\xc2\x85" "end";
    BCommand answer(11);
    answer.SetParamByteString(rdnetwork::RDConsoleHandler::kParamSessionGuid, guid);

    handler.Received_RDConsoleLogSessionResponse(answer);
    EXPECT_EQ(handler.GetSessionGUID(), L"") << "nothing was asked";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "no console log request was sent, answer dropped"), 1);

    Receive({3, 4, 1, L"u"});
    ASSERT_EQ(handler.toRouter.size(), 1u);
    for (int i = 0; i < 500; ++i)
        handler.Received_RDConsoleLogSessionResponse(answer);
    EXPECT_EQ(handler.GetSessionGUID(), rdhelper::Utf8ToWString(guid));

    const std::vector<std::string> lines = log.Lines();
    const int answers = rdtest::CountContaining(lines, "Received_RDConsoleLogSessionResponse(): SessionGUID");
    EXPECT_GE(answers, 1);
    EXPECT_LE(answers, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    // The router's text stays inside the line it belongs to.
    EXPECT_EQ(rdtest::CountContaining(lines, "forged line"), answers);
    const std::string text = log.Text();
    for (const char control : {'\r', '\x1b', '\x7f'})
        EXPECT_EQ(text.find(control), std::string::npos) << int(control);
    EXPECT_EQ(text.find("\xc2\x85"), std::string::npos);
}

} // namespace

} // namespace rdconsolehandlertest
