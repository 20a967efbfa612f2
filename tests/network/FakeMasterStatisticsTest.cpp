// The fake master takes the meeting statistics that a client sends towards it through the router,
// as the router hands it the clients' buddy commands, and reads each participant's entry back in
// the form the meeting control writes it; it answers the dial-in requests among them.
#include "core/BCommand.h"
#include "core/ToCCommands.h"
#include "network/MeetingControl.h"
#include "support/FakeMaster.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterPeer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace fakemasterstatisticstest {
namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using Record = rdasiolib::CMeetingControl::ParticipantRecord;

constexpr uint32_t kClientId = 123456789;

// Each record as a 4-byte length and its bytes.
std::vector<uint8_t> Entries(const std::vector<Record>& records)
{
    std::vector<uint8_t> bytes;
    for (const Record& record : records) {
        const std::vector<uint8_t> entry = rdasiolib::CMeetingControl::SerializeParticipantRecord(record);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(entry.size() >> (8 * i)));
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    return bytes;
}

BCommand Report(const std::vector<uint8_t>& entries)
{
    BCommand report(rdtest::FakeMaster::kTypeMeetingStatistics, BCommand::ClassAccount);
    report.SetParamU32(1, 40000001);
    report.SetParamU32(2, 2);
    report.SetParamU32(6, 1500);
    report.SetParamU32(3, 77);
    report.SetParamU32(8, 2);
    report.SetParam(4, entries.data(), int32_t(entries.size()));
    return report;
}

void SendToMaster(rdtest::FakeRouterPeer& client, BCommand record)
{
    for (const rdhelper::CCommand& piece :
         rdhelper::ToCCommands(record, rdhelper::CommandRoutingPrefix::For(kClientId), nullptr, nullptr, rdhelper::CMD_BUDDY))
        client.Send(piece);
}

TEST(FakeMasterStatisticsTest, AReportThatReachesTheMasterThroughTheRouterIsKeptWithItsParticipants)
{
    rdtest::FakeRouter router;
    router.HandBuddyCommandsTo(rdtest::FakeRouter::kAccountServerId);
    rdtest::FakeMaster master;
    master.TakeStatisticsFrom(router.Port());
    ASSERT_TRUE(router.WaitForClient(rdtest::FakeRouter::kAccountServerId));
    rdtest::FakeRouterPeer client(router.Port(), kClientId);

    const Record host{ParticipantIdentifier::FromClientAndSession(111, 5), 7, L"Router", 0, 1500, false};
    const Record joiner{ParticipantIdentifier::FromClientAndSession(222, 6), 2, L"", 900, 1500, true};
    // A record of another kind goes by unnoticed.
    SendToMaster(client, BCommand(38, BCommand::ClassAccount));
    SendToMaster(client, Report(Entries({host, joiner})));
    ASSERT_TRUE(master.WaitForMeetingStatistics(1));
    const std::vector<BCommand> reports = master.MeetingStatistics();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].GetParamU32(1).value, 40000001u);
    EXPECT_EQ(reports[0].GetParamU32(3).value, 77u);

    const auto entries = rdtest::FakeMaster::StatisticsEntries(reports[0]);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].participant, host.id.ToUInt64());
    EXPECT_EQ((*entries)[0].roles, 7);
    EXPECT_EQ((*entries)[0].connection, L"Router");
    EXPECT_EQ((*entries)[0].left, 1500u);
    EXPECT_EQ((*entries)[1].participant, joiner.id.ToUInt64());
    EXPECT_EQ((*entries)[1].joined, 900u);
    EXPECT_TRUE((*entries)[1].removed);
}

// A dial-in request that the router hands on is answered back to its client, as on the master's
// own channels: with its request number and, asked for 2, the session number; none while the
// master is silent.
TEST(FakeMasterStatisticsTest, ADialInRequestThroughTheRouterIsAnsweredToItsClient)
{
    rdtest::FakeRouter router;
    router.HandBuddyCommandsTo(rdtest::FakeRouter::kAccountServerId);
    rdtest::FakeMaster master;
    master.SetDialIn({L"4711 0815", {}, false});
    master.TakeStatisticsFrom(router.Port());
    ASSERT_TRUE(router.WaitForClient(rdtest::FakeRouter::kAccountServerId));
    rdtest::FakeRouterPeer client(router.Port(), kClientId);
    BCommand request(rdtest::FakeMaster::kTypeDialIn, BCommand::ClassAccount);
    request.SetParamU32(3, 2);
    request.SetParamU32(BCommand::ParamRequestId, 91);

    const auto answerTo = [&](BCommand& request) {
        SendToMaster(client, request);
        BCommand answer;
        const std::optional<rdhelper::CCommand> piece = client.Next(rdhelper::CMD_BUDDY);
        if (piece)
            EXPECT_EQ(answer.TryDeserialize(piece->GetData(), int32_t(piece->GetLength())), int32_t(piece->GetLength()));
        return answer;
    };
    BCommand answer = answerTo(request);
    EXPECT_EQ(answer.GetType(), rdtest::FakeMaster::kTypeDialIn);
    EXPECT_EQ(answer.GetParamU32(BCommand::ParamRequestId).value, 91u);
    EXPECT_EQ(answer.GetParamString(2).value, L"4711 0815");

    // Gone silent, the master takes request 92 and answers nothing; answering again, it answers
    // 93, the next answer on the client's link.
    master.SetDialInSilent(true);
    request.SetParamU32(BCommand::ParamRequestId, 92);
    SendToMaster(client, request);
    ASSERT_TRUE(master.WaitForDialInRequests(2));
    master.SetDialInSilent(false);
    request.SetParamU32(BCommand::ParamRequestId, 93);
    answer = answerTo(request);
    EXPECT_EQ(answer.GetParamU32(BCommand::ParamRequestId).value, 93u);
    EXPECT_EQ(answer.GetParamString(2).value, L"4711 0815");
}

TEST(FakeMasterStatisticsTest, EntriesThatDoNotReadAsAWholeAreNoEntries)
{
    const Record one{ParticipantIdentifier::FromClientAndSession(111, 5), 4, L"x", 0, 0, false};
    std::vector<uint8_t> cut = Entries({one});
    cut.pop_back();
    std::vector<uint8_t> longer = Entries({one});
    longer[0] += 1;
    longer.push_back(0);
    for (const std::vector<uint8_t>& bytes : {cut, longer, std::vector<uint8_t>{1, 0, 0}})
        EXPECT_FALSE(rdtest::FakeMaster::StatisticsEntries(Report(bytes))) << bytes.size() << " bytes";
    EXPECT_EQ(rdtest::FakeMaster::StatisticsEntries(Report({}))->size(), 0u);
}

} // namespace
} // namespace fakemasterstatisticstest
