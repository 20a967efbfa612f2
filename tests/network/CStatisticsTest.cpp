#include "network/CStatistics.h"

#include "core/BCommand.h"
#include "core/ClientIdForServer.h"
#include "session/ClientSettings.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Property.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using rdhelper::BCommand;
using rdnetwork::CStatistics;

namespace {

struct StatisticsSent {
    BCommand command;
    uint32_t clientId;
};

class CStatisticsTest : public testing::Test {
protected:
    void SetUp() override { rdhelper::SetClientIdForServer(nullptr, 123456789, L""); }
    void TearDown() override { rdhelper::SetClientIdForServer(nullptr, 0, L""); }

    std::vector<int> SentTypes() const
    {
        std::vector<int> types;
        for (const StatisticsSent& s : sent)
            types.push_back(s.command.GetType());
        return types;
    }

    std::shared_ptr<rdclientbase::ClientSettings> settings =
        std::make_shared<rdclientbase::ClientSettings>(rdhelper::MachineDomainFlags,
                                                       std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>{});
    std::vector<StatisticsSent> sent;
    CStatistics statistics{settings, [this](const BCommand& command, uint32_t clientId) {
                               sent.push_back({command, clientId});
                               return true;
                           }};
};

std::map<int, std::string> StatisticParams(const BCommand& command)
{
    std::map<int, std::string> params;
    for (int id = 0; id < 256; ++id)
        if (command.HasParam(static_cast<uint8_t>(id)))
            params[id] = rdtest::ToHex(command.GetParam(static_cast<uint8_t>(id)));
    return params;
}

std::string StatisticsWideHex(const std::wstring& text)
{
    BCommand command(1);
    command.SetParamString(1, text);
    return rdtest::ToHex(command.GetParam(1));
}

TEST_F(CStatisticsTest, ActiveSessionsAreMirroredIntoTheClientSettings)
{
    statistics.IncrementActiveSessions();
    statistics.IncrementActiveSessions();
    statistics.DecrementActiveSessions();
    EXPECT_EQ(statistics.GetActiveSessions(), 1);
    EXPECT_EQ(settings->GetInt(rdclientbase::ClientSettingsKeys::kActiveSessionCount), 1);
}

TEST_F(CStatisticsTest, TheCountersReportCarriesTheClientAndItsCounts)
{
    statistics.IncrementActiveSessions();
    statistics.SendCounters();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].clientId, 123456789u);
    EXPECT_EQ(sent[0].command.GetType(), 27);
    EXPECT_EQ(StatisticParams(sent[0].command), (std::map<int, std::string>{{1, "15 cd 5b 07"},
                                                                   {2, "01 00 00 00"},
                                                                   {3, "00 00 00 00"},
                                                                   {4, "00 00 00 00"},
                                                                   {254, "03"}}));
}

TEST_F(CStatisticsTest, CountersGoOutWithTheFirstAndThenEveryFourthSessionReport)
{
    for (int i = 0; i < 9; ++i)
        statistics.SendSessionReport(1, L"a", L"b", 2, L"c", L"d");
    EXPECT_EQ(SentTypes(), (std::vector<int>{28, 27, 28, 28, 28, 28, 27, 28, 28, 28, 28, 27}));
}

TEST_F(CStatisticsTest, SessionReportLayout)
{
    statistics.SendSessionReport(7, L"one", L"", 0x01020304, L"five", L"six");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].clientId, 123456789u);
    EXPECT_EQ(StatisticParams(sent[0].command), (std::map<int, std::string>{{1, "07 00 00 00"},
                                                                   {2, StatisticsWideHex(L"one")},
                                                                   {3, StatisticsWideHex(L"")},
                                                                   {4, "04 03 02 01"},
                                                                   {5, StatisticsWideHex(L"five")},
                                                                   {6, StatisticsWideHex(L"six")},
                                                                   {254, "03"}}));
}

TEST_F(CStatisticsTest, MeetingReportPutsEachListElementBehindItsLength)
{
    statistics.SendMeetingReport(1, 3, 2, 6, {rdtest::TupleFromHex("aa bb"), rdtest::TupleFromHex("cc")}, 8);
    statistics.SendMeetingReport(1, 3, 2, 6, {}, 8);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command.GetType(), 68);
    EXPECT_EQ(StatisticParams(sent[0].command), (std::map<int, std::string>{{1, "01 00 00 00"},
                                                                   {2, "02 00 00 00"},
                                                                   {3, "03 00 00 00"},
                                                                   {4, "02 00 00 00 aa bb 01 00 00 00 cc"},
                                                                   {6, "06 00 00 00"},
                                                                   {8, "08 00 00 00"},
                                                                   {254, "03"}}));
    EXPECT_FALSE(sent[1].command.HasParam(4));
}

} // namespace
