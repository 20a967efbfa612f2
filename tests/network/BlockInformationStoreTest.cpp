#include "network/BlockInformationStore.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformationManager.h"
#include "session/BlockInformationProxy.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/RecordingLocalProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace blockinformationstoretest {
namespace {

using rdhelper::BCommand;
using rdnetwork::BlockInformationStore;

BCommand Query(uint32_t partnerId)
{
    BCommand query(46, BCommand::ClassIpcControl);
    query.SetParamU32(255, 4711);
    query.SetParamU32(1, partnerId);
    query.SetParamU8(4, 1);
    return query;
}

BCommand Update(uint32_t partnerId, uint32_t timeIncrease, uint32_t levelIncrease, int32_t failed, bool remove)
{
    BCommand update(46, BCommand::ClassIpcControl);
    update.SetParamU32(1, partnerId);
    update.SetParamU8(4, 0);
    update.SetParamU32(2, timeIncrease);
    update.SetParamU32(3, levelIncrease);
    update.SetParamInt32(6, failed);
    update.SetParamU8(5, remove ? 1 : 0);
    return update;
}

struct Values {
    uint32_t blockedUntil, level;
    int32_t failed;
    bool operator==(const Values&) const = default;
};

Values Answered(BlockInformationStore& store, uint32_t partnerId)
{
    const std::optional<BCommand> answer = store.Receive(Query(partnerId));
    EXPECT_TRUE(answer);
    if (!answer)
        return {};
    EXPECT_EQ(answer->GetType(), 46);
    EXPECT_EQ(answer->GetParamU8(254).value, 1);
    EXPECT_EQ(answer->GetParamU32(250).value, 4711u);
    EXPECT_EQ(answer->GetParamU32(1).value, partnerId);
    EXPECT_FALSE(answer->HasParam(4));
    return {answer->GetParamU32(2).value, answer->GetParamU32(3).value, answer->GetParamInt32(6).value};
}

TEST(BlockInformationStoreTest, QueriesUpdatesAndRemovals)
{
    BlockInformationStore store;
    EXPECT_EQ(Answered(store, 9), (Values{0, 0, 0}));
    EXPECT_EQ(store.Size(), 0u) << "a query makes no record";

    EXPECT_FALSE(store.Receive(Update(9, 5, 5, 5, true)));
    EXPECT_EQ(store.Size(), 0u) << "removing what is not there stores nothing";

    store.Receive(Update(9, 100, 1, 3, false));
    EXPECT_EQ(Answered(store, 9), (Values{100, 1, 3}));
    store.Receive(Update(9, 60, 1, 0, false));
    EXPECT_EQ(Answered(store, 9), (Values{100, 1, 0})) << "an earlier time and a lower level lift nothing";
    store.Receive(Update(9, 160, 2, 0, false));
    EXPECT_EQ(Answered(store, 9), (Values{160, 2, 0}));
    EXPECT_EQ(Answered(store, 10), (Values{0, 0, 0}));

    BCommand noAction = Update(9, 1000, 1000, 7, true);
    noAction.SetEmptyParam(4);
    BCommand stripped(46, BCommand::ClassIpcControl);
    stripped.SetParamU32(1, 9);
    EXPECT_FALSE(store.Receive(noAction));
    EXPECT_FALSE(store.Receive(stripped));
    EXPECT_EQ(Answered(store, 9), (Values{160, 2, 0})) << "commands without an action are ignored";

    store.Receive(Update(9, 0, 0, 0, true));
    EXPECT_EQ(store.Size(), 0u);
    EXPECT_EQ(Answered(store, 9), (Values{0, 0, 0}));
}

BCommand Attempt(uint32_t id, uint8_t action, uint8_t key = 0, uint32_t level = 0)
{
    BCommand command(46, BCommand::ClassIpcControl);
    command.SetParamU32(255, 4712);
    command.SetParamU32(1, id);
    command.SetParamU8(4, action);
    if (key)
        command.SetParamU8(7, key);
    if (action == 3)
        command.SetParamU32(3, level);
    return command;
}

std::optional<Values> Counted(BlockInformationStore& store, uint32_t id, uint8_t key = 0)
{
    const std::optional<BCommand> answer = store.Receive(Attempt(id, 2, key));
    if (!answer)
        return std::nullopt;
    EXPECT_EQ(answer->GetParamU32(250).value, 4712u);
    return Values{answer->GetParamU32(2).value, answer->GetParamU32(3).value, answer->GetParamInt32(6).value};
}

// Attempts count as they are taken, for every login of the partner; one given back at a level the
// record no longer has belongs to a count a block has ended.
TEST(BlockInformationStoreTest, AttemptsAreCountedAsTakenAndGivenBackOnlyAtTheirLevel)
{
    BlockInformationStore store;
    EXPECT_EQ(Counted(store, 9), (Values{0, 0, 1})) << "an attempt makes the record";
    EXPECT_EQ(Counted(store, 9), (Values{0, 0, 2}));
    EXPECT_FALSE(store.Receive(Attempt(9, 3, 0, 0)));
    EXPECT_EQ(Answered(store, 9), (Values{0, 0, 1}));

    // A login blocks the partner; a login that took its attempt before gives it back late.
    BCommand block = Update(9, 5000, 1, 0, false);
    store.Receive(block);
    EXPECT_EQ(Counted(store, 9), (Values{5000, 1, 1}));
    store.Receive(Attempt(9, 3, 0, 0));
    EXPECT_EQ(Answered(store, 9), (Values{5000, 1, 1}));
    store.Receive(Attempt(9, 3, 0, 1));
    store.Receive(Attempt(9, 3, 0, 1));
    EXPECT_EQ(Answered(store, 9), (Values{5000, 1, 0})) << "never below none";

    // An update without failed attempts leaves the count to the attempts.
    Counted(store, 9);
    BCommand noCount = Update(9, 0, 0, 0, false);
    noCount.SetEmptyParam(6);
    store.Receive(noCount);
    EXPECT_EQ(Answered(store, 9), (Values{5000, 1, 1}));

    // A LAN caller's address is a record apart from the partner ID of the same number.
    EXPECT_EQ(Counted(store, 9, 1), (Values{0, 0, 1}));
    EXPECT_EQ(store.Find(9, 1)->GetFailedAttempts(), 1);
    EXPECT_EQ(Answered(store, 9), (Values{5000, 1, 1}));
    EXPECT_FALSE(Counted(store, 9, 2)) << "an unknown key is ignored";
    EXPECT_EQ(store.Size(), 2u);
}

// Two logins that both fail hand back the same block; on a clock long after boot their sum would
// block the partner for as long as the machine has been up.
TEST(BlockInformationStoreTest, OverlappingBlocksKeepTheLaterTime)
{
    constexpr uint32_t kThirtyDays = 30 * 24 * 3600;
    BlockInformationStore store;
    store.Receive(Update(9, kThirtyDays + 30, 1, 0, false));
    store.Receive(Update(9, kThirtyDays + 30, 1, 0, false));
    EXPECT_EQ(Answered(store, 9), (Values{kThirtyDays + 30, 1, 0}));
}

// Any local process may send updates for new partner IDs without end.
TEST(BlockInformationStoreTest, NewPartnersBeyondTheBoundPushOutTheOldest)
{
    BlockInformationStore store;
    const uint32_t count = uint32_t(BlockInformationStore::kMaxRecords) + 1;
    for (uint32_t id = 1; id <= count; ++id)
        store.Receive(Update(id, 100, 1, 1, false));
    EXPECT_EQ(store.Size(), BlockInformationStore::kMaxRecords);
    EXPECT_FALSE(store.Find(1)) << "the oldest record went";
    EXPECT_EQ(Answered(store, count), (Values{100, 1, 1}));
    EXPECT_EQ(Answered(store, 2), (Values{100, 1, 1}));
}

// Without the service each login falls back on this process's copy, one per partner; partners
// without end must not grow it without end, and the copies that still block are the ones kept.
TEST(BlockInformationProxyTest, ProcessCopiesAreBoundedKeepingTheLongestBlocks)
{
    using rdshared::BlockInformationProxy;
    rdshared::InterProcessSharedInstance.Reset();
    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    constexpr uint32_t kFirst = 0x70000000;
    const uint32_t count = uint32_t(BlockInformationProxy::kMaxProcessRecords);
    for (uint32_t i = 0; i <= count; ++i) {
        const auto login = BlockInformationProxy::Create(kFirst + i);
        login->SetBlockedUntil(i == 1 ? 10 : 1000000 + i);
    }
    EXPECT_EQ(BlockInformationProxy::Create(kFirst)->GetBlockedUntil(), 1000000u);
    EXPECT_EQ(BlockInformationProxy::Create(kFirst + count)->GetBlockedUntil(), 1000000u + count);
    // Last: the copy this check hands back is a new one again.
    EXPECT_EQ(BlockInformationProxy::Create(kFirst + 1)->GetBlockedUntil(), 0u) << "the shortest block went";
}

// The interface process's logins against the network side's IPC server, over loopback.
class BlockInformationServiceTest : public ::testing::Test {
protected:
    BlockInformationServiceTest()
    {
        settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), false, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
        rdnetwork::InterProcessNetworkInstance.Set(server);
        server->Start(rdnetwork::kNetworkModeStandAlone);
    }
    ~BlockInformationServiceTest() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        server->Stop();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    std::shared_ptr<rdnetwork::CInterProcessNetwork> server = std::make_shared<rdnetwork::CInterProcessNetwork>();
};

TEST_F(BlockInformationServiceTest, RecordsOutliveTheLoginsInTheService)
{
    rdtest::RecordingLocalProcess gui(2);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    rdshared::InterProcessSharedInstance.Set(gui.GetLink());
    using rdshared::BlockInformationProxy;
    {
        const auto login = BlockInformationProxy::Create(31337);
        EXPECT_TRUE(login->IsFromService());
        EXPECT_EQ(login->GetBlockedUntil(), 0u);
        EXPECT_EQ(login->GetBlockLevel(), 0u);
        EXPECT_EQ(login->GetFailedAttempts(), 0);
        login->SetBlockedUntil(5030);
        login->SetBlockLevel(1);
        login->SetFailedAttempts(0);
    }
    {
        const auto login = BlockInformationProxy::Create(31337);
        EXPECT_TRUE(login->IsFromService());
        EXPECT_EQ(login->GetBlockedUntil(), 5030u);
        EXPECT_EQ(login->GetBlockLevel(), 1u);
        login->SetFailedAttempts(1);
        // Another login for the same partner meanwhile.
        {
            const auto other = BlockInformationProxy::Create(31337);
            other->SetBlockLevel(2);
        }
        login->SetBlockedUntil(6000);
    }
    {
        const auto login = BlockInformationProxy::Create(31337);
        EXPECT_EQ(login->GetBlockedUntil(), 6000u);
        EXPECT_EQ(login->GetBlockLevel(), 2u);
        EXPECT_EQ(login->GetFailedAttempts(), 1);
        EXPECT_EQ(BlockInformationProxy::Create(31338)->GetBlockedUntil(), 0u);
        login->MarkForRemoval();
    }
    const auto fresh = BlockInformationProxy::Create(31337);
    EXPECT_TRUE(fresh->IsFromService());
    EXPECT_EQ(fresh->GetBlockedUntil(), 0u);
    EXPECT_EQ(fresh->GetBlockLevel(), 0u);
}

} // namespace
} // namespace blockinformationstoretest
