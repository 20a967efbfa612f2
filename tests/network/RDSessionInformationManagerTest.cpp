#include "network/RDSessionInformationManager.h"

#include "network/BandwidthTest.h"
#include "network/CarrierControl.h"
#include "network/IPCHandler.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <set>

using rdnetwork::RDSessionInformation;
using rdnetwork::RDSessionInformationManager;

namespace {

using Records = std::vector<std::shared_ptr<RDSessionInformation>>;

std::vector<uint32_t> IDs(const Records& records)
{
    std::vector<uint32_t> ids;
    for (const auto& record : records)
        ids.push_back(record->RDSessionID);
    return ids;
}

TEST(RDSessionInformationManager, ARequestedIDIsKeptOnlyWhileNoRecordEverHadIt)
{
    RDSessionInformationManager registry;
    auto first = registry.CreateSession(5);
    ASSERT_EQ(first->RDSessionID, 5u);
    EXPECT_EQ(first->WeakThis.lock(), first);
    EXPECT_EQ(first->OSSessionID, -1);
    EXPECT_TRUE(first->BandwidthTestMember && first->CarrierControlMember && first->SessionControlMember &&
                first->IPCHandlerMember);

    const auto live = registry.CreateSession(5);
    EXPECT_NE(live->RDSessionID, 5u);
    EXPECT_NE(live->RDSessionID, 0u);
    first.reset();
    const auto afterExpiry = registry.CreateSession(5);
    EXPECT_NE(afterExpiry->RDSessionID, 5u) << "an expired entry keeps its ID taken";

    std::set<uint32_t> drawn{live->RDSessionID, afterExpiry->RDSessionID};
    Records kept;
    for (int i = 0; i < 50; ++i) {
        kept.push_back(registry.CreateSession(0));
        EXPECT_NE(kept.back()->RDSessionID, 0u);
        drawn.insert(kept.back()->RDSessionID);
    }
    EXPECT_EQ(drawn.size(), 52u);

    registry.Shutdown();
    EXPECT_TRUE(registry.GetSessions(-1).empty());
    EXPECT_EQ(registry.CreateSession(5)->RDSessionID, 5u) << "after Shutdown every ID is free again";
}

TEST(RDSessionInformationManager, FindTellsAGoneRecordFromAnUnknownID)
{
    rdtest::LogCapture log;
    RDSessionInformationManager registry;
    const auto live = registry.CreateSession(10);
    registry.CreateSession(11);

    EXPECT_EQ(registry.FindSessionByRDSessionID(10), std::make_pair(live, true));
    EXPECT_EQ(registry.FindSessionByRDSessionID(11), std::make_pair(std::shared_ptr<RDSessionInformation>(), true));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not found"), 0);

    EXPECT_EQ(registry.FindSessionByRDSessionID(12), std::make_pair(std::shared_ptr<RDSessionInformation>(), false));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "!! RDSessionInformationManager::FindSessionByRDSessionID(): sessionID=12 not found"),
              1);

    registry.Shutdown();
    EXPECT_FALSE(registry.FindSessionByRDSessionID(10).second);
}

TEST(RDSessionInformationManager, ListsTheLiveRecordsOfAnOSSessionInAscendingOrder)
{
    RDSessionInformationManager registry;
    Records kept;
    const std::pair<uint32_t, int32_t> placed[] = {{30, 2}, {10, 1}, {40, 1}, {20, 2}};
    for (const auto& [id, os] : placed) {
        kept.push_back(registry.CreateSession(id));
        kept.back()->OSSessionID = os;
    }
    registry.CreateSession(15);
    registry.CreateSession(25)->OSSessionID = 2;

    EXPECT_EQ(IDs(registry.GetSessions(-1)), (std::vector<uint32_t>{10, 20, 30, 40}));
    EXPECT_EQ(IDs(registry.GetSessions(2)), (std::vector<uint32_t>{20, 30}));
    EXPECT_TRUE(registry.GetSessions(7).empty());
}

class RecordingControl : public rdnetwork::SessionControl {
public:
    RecordingControl(RDSessionInformation& session, std::vector<std::pair<uint32_t, uint32_t>>& ended)
        : SessionControl(session), m_Ended(ended)
    {
    }
    void EndSession(uint32_t reason) override { m_Ended.emplace_back(m_Session.RDSessionID, reason); }

private:
    std::vector<std::pair<uint32_t, uint32_t>>& m_Ended;
};

TEST(RDSessionInformationManager, EndAllSessionsAsksEachLiveSessionToEnd)
{
    RDSessionInformationManager registry;
    std::vector<std::pair<uint32_t, uint32_t>> ended;
    Records kept;
    for (const uint32_t id : {8u, 3u, 6u}) {
        kept.push_back(registry.CreateSession(id));
        kept.back()->SessionControlMember = std::make_unique<RecordingControl>(*kept.back(), ended);
    }
    kept.erase(kept.begin() + 2);

    registry.EndAllSessions(10);
    EXPECT_EQ(ended, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 10}, {8, 10}}));
}

class DisconnectRecordingSession : public rdtest::FakeRemoteSession {
public:
    DisconnectRecordingSession() : FakeRemoteSession(Dir_Outgoing, SessionType_Unknown) {}
    void Disconnect(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

TEST(RDSessionInformationManager, ASessionEndsItsRunningTransportSessionWithTheReason)
{
    RDSessionInformationManager registry;
    const auto transport = std::make_shared<DisconnectRecordingSession>();
    const auto carried = registry.CreateSession(1);
    carried->RemoteSession = transport;
    const auto bare = registry.CreateSession(2);

    registry.EndAllSessions(9);
    EXPECT_EQ(transport->reasons, std::vector<uint32_t>{9});
    EXPECT_TRUE(carried->SessionControlMember->IsEndedLocally());
    EXPECT_TRUE(bare->SessionControlMember->IsEndedLocally());
}

} // namespace
