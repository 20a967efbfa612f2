#include "network/BlockInformationStore.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformationManager.h"
#include "platform/MonotonicClock.h"
#include "login/BlockInformationProxy.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/RecordingLocalProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace blockinformationstoretest {
namespace {

using rdhelper::BCommand;
using rdnetwork::BlockInformationStore;

// The service's clock for every test of the store: far past boot, so that times and their limits
// are apart.
constexpr uint64_t kNowMs = 1000000000;
constexpr uint32_t kNow = kNowMs / 1000;

constexpr BlockInformationStore::Sender kGui{2, 0};
constexpr BlockInformationStore::Sender kDesktop{4, 0};
constexpr BlockInformationStore::Sender kOtherGui{2, 1000};
constexpr BlockInformationStore::Sender kOtherDesktop{4, 1000};

BCommand Query(uint32_t partnerId)
{
    BCommand query(46, BCommand::ClassIpcControl);
    query.SetParamU32(255, 4711);
    query.SetParamU32(1, partnerId);
    query.SetParamU8(4, 1);
    return query;
}

BCommand Update(uint32_t partnerId, uint32_t timeIncrease, uint32_t levelIncrease, std::optional<int32_t> failed,
                bool remove)
{
    BCommand update(46, BCommand::ClassIpcControl);
    update.SetParamU32(1, partnerId);
    update.SetParamU8(4, 0);
    update.SetParamU32(2, timeIncrease);
    update.SetParamU32(3, levelIncrease);
    if (failed)
        update.SetParamInt32(6, *failed);
    update.SetParamU8(5, remove ? 1 : 0);
    return update;
}

BCommand GrownFrom(BCommand update, uint32_t level)
{
    update.SetParamU32(9, level);
    return update;
}

BCommand Succeeded(uint32_t partnerId)
{
    BCommand success(46, BCommand::ClassIpcControl);
    success.SetParamU32(1, partnerId);
    success.SetParamU8(4, 4);
    return success;
}

struct Values {
    uint32_t blockedUntil, level;
    int32_t failed;
    bool operator==(const Values&) const = default;
};

void PrintTo(const Values& values, std::ostream* out)
{
    *out << "{" << values.blockedUntil << ", " << values.level << ", " << values.failed << "}";
}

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

class BlockInformationStoreTest : public ::testing::Test {
protected:
    rdplatform::ScopedManualClock clock{kNowMs};
    rdtest::LogCapture log{rdhelper::LogLevel::Critical};
    BlockInformationStore store;
};

// Each case: commands for partner 9 from the senders given, then the record's values and how many
// records the store holds.
TEST_F(BlockInformationStoreTest, QueriesAndUpdatesFollowTheRules)
{
    struct Step {
        BCommand command;
        BlockInformationStore::Sender sender = kGui;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Values values;
        std::size_t records;
    };
    BCommand noAction = Update(9, 1000, 1000, 7, false);
    noAction.SetEmptyParam(4);
    BCommand stripped(46, BCommand::ClassIpcControl);
    stripped.SetParamU32(1, 9);
    const Case cases[] = {
        {"a query for an ID never seen makes no record", {{Query(9)}}, {0, 0, 0}, 0},
        {"two updates of a new ID add up their growth",
         {{Update(9, 30, 1, 3, false)}, {Update(9, 20, 2, 1, false)}},
         {50, 3, 1},
         1},
        {"the processes of one user add to one record",
         {{Update(9, 30, 1, 3, false), kDesktop}, {Update(9, 20, 0, 4, false), kGui}},
         {50, 1, 4},
         1},
        {"another user's processes keep a record of their own",
         {{Update(9, 30, 1, 3, false), kDesktop}, {Update(9, 20, 0, 4, false), kOtherGui}},
         {30, 1, 3},
         2},
        {"a removal of an ID not there changes nothing", {{Succeeded(9)}, {Update(9, 5, 5, 5, true)}}, {0, 0, 0}, 0},
        {"an update after the removal makes a fresh record",
         {{Update(9, 100, 1, 3, false)}, {Succeeded(9)}, {Update(9, 0, 0, 0, true)}, {Update(9, 7, 2, 1, false)}},
         {7, 2, 1},
         1},
        {"commands without an action change nothing",
         {{Update(9, 100, 1, 3, false)}, {noAction}, {stripped}},
         {100, 1, 3},
         1},
        {"an update without failed attempts keeps the count",
         {{Update(9, 0, 1, 3, false)}, {Update(9, 10, 0, std::nullopt, false)}},
         {10, 1, 3},
         1},
        {"a login's end that holds nothing leaves no record", {{Update(9, 0, 0, 0, false)}}, {0, 0, 0}, 0},
        {"growth past the largest value saturates instead of wrapping to no block",
         {{Update(9, kNow, 40, 0, false)}, {Update(9, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, false)}},
         {kNow + (30u << 27), 0xFFFFFFFFu, 0},
         1},
        // Both logins blocked from the record as it stood: their sum would block the partner for
        // as long as the machine has been up.
        {"two logins' blocks from one start stay within the level's longest block",
         {{Update(9, kNow + 30, 1, 0, false)}, {Update(9, kNow + 30, 1, 0, false)}},
         {kNow + 60, 2, 0},
         1},
        // Each asked the record before the other's update came: they aim at the same level.
        {"two logins' blocks grown from one level block as one",
         {{GrownFrom(Update(9, kNow + 30, 1, 0, false), 0)}, {GrownFrom(Update(9, kNow + 30, 1, 0, false), 0)}},
         {kNow + 30, 1, 0},
         1},
        {"a level grown from above the record's never adds more than the growth",
         {{Update(9, kNow + 30, 1, 0, false)}, {GrownFrom(Update(9, 0, 1, 0, false), 0xFFFFFFFFu)}},
         {kNow + 30, 2, 0},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockInformationStore fresh;
        for (const Step& step : c.steps)
            fresh.Receive(step.command, step.sender);
        EXPECT_EQ(Answered(fresh, 9), c.values);
        EXPECT_EQ(fresh.Size(), c.records);
        EXPECT_EQ(Answered(fresh, 10), (Values{0, 0, 0}));
    }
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

// Attempts count as they are taken, for every login of the partner in any process of the user;
// one given back at a level the record no longer has belongs to a count a block has ended.
TEST_F(BlockInformationStoreTest, AttemptsAreCountedAsTakenAndGivenBackOnlyAtTheirLevel)
{
    EXPECT_EQ(Counted(store, 9), (Values{0, 0, 1})) << "an attempt makes the record";
    EXPECT_EQ(Counted(store, 9, 0, kDesktop), (Values{0, 0, 2}));
    EXPECT_EQ(Counted(store, 9, 0, kOtherDesktop), (Values{0, 0, 1})) << "another user's logins count apart";
    EXPECT_FALSE(store.Receive(Attempt(9, 3, 0, 0), kDesktop));
    EXPECT_EQ(Answered(store, 9), (Values{0, 0, 1}));

    // A login blocks the partner; a login that took its attempt before gives it back late.
    store.Receive(Update(9, kNow + 30, 1, 0, false), kDesktop);
    EXPECT_EQ(Counted(store, 9), (Values{kNow + 30, 1, 1}));
    store.Receive(Attempt(9, 3, 0, 0), kGui);
    EXPECT_EQ(Answered(store, 9), (Values{kNow + 30, 1, 1}));
    store.Receive(Attempt(9, 3, 0, 1), kGui);
    store.Receive(Attempt(9, 3, 0, 1), kGui);
    EXPECT_EQ(Answered(store, 9), (Values{kNow + 30, 1, 0})) << "never below none";

    // A LAN caller's address and the ID it claims are records apart from the partner ID of the
    // same number.
    EXPECT_EQ(Counted(store, 9, 1), (Values{0, 0, 1}));
    EXPECT_EQ(store.Find(0, 9, 1)->GetFailedAttempts(), 1);
    EXPECT_EQ(Counted(store, 9, 2), (Values{0, 0, 1}));
    EXPECT_EQ(Counted(store, 9, 2), (Values{0, 0, 2}));
    EXPECT_EQ(Answered(store, 9), (Values{kNow + 30, 1, 0}));
    EXPECT_FALSE(store.Receive(Attempt(9, 2, 3), kGui)) << "an unknown key is ignored";
    EXPECT_EQ(store.Size(), 4u);
}

// A block runs out on the service's clock: the record then holds only the level of the next block,
// and the store may give its place to a new partner's.
TEST_F(BlockInformationStoreTest, ABlockEndsOnTheClock)
{
    store.Receive(Update(9, kNow + 30, 1, 0, false), kGui);
    for (uint32_t id = 10; id < 10 + BlockInformationStore::kMaxRecordsPerUser - 1; ++id)
        Counted(store, id);
    EXPECT_FALSE(Counted(store, 5000)) << "every record blocks or counts failures";
    clock.Advance(29000);
    EXPECT_FALSE(Counted(store, 5000)) << "the block's last second";
    clock.Advance(1000);
    EXPECT_EQ(Counted(store, 5000), (Values{0, 0, 1}));
    EXPECT_FALSE(store.Find(0, 9)) << "the record whose block ran out made room";
}

// Callers without end fill the store: a new record takes the place of one that holds nothing to
// keep, never that of a block in force or of counted failures; with no such place the attempt is
// refused. Each user's logins fill only their own share: other users keep the room of theirs.
TEST_F(BlockInformationStoreTest, AFullStoreKeepsWhatBlocksAndRefusesNewAttempts)
{
    constexpr std::size_t kShare = BlockInformationStore::kMaxRecordsPerUser;
    store.Receive(Update(1, 10, 1, 0, false), kGui); // a block run out: only its level left
    Counted(store, 2);
    store.Receive(Attempt(2, 3, 0, 0), kGui); // nothing left at all
    for (uint32_t id = 3; id <= kShare; ++id)
        store.Receive(Update(id, id % 2 ? kNow + 30 : 0, 1, id % 2 ? 0 : 1, false), kGui);
    ASSERT_EQ(store.Size(), kShare);

    EXPECT_EQ(Counted(store, 100001), (Values{0, 0, 1}));
    EXPECT_FALSE(store.Find(0, 2)) << "the record that held nothing went first";
    ASSERT_TRUE(store.Find(0, 1));
    EXPECT_EQ(Counted(store, 100002), (Values{0, 0, 1}));
    EXPECT_FALSE(store.Find(0, 1)) << "then the one with only a level";

    const std::optional<BCommand> refused = store.Receive(Attempt(100003, 2), kGui);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetParamU8(8).value, 1) << "no room: the attempt is refused";
    EXPECT_FALSE(refused->HasParam(2));
    store.Receive(Update(100004, kNow + 30, 1, 0, false), kDesktop);
    EXPECT_FALSE(store.Find(0, 100004)) << "nor does an update of the same user add one";
    for (const uint32_t id : {3u, 4u, uint32_t(kShare)})
        EXPECT_TRUE(store.Find(0, id)) << id;
    EXPECT_EQ(Counted(store, 3), (Values{kNow + 30, 1, 1})) << "the records there still count";

    // Other users have room of their own, however many fill theirs.
    uint32_t id = 200000;
    for (uint32_t user = 1001; user <= 1004; ++user) {
        for (std::size_t i = 0; i < kShare; ++i)
            ASSERT_TRUE(Counted(store, ++id, 0, {2, user})) << user << " " << i;
        EXPECT_FALSE(Counted(store, ++id, 0, {2, user})) << "the share of " << user << " is full";
    }
    EXPECT_EQ(Counted(store, ++id, 0, {4, 1000}), (Values{0, 0, 1})) << "a user with room left is not refused";
    EXPECT_EQ(store.Size(), 5 * kShare + 1);
}

// Only the processes that run logins reach the records: no other process can add to a block, lift
// it or give failed attempts back, and it learns nothing.
TEST_F(BlockInformationStoreTest, OnlyLoginProcessesReachTheRecords)
{
    store.Receive(Update(9, kNow + 30, 1, 3, false), kDesktop);
    for (const uint32_t type : {0u, 1u, 8u, 16u, 32u, 512u, 6u}) {
        SCOPED_TRACE(type);
        const BlockInformationStore::Sender other{type, 0};
        store.Receive(Succeeded(9), other);
        store.Receive(Update(9, 0, 0, 0, true), other);
        store.Receive(Update(9, 100, 100, 0, false), other);
        store.Receive(Attempt(9, 3, 0, 1), other);
        for (const uint8_t action : {1, 2}) {
            const std::optional<BCommand> answer = store.Receive(Attempt(9, action), other);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->GetParamU8(8).value, 1);
            EXPECT_FALSE(answer->HasParam(2) || answer->HasParam(3) || answer->HasParam(6));
        }
    }
    EXPECT_EQ(Answered(store, 9), (Values{kNow + 30, 1, 3}));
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
    // The process's copies of these partners go again: the next test finds none of them.
    for (uint32_t i = 0; i <= count; ++i)
        BlockInformationProxy::Create(kFirst + i)->MarkForRemoval();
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
    rdplatform::ScopedManualClock clock{kNowMs};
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
