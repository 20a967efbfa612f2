#include "network/BlockInformationStore.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformationManager.h"
#include "platform/MonotonicClock.h"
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

// A GUI of the user whose records the store's lookups read.
constexpr BlockInformationStore::Sender kGui{2, 0};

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
    const std::optional<BCommand> answer = store.Receive(Query(partnerId), kGui);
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

    EXPECT_FALSE(store.Receive(Update(9, 5, 5, 5, true), kGui));
    EXPECT_EQ(store.Size(), 0u) << "removing what is not there stores nothing";

    store.Receive(Update(9, 100, 1, 3, false), kGui);
    EXPECT_EQ(Answered(store, 9), (Values{100, 1, 3}));
    store.Receive(Update(9, 60, 1, 0, false), kGui);
    EXPECT_EQ(Answered(store, 9), (Values{100, 1, 0})) << "an earlier time and a lower level lift nothing";
    store.Receive(Update(9, 160, 2, 0, false), kGui);
    EXPECT_EQ(Answered(store, 9), (Values{160, 2, 0}));
    EXPECT_EQ(Answered(store, 10), (Values{0, 0, 0}));

    BCommand noAction = Update(9, 1000, 1000, 7, true);
    noAction.SetEmptyParam(4);
    BCommand stripped(46, BCommand::ClassIpcControl);
    stripped.SetParamU32(1, 9);
    EXPECT_FALSE(store.Receive(noAction, kGui));
    EXPECT_FALSE(store.Receive(stripped, kGui));
    EXPECT_EQ(Answered(store, 9), (Values{160, 2, 0})) << "commands without an action are ignored";

    store.Receive(Update(9, 0, 0, 0, true), kGui);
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

// Nothing for an attempt that was ignored or refused.
std::optional<Values> Counted(BlockInformationStore& store, uint32_t id, uint8_t key = 0,
                              BlockInformationStore::Sender sender = kGui)
{
    const std::optional<BCommand> answer = store.Receive(Attempt(id, 2, key), sender);
    if (!answer || answer->GetParamU8(8).value != 0)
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
    EXPECT_FALSE(store.Receive(Attempt(9, 3, 0, 0), kGui));
    EXPECT_EQ(Answered(store, 9), (Values{0, 0, 1}));

    // A login blocks the partner; a login that took its attempt before gives it back late.
    BCommand block = Update(9, 5000, 1, 0, false);
    store.Receive(block, kGui);
    EXPECT_EQ(Counted(store, 9), (Values{5000, 1, 1}));
    store.Receive(Attempt(9, 3, 0, 0), kGui);
    EXPECT_EQ(Answered(store, 9), (Values{5000, 1, 1}));
    store.Receive(Attempt(9, 3, 0, 1), kGui);
    store.Receive(Attempt(9, 3, 0, 1), kGui);
    EXPECT_EQ(Answered(store, 9), (Values{5000, 1, 0})) << "never below none";

    // An update without failed attempts leaves the count to the attempts.
    Counted(store, 9);
    BCommand noCount = Update(9, 0, 0, 0, false);
    noCount.SetEmptyParam(6);
    store.Receive(noCount, kGui);
    EXPECT_EQ(Answered(store, 9), (Values{5000, 1, 1}));

    // A LAN caller's address and the ID it claims are records apart from the partner ID of the
    // same number.
    EXPECT_EQ(Counted(store, 9, 1), (Values{0, 0, 1}));
    EXPECT_EQ(store.Find(9, 1)->GetFailedAttempts(), 1);
    EXPECT_EQ(Counted(store, 9, 2), (Values{0, 0, 1}));
    EXPECT_EQ(Counted(store, 9, 2), (Values{0, 0, 2}));
    EXPECT_EQ(Answered(store, 9), (Values{5000, 1, 1}));
    EXPECT_FALSE(store.Receive(Attempt(9, 2, 3), kGui)) << "an unknown key is ignored";
    EXPECT_EQ(store.Size(), 3u);
}

// Two logins that both fail hand back the same block; on a clock long after boot their sum would
// block the partner for as long as the machine has been up.
TEST(BlockInformationStoreTest, OverlappingBlocksKeepTheLaterTime)
{
    constexpr uint32_t kThirtyDays = 30 * 24 * 3600;
    BlockInformationStore store;
    store.Receive(Update(9, kThirtyDays + 30, 1, 0, false), kGui);
    store.Receive(Update(9, kThirtyDays + 30, 1, 0, false), kGui);
    EXPECT_EQ(Answered(store, 9), (Values{kThirtyDays + 30, 1, 0}));
}

// Callers without end fill the store: a new record takes the place of one that holds nothing to
// keep, never that of a block in force or of counted failures; with no such place the attempt is
// refused, and a login's end with nothing to keep leaves no record.
TEST(BlockInformationStoreTest, AFullStoreKeepsWhatBlocksAndRefusesNewAttempts)
{
    rdplatform::ScopedManualClock clock(1000000);
    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    BlockInformationStore store;
    store.Receive(Update(1, 10, 1, 0, false), kGui); // a block run out: only its level left
    Counted(store, 2);
    store.Receive(Attempt(2, 3, 0, 0), kGui); // nothing left at all
    EXPECT_EQ(store.Size(), 2u);
    store.Receive(Update(50, 0, 0, 0, false), kGui);
    EXPECT_EQ(store.Size(), 2u) << "a login's end with nothing to keep";
    for (uint32_t id = 3; id <= BlockInformationStore::kMaxRecords; ++id)
        store.Receive(Update(id, id % 2 ? 5000 : 0, 1, id % 2 ? 0 : 1, false), kGui);
    ASSERT_EQ(store.Size(), BlockInformationStore::kMaxRecords);

    EXPECT_EQ(Counted(store, 100001), (Values{0, 0, 1}));
    EXPECT_FALSE(store.Find(2)) << "the record that held nothing went first";
    ASSERT_TRUE(store.Find(1));
    EXPECT_EQ(Counted(store, 100002), (Values{0, 0, 1}));
    EXPECT_FALSE(store.Find(1)) << "then the one with only a level";

    const std::optional<BCommand> refused = store.Receive(Attempt(100003, 2), kGui);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetParamU8(8).value, 1) << "no room: the attempt is refused";
    EXPECT_FALSE(refused->HasParam(2));
    store.Receive(Update(100004, 9000, 3, 0, false), kGui);
    EXPECT_EQ(store.Size(), BlockInformationStore::kMaxRecords);
    EXPECT_FALSE(store.Find(100004));
    for (const uint32_t id : {3u, 4u, uint32_t(BlockInformationStore::kMaxRecords)})
        EXPECT_TRUE(store.Find(id)) << id;

    // Each user has room of its own.
    EXPECT_EQ(Counted(store, 100003, 0, {2, 1000}), (Values{0, 0, 1}));
}

// Only the processes that run logins reach the records, and only those of their own user: no
// other process can lift a block or give failed attempts back, and it learns nothing.
TEST(BlockInformationStoreTest, RecordsAreTheLoginProcessesOwnPerUser)
{
    BlockInformationStore store;
    constexpr BlockInformationStore::Sender kDesktop{4, 0};
    store.Receive(Update(9, 5000, 1, 3, false), kDesktop);
    EXPECT_EQ(Answered(store, 9), (Values{5000, 1, 3})) << "a GUI and a desktop process of a user share one";

    for (const uint32_t type : {0u, 1u, 8u, 16u, 32u, 512u, 6u}) {
        const BlockInformationStore::Sender other{type, 0};
        store.Receive(Update(9, 0, 0, 0, true), other);
        store.Receive(Attempt(9, 3, 0, 1), other);
        for (const uint8_t action : {1, 2}) {
            const std::optional<BCommand> answer = store.Receive(Attempt(9, action), other);
            ASSERT_TRUE(answer) << type;
            EXPECT_EQ(answer->GetParamU8(8).value, 1) << type;
            EXPECT_FALSE(answer->HasParam(2) || answer->HasParam(3) || answer->HasParam(6)) << type;
        }
    }
    EXPECT_EQ(Answered(store, 9), (Values{5000, 1, 3}));

    constexpr BlockInformationStore::Sender kOtherUser{2, 1000};
    store.Receive(Update(9, 0, 0, 0, true), kOtherUser);
    store.Receive(Attempt(9, 3, 0, 1), kOtherUser);
    EXPECT_EQ(Answered(store, 9), (Values{5000, 1, 3})) << "another user's GUI lifted or refunded";
    EXPECT_EQ(Counted(store, 9, 0, kOtherUser), (Values{0, 0, 1})) << "and it sees only its own";
    EXPECT_EQ(store.Find(9, 0, 1000)->GetFailedAttempts(), 1);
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
