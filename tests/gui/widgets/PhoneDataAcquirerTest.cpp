/*
 * Drives the acquirers of the session number and the telephone table against a link that records
 * what is sent. On side 1, Acquire sends a request to the master, and the test usually plays the
 * master by calling the recorded callback; on side 2 it asks the partner, session 7. Results are
 * collected in numbers and tables, while sessions 41 and 42 get the value or a failure notice.
 * Time-outs follow a manual clock, which must exist before Acquire is called. The link and the
 * manager are shared by the whole process, so the fixture installs them and takes them down again.
 */
#include "gui/widgets/PhoneDataAcquirer.h"

#include "ConferenceFixture.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/widgets/ConferenceCommands.h"
#include "platform/MonotonicClock.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "RecordingLink.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace {

using conferencetest::CConnectParam;
using rdgui::SessionNumberAcquirer;
using rdgui::TelephoneTableAcquirer;
using rdhelper::BCommand;
using rdhelper::CountryPhoneData;
namespace conf = rdgui::conference;

// Holds the arguments of one result callback. The flag is the one that was given to Acquire,
// handed back unchanged, and value stays empty when failed is set.
template <class Value>
struct Result {
    bool failed = false;
    bool flag = false;
    Value value{};
};

class AcquirerTest : public testing::Test {
protected:
    AcquirerTest()
    {
        // The recording link is installed before the manager is fetched and the sessions are made,
        // so that whatever they send ends up in it.
        rdshared::InterProcessSharedInstance.Set(link);
        manager = rdgui::SessionManagerServer::getInstance();
        // Two incoming sessions, so that a test can tell a message sent to each of them from one
        // sent to the first alone.
        for (const uint32_t id : {41u, 42u}) {
            auto params = std::make_shared<CConnectParam>();
            params->SessionID = id;
            params->SetConnectionMode(CConnectParam::ModeRemoteControl);
            incoming.push_back(rdgui::CServerThreadInfo::CreateForSocketNumber(params, id));
            manager->AddSession(id, incoming.back());
        }
    }
    ~AcquirerTest() override
    {
        manager->Release();
        // Sockets are found by number, so one left open could be found by the next test. Number 7
        // exists only if MakeSession ran, hence the null check.
        for (const uint32_t id : {41u, 42u, 7u})
            if (const auto socket = rdshared::CPseudoSocket::Find(id))
                socket->Close(false);
        rdshared::InterProcessSharedInstance.Reset();
    }

    std::shared_ptr<conferencetest::Session> MakeSession(int side, uint32_t mode = CConnectParam::ModeRemoteControl)
    {
        auto session = env.MakeSession(side, mode);
        auto socket = rdshared::CPseudoSocket::Create();
        // The same number as the default session id of env.MakeSession, which is why requests to
        // the partner appear under link->ToSession(7).
        socket->Register(7);
        session->SetSocket(socket);
        return session;
    }
    std::shared_ptr<SessionNumberAcquirer> NumberAcquirer()
    {
        return SessionNumberAcquirer::Create([this](bool failed, bool flag, const std::wstring& number) {
            // The result of a time-out may arrive on another thread while the test polls the
            // count, so both sides take this lock.
            std::lock_guard lock(resultLock);
            numbers.push_back({failed, flag, number});
        });
    }
    std::shared_ptr<TelephoneTableAcquirer> TableAcquirer()
    {
        return TelephoneTableAcquirer::Create(
            [this](bool failed, bool flag, const std::vector<CountryPhoneData>& records) {
                std::lock_guard lock(resultLock);
                tables.push_back({failed, flag, records});
            });
    }
    // Both incoming sessions got the failure notice.
    void ExpectNotice(uint32_t code)
    {
        // Expects exactly one command per session since the record was last cleared. A test that
        // checks more than once has to empty link->sent in between.
        for (const uint32_t id : {41u, 42u}) {
            const auto sent = link->ToSession(id);
            ASSERT_EQ(sent.size(), 1u) << id;
            EXPECT_EQ(sent[0].GetParamU32(conf::kParamFailure).value, code) << id;
            EXPECT_EQ(sent[0].GetParamU32(conf::kParamMarker).value, 2u);
        }
    }
    // Meant for polling. The tests read the entries themselves without the lock, once the count
    // shows that the result has arrived.
    size_t NumberCount()
    {
        std::lock_guard lock(resultLock);
        return numbers.size();
    }
    size_t TableCount()
    {
        std::lock_guard lock(resultLock);
        return tables.size();
    }

    conferencetest::ConferenceEnvironment env;
    std::shared_ptr<conferencetest::RecordingLink> link = std::make_shared<conferencetest::RecordingLink>();
    std::shared_ptr<rdgui::SessionManagerServer> manager;
    std::vector<std::shared_ptr<rdgui::CServerThreadInfo>> incoming;
    std::mutex resultLock;
    std::vector<Result<std::wstring>> numbers;
    std::vector<Result<std::vector<CountryPhoneData>>> tables;
};

// The third text may hold several numbers in one string, as the table with 17 comma-separated
// numbers further down does.
CountryPhoneData Country(int32_t code, const std::wstring& numbers)
{
    CountryPhoneData record;
    record.firstNumber = code;
    record.texts = {L"Country", std::to_wstring(code), numbers, L"0.05"};
    return record;
}

TEST_F(AcquirerTest, TheIncomingSideAsksTheMasterOnceAndPassesTheNumberOn)
{
    const auto acquirer = NumberAcquirer();
    const auto session = MakeSession(1);
    acquirer->Acquire(session, true);
    // The first request has not been answered, so this call must not send another one.
    acquirer->Acquire(session, true);
    const auto requests = link->Of(conf::kTypeMasterRequest);
    ASSERT_EQ(requests.size(), 1u) << "one request in flight";
    EXPECT_EQ(requests[0].command.GetParamU8(BCommand::ParamCommandClass).value, conf::kClassMasterRequest);
    EXPECT_EQ(requests[0].command.GetParamU32(conf::kParamMasterWhat).value, conf::kMasterWhatSessionNumber);
    EXPECT_EQ(requests[0].mask, 1u);
    // The link takes seconds and the manual clock milliseconds: 10 here matches the 9000 plus 1000
    // of the time-out test.
    EXPECT_EQ(requests[0].timeout, 10u);
    EXPECT_TRUE(acquirer->IsBusy());

    BCommand answer(conf::kTypeMasterRequest);
    answer.SetParamString(conf::kParamMasterSessionNumber, L"987 654");
    // The callback runs on the test thread, so the busy state and the result can be checked right
    // after it without waiting.
    requests[0].callback(std::make_shared<BCommand>(answer), 0);
    EXPECT_FALSE(acquirer->IsBusy());
    ASSERT_EQ(NumberCount(), 1u);
    EXPECT_FALSE(numbers[0].failed);
    EXPECT_TRUE(numbers[0].flag);
    EXPECT_EQ(numbers[0].value, L"987 654");
    for (const uint32_t id : {41u, 42u}) {
        const auto sent = link->ToSession(id);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].GetParamString(conf::kParamSessionNumber).value, L"987 654");
    }
}

TEST_F(AcquirerTest, AMasterAnswerWithoutTheNumberFailsWithNoticeFour)
{
    rdtest::LogCapture log{0};
    const auto acquirer = NumberAcquirer();
    acquirer->Acquire(MakeSession(1), false);
    // The answer has the right type and status 0 but lacks the number parameter, so the missing
    // number alone causes the failure.
    link->Of(conf::kTypeMasterRequest).at(0).callback(std::make_shared<BCommand>(conf::kTypeMasterRequest), 0);
    ASSERT_EQ(NumberCount(), 1u);
    EXPECT_TRUE(numbers[0].failed);
    EXPECT_TRUE(numbers[0].value.empty());
    ExpectNotice(conf::kFailureSessionNumber);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "No data for session number received from master server."), 1);
}

TEST_F(AcquirerTest, TheMasterRequestTimesOutAfterTenSecondsOfTheTestClock)
{
    rdplatform::ScopedManualClock clock;
    // Only this test sets this. No callback is called by hand here, so the result has to come from
    // the time-out.
    link->useRegistry = true;
    const auto acquirer = TableAcquirer();
    acquirer->Acquire(MakeSession(1), true);
    ASSERT_EQ(link->Of(conf::kTypeMasterRequest).size(), 1u);
    EXPECT_EQ(link->Of(conf::kTypeMasterRequest)[0].command.GetParamU32(conf::kParamMasterWhat).value,
              conf::kMasterWhatCountryTable);

    clock.Advance(9000);
    // A refused call must not start the wait anew. If it did, the request would end at 19 seconds,
    // and the result expected at 10 seconds would not come.
    acquirer->Acquire(MakeSession(1), true);
    EXPECT_EQ(link->Of(conf::kTypeMasterRequest).size(), 1u) << "still waiting";
    clock.Advance(1000);
    ASSERT_TRUE(rdtest::Eventually([&] { return TableCount() == 1; }));
    EXPECT_TRUE(tables[0].failed);
    EXPECT_TRUE(tables[0].flag);
    EXPECT_FALSE(acquirer->IsBusy());
    // The result may be reported before the notices have gone out, and ExpectNotice does not wait,
    // so the test waits for the second session first.
    ASSERT_TRUE(rdtest::Eventually([&] { return link->ToSession(42).size() == 1; }));
    ExpectNotice(conf::kFailureCountryTable);

    acquirer->Acquire(MakeSession(1), true);
    EXPECT_EQ(link->Of(conf::kTypeMasterRequest).size(), 2u) << "free again after the time-out";
}

TEST_F(AcquirerTest, MasterTablesThatDoNotReadOrAreTooLargeAreRefusedWhole)
{
    struct Case {
        const char* what;
        std::function<void(BCommand&)> fill;
        const char* line;
    };
    // One record above the limit of 300, just as the string below holds one number above the limit
    // of 16.
    const std::vector<CountryPhoneData> tooMany(301, Country(49, L"+49 30 1"));
    std::wstring seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += L"+1 555 " + std::to_wstring(i) + L",";
    const uint8_t cut[] = {20, 0, 0, 0, 1, 2, 3};
    // Each case ends in the same failed result and the same notice, so the log line is what tells
    // the reasons apart.
    const Case cases[] = {
        {"absent", [](BCommand&) {}, "Cannot display country names, no list receieved!"},
        {"a prefix past the end", [&](BCommand& c) { c.SetParam(conf::kParamMasterCountryTable, cut, sizeof cut); },
         "Caught exception while retrieving CountryPhoneData: "},
        {"301 countries", [&](BCommand& c) { conf::WriteCountryTable(c, conf::kParamMasterCountryTable, tooMany); },
         "more than 300 countries"},
        {"17 numbers", [&](BCommand& c) {
             conf::WriteCountryTable(c, conf::kParamMasterCountryTable, {Country(1, seventeen)});
         },
         "more than 16 numbers"},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log{0};
        // The index 0 below and the counts in ExpectNotice assume empty records, so the leavings
        // of the previous case go first.
        link->sent.clear();
        tables.clear();
        const auto acquirer = TableAcquirer();
        acquirer->Acquire(MakeSession(1), true);
        BCommand answer(conf::kTypeMasterRequest);
        c.fill(answer);
        link->Of(conf::kTypeMasterRequest).at(0).callback(std::make_shared<BCommand>(answer), 0);
        ASSERT_EQ(tables.size(), 1u) << c.what;
        EXPECT_TRUE(tables[0].failed) << c.what;
        // Nothing is kept of a refused table: 301 countries are not cut down to the first 300.
        EXPECT_TRUE(tables[0].value.empty()) << c.what;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1) << c.what;
        ExpectNotice(conf::kFailureCountryTable);
    }

    // The largest table taken: 300 countries of 16 numbers each, forwarded to the incoming sessions.
    std::wstring sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen += L"+1 555 " + std::to_wstring(i) + L"; ";
    // Exactly at both limits, 300 records of 16 numbers or 4800 numbers in all, so a check that is
    // off by one would refuse it.
    const std::vector<CountryPhoneData> largest(300, Country(1, sixteen));
    link->sent.clear();
    tables.clear();
    const auto acquirer = TableAcquirer();
    acquirer->Acquire(MakeSession(1), false);
    BCommand answer(conf::kTypeMasterRequest);
    conf::WriteCountryTable(answer, conf::kParamMasterCountryTable, largest);
    link->Of(conf::kTypeMasterRequest).at(0).callback(std::make_shared<BCommand>(answer), 0);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_FALSE(tables[0].failed);
    EXPECT_EQ(tables[0].value, largest);
    const auto forwarded = link->ToSession(41);
    ASSERT_EQ(forwarded.size(), 1u);
    // The table goes on under a different parameter from the one the master used, and must read
    // back record for record.
    EXPECT_EQ(conf::ReadCountryTable(forwarded[0], conf::kParamCountryTable).records, largest);
}

TEST_F(AcquirerTest, TheControllingSideAsksItsPartnerAndAnUnansweredRequestEndsAfterTenSeconds)
{
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{0};
    const auto acquirer = NumberAcquirer();
    const auto session = MakeSession(2);
    acquirer->Acquire(session, true);
    acquirer->Acquire(session, true);
    EXPECT_TRUE(link->Of(conf::kTypeMasterRequest).empty()) << "a controlling side never asks the master";
    const auto asked = link->ToSession(7);
    // The two calls lead to one request, as on the incoming side.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].GetParamU8(conf::kParamAskSessionNumber).value, 1);
    // Logged once for the two calls, and the request to the partner was sent all the same.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Client window not available."), 1);

    // Calling the master function directly on a controlling side is answered with a log line.
    acquirer->RequestFromMaster(session, true);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Client phone widget may not call master functions."), 1);

    // The request from the first Acquire is still pending after the refused master call, and ends
    // when its own ten seconds are over.
    clock.Advance(10000);
    ASSERT_TRUE(rdtest::Eventually([&] { return NumberCount() == 1; }));
    EXPECT_TRUE(numbers[0].failed);
    EXPECT_FALSE(acquirer->IsBusy());

    // An answered request (the widget clears the flag) is not ended again by its time-out.
    const auto tables = TableAcquirer();
    // This local variable hides the fixture's vector of the same name, so the results are checked
    // through TableCount.
    tables->Acquire(session, false);
    EXPECT_EQ(link->ToSession(7).back().GetParamU8(conf::kParamAskCountryTable).value, 1);
    tables->ClearBusy();
    // Goes well past the deadline of the first request, which was already cleared. The next
    // Acquire starts a new request with its full ten seconds left. The old time-out must neither
    // free it nor report a failure, so it stays busy and the count stays 0.
    clock.Advance(20000);
    tables->Acquire(session, false);
    EXPECT_TRUE(tables->IsBusy());
    EXPECT_EQ(TableCount(), 0u);
}

TEST_F(AcquirerTest, StoredNumbersAnswerAtOnceAndMeetingsRequestNothing)
{
    const auto acquirer = NumberAcquirer();
    const auto stored = MakeSession(1);
    // A number already held in the connection parameters is reported at once, as a success, and no
    // request is sent.
    stored->GetConnectParam()->ConferenceText1 = L"111";
    acquirer->Acquire(stored, true);
    ASSERT_EQ(NumberCount(), 1u);
    EXPECT_FALSE(numbers[0].failed);
    EXPECT_EQ(numbers[0].value, L"111");

    const auto tables = TableAcquirer();
    // In meeting mode neither side asks anyone: no request to the master, none to the partner and
    // no result callback.
    for (const int side : {1, 2}) {
        acquirer->Acquire(MakeSession(side, CConnectParam::ModeMeeting), true);
        tables->Acquire(MakeSession(side, CConnectParam::ModeMeeting), true);
    }
    acquirer->Acquire(nullptr, true);
    EXPECT_TRUE(link->Of(conf::kTypeMasterRequest).empty());
    EXPECT_TRUE(link->Of(conf::kTypeTelephoneConference).empty());
    // Still the one result from the stored number; the meetings and the null session added none.
    EXPECT_EQ(NumberCount(), 1u);
    EXPECT_EQ(TableCount(), 0u);
}

TEST_F(AcquirerTest, AReplyForAnAcquirerThatWentDoesNothing)
{
    auto acquirer = NumberAcquirer();
    acquirer->Acquire(MakeSession(1), true);
    // A copy of the callback, so that it can still be called once the acquirer has gone.
    const auto callback = link->Of(conf::kTypeMasterRequest).at(0).callback;
    acquirer.reset();
    // With a living acquirer, an answer without a number brings a failed result and a notice. Here
    // neither may appear, so the callback must not keep the acquirer alive or use it after its
    // end.
    callback(std::make_shared<BCommand>(conf::kTypeMasterRequest), 1);
    EXPECT_EQ(NumberCount(), 0u);
    EXPECT_TRUE(link->ToSession(41).empty());
}

} // namespace
