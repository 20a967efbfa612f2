// The telephone dial-in data: the two master requests and their one-in-flight rule, the day-long
// caches on a manual clock, the entry chosen for the user, the text built once both parts are in,
// and answers that fail, lack their parameter or do not decode, after which the next answers bring
// the text back.
#include "gui/meeting/ConfCallDataHelper.h"

#include "core/BCommand.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/ConferenceCommands.h"
#include "session/CTimedCallback.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <algorithm>

namespace confcalldatahelpertest {
namespace {

using rdgui::ConfCallDataHelper;
using rdhelper::BCommand;
using Entry = rdhelper::CountryPhoneData;
namespace conf = rdgui::conference;

constexpr uint32_t kAnswered = rdclientbase::CallbackAnswered;
constexpr uint32_t kTimedOut = rdclientbase::CallbackTimedOut;

class ConfCallDataHelperTest : public ::testing::Test {
protected:
    struct Request {
        uint32_t what;
        ConfCallDataHelper::Reply reply;
    };

    std::shared_ptr<ConfCallDataHelper> Make()
    {
        ConfCallDataHelper::Links links;
        links.now = [this] { return now; };
        links.send = [this](BCommand& request, ConfCallDataHelper::Reply reply) {
            requests.push_back({request.GetParamU32(3).value, std::move(reply)});
        };
        links.announceSessionNumberRequest = [this] { ++announced; };
        links.loggedIn = [this] { return loggedIn; };
        links.lastCountry = [this] { return lastCountry; };
        links.localeDialCode = [this] { return dialCode; };
        return ConfCallDataHelper::Create(std::move(links));
    }

    static BCommand NumberAnswer(const std::wstring& number)
    {
        BCommand answer(36);
        answer.SetParamString(conf::kParamMasterSessionNumber, number);
        return answer;
    }
    static BCommand ListAnswer(const std::vector<Entry>& list)
    {
        BCommand answer(36);
        answer.AddParamVector(conf::kParamMasterCountryTable, list, rdhelper::SerializeCountryPhoneData);
        return answer;
    }
    // Answers the oldest open request of that kind.
    void Answer(uint32_t what, const BCommand& answer, uint32_t result = kAnswered)
    {
        for (auto it = requests.begin(); it != requests.end(); ++it)
            if (it->what == what) {
                const auto reply = std::move(it->reply);
                requests.erase(it);
                reply(answer, result);
                return;
            }
        FAIL() << "no open request " << what;
    }
    std::size_t Open(uint32_t what) const
    {
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(), [&](const Request& r) { return r.what == what; }));
    }
    static std::wstring Expected(const std::wstring& number, const std::wstring& charge, const std::wstring& session)
    {
        return ConfCallDataHelper::CreateDialText(L"(" + charge + L")", number, session);
    }

    rdtest::LogCapture log{0};
    uint32_t now = 1000;
    bool loggedIn = true;
    int32_t lastCountry = 0;
    std::wstring dialCode = L"7";
    int announced = 0;
    std::vector<Request> requests;
    const std::vector<Entry> list{{5, {L"Österreich", L"43", L"+43 1 000", L"local rate"}, 0},
                                  {6, {L"Atlantis", L"999", L"+999 1", L"free"}, 0},
                                  {7, {L"Britain", L"44", L"+44 20 000", L"national rate"}, 0}};
};

TEST_F(ConfCallDataHelperTest, TextIsFormattedFromTheLocalisedPatterns)
{
    EXPECT_EQ(ConfCallDataHelper::CreateDialText(L"", L"+1 555", L"m12-345"),
              (boost::wformat(GetLocalizedWString(L"IDS_DIAL_TEXT_P2")) % L"+1 555" % L"").str() + L"\r\n" +
                  GetLocalizedWString(L"IDS_ENTER_SESSION_NO_TEXT") + L" m12-345\r\n\r\n" +
                  GetLocalizedWString(L"IDS_CALL_IN_NUMBERS_TEXT") + L"\r\n\r\n");
}

TEST_F(ConfCallDataHelperTest, BothPartsBuildTheTextOnceWhicheverComesFirst)
{
    const auto helper = Make();
    EXPECT_EQ(helper->GetDialText(0), L"");
    EXPECT_EQ(helper->GetDialText(12345678), Expected(L"", L"", L"12345678"));

    helper->RequestDataIfNeeded();
    helper->RequestDataIfNeeded(); // both in flight: nothing more is sent
    EXPECT_EQ(Open(conf::kMasterWhatSessionNumber), 1u);
    EXPECT_EQ(Open(conf::kMasterWhatCountryTable), 1u);
    EXPECT_EQ(announced, 1);

    Answer(conf::kMasterWhatCountryTable, ListAnswer(list));
    EXPECT_EQ(helper->GetDialText(0), L"");
    Answer(conf::kMasterWhatSessionNumber, NumberAnswer(L"m98-765-432"));
    // No stored country, no entry with the locale's code: the last entry, renamed from the table.
    EXPECT_EQ(helper->GetSelectedCountryIndex(), 2u);
    EXPECT_EQ(helper->GetCountryEntry(2).texts[0], GetLocalizedWString(L"IDS_COUNTRY_NAME_UK_CODE44"));
    EXPECT_EQ(helper->GetCountryEntry(1).texts[0], L"Atlantis");
    EXPECT_EQ(helper->GetCountryEntry(3), Entry{});
    EXPECT_EQ(helper->GetDialText(0), Expected(L"+44 20 000", L"national rate", L"m98-765-432"));
    EXPECT_EQ(helper->GetDialText(12345678), Expected(L"+44 20 000", L"national rate", L"12345678"));

    // Built: nothing more is asked for, and a later choice of country does not rebuild it.
    helper->RequestDataIfNeeded();
    EXPECT_TRUE(requests.empty());
    lastCountry = 5;
    EXPECT_EQ(helper->GetSelectedCountryIndex(), 0u);
    EXPECT_EQ(helper->GetDialText(0), Expected(L"+44 20 000", L"national rate", L"m98-765-432"));
}

TEST_F(ConfCallDataHelperTest, TheEntryIsTheStoredCountryThenTheLocalesThenTheLast)
{
    struct Case {
        int32_t lastCountry;
        std::wstring dialCode;
        std::size_t index;
    };
    const auto helper = Make();
    helper->RequestTelephoneList();
    Answer(conf::kMasterWhatCountryTable, ListAnswer(list));
    for (const Case& c : {Case{6, L"44", 1}, Case{0, L"43", 0}, Case{42, L"", 2}}) {
        lastCountry = c.lastCountry;
        dialCode = c.dialCode;
        EXPECT_EQ(helper->GetSelectedCountryIndex(), c.index) << c.lastCountry;
    }
}

TEST_F(ConfCallDataHelperTest, NotSignedInAsksNothing)
{
    loggedIn = false;
    Make()->RequestDataIfNeeded();
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(announced, 0);
}

TEST_F(ConfCallDataHelperTest, CachesServeForADayAndNoLonger)
{
    const auto helper = Make();
    helper->RequestSessionNumber();
    helper->RequestTelephoneList();
    Answer(conf::kMasterWhatSessionNumber, NumberAnswer(L"m1"));
    Answer(conf::kMasterWhatCountryTable, ListAnswer(list));

    now += 86400;
    helper->RequestSessionNumber();
    helper->RequestTelephoneList();
    EXPECT_TRUE(requests.empty()); // from the caches, which the delivery stamps again

    now += 86401;
    helper->RequestSessionNumber();
    helper->RequestTelephoneList();
    EXPECT_EQ(Open(conf::kMasterWhatSessionNumber), 1u);
    EXPECT_EQ(Open(conf::kMasterWhatCountryTable), 1u);
}

TEST_F(ConfCallDataHelperTest, FailedAnswersResetAndTheNextAnswersBringTheTextBack)
{
    BCommand truncated = ListAnswer(list);
    {
        // An element's length that passes the end of the parameter.
        const auto whole = truncated.GetParam(conf::kParamMasterCountryTable);
        auto cut = rdhelper::ByteArrayTuple::Allocate(whole.length - 3);
        std::copy(whole.begin(), whole.begin() + cut.length, cut.data.get());
        truncated.SetParamBuffer(conf::kParamMasterCountryTable, cut);
    }
    struct Case {
        uint32_t what;
        BCommand answer;
        uint32_t result;
        std::string line;
    };
    const Case cases[] = {
        {conf::kMasterWhatSessionNumber, BCommand(36), kTimedOut,
         "ConfCallDataHelper: Session number not received from master Server. Timeout/Canceled"},
        {conf::kMasterWhatSessionNumber, BCommand(36), kAnswered,
         "ConfCallDataHelper: No data for session number received from master server."},
        {conf::kMasterWhatCountryTable, BCommand(36), kTimedOut,
         "ConfCallDataHelper: Telephone list not received from master Server. Timeout/Canceled"},
        {conf::kMasterWhatCountryTable, BCommand(36), kAnswered,
         "ConfCallDataHelper: Cannot display country names, no list receieved!"},
        {conf::kMasterWhatCountryTable, truncated, kAnswered, "length is larger than bytes left in buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        requests.clear();
        const int logged = rdtest::CountContaining(log.Lines(), c.line);
        const auto helper = Make();
        helper->RequestDataIfNeeded();
        const uint32_t other = c.what == conf::kMasterWhatSessionNumber ? conf::kMasterWhatCountryTable
                                                                        : conf::kMasterWhatSessionNumber;
        // The other part arrives first and is dropped with the failure.
        Answer(other, other == conf::kMasterWhatSessionNumber ? NumberAnswer(L"m1") : ListAnswer(list));
        Answer(c.what, c.answer, c.result);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line) - logged, 1);
        EXPECT_EQ(helper->GetDialText(0), L"");
        EXPECT_EQ(helper->GetCountryEntry(0), Entry{});

        helper->RequestDataIfNeeded();
        EXPECT_EQ(requests.size(), 2u);
        Answer(conf::kMasterWhatSessionNumber, NumberAnswer(L"m2"));
        Answer(conf::kMasterWhatCountryTable, ListAnswer(list));
        EXPECT_EQ(helper->GetDialText(0), Expected(L"+44 20 000", L"national rate", L"m2"));
    }
}

TEST_F(ConfCallDataHelperTest, AnAnswerAfterTheHelperIsGoneIsDropped)
{
    auto helper = Make();
    helper->RequestSessionNumber();
    helper.reset();
    Answer(conf::kMasterWhatSessionNumber, NumberAnswer(L"m1"));
}

} // namespace
} // namespace confcalldatahelpertest
