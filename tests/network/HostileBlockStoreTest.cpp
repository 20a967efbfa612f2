// What a LAN caller or a local process can do to the service's login block records: each test
// states the sound behaviour.
#include "network/BlockInformationStore.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/IPCHandler.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "platform/MonotonicClock.h"
#include "login/BlockInformation.h"
#include "login/BlockInformationProxy.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ProgramProcess.h"
#include "support/RecordingLocalProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace hostileblockstoretest {
namespace {

using rdhelper::BCommand;
using rdshared::BlockInformationProxy;
using Command = rdclientbase::BlockInformationCommand;

uint32_t Now() { return uint32_t(rdplatform::MonotonicClock::NowMilliseconds() / 1000); }

BCommand BlockCommand(uint32_t partner, uint8_t action)
{
    BCommand command(Command::Type, BCommand::ClassIpcControl);
    command.SetParamU32(Command::ParamPartnerId, partner);
    command.SetParamU8(Command::ParamAction, action);
    return command;
}

// What a login that got in sends at its end: its success, then the removal with a count of none.
std::vector<BCommand> SuccessAndRemoval(uint32_t partner)
{
    BCommand remove = BlockCommand(partner, Command::ActionUpdate);
    remove.SetParamInt32(Command::ParamFailedAttempts, 0);
    remove.SetParamU8(Command::ParamRemove, 1);
    return {BlockCommand(partner, Command::ActionSucceeded), remove};
}

class HostileBlockStoreTest : public ::testing::Test {
protected:
    HostileBlockStoreTest()
    {
        settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), false, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
        rdnetwork::InterProcessNetworkInstance.Set(server);
        server->Start(rdnetwork::kNetworkModeStandAlone);
        EXPECT_TRUE(desktop.Connect(server->GetPort()));
        rdshared::InterProcessSharedInstance.Set(desktop.GetLink());
    }
    ~HostileBlockStoreTest() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        // The blocks stay in this process's copies, which later tests of the program share.
        for (const auto& [partner, address] : blocked)
            BlockInformationProxy::Create(partner, address)->MarkForRemoval();
        server->Stop();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    // What AuthenticateServer does when its five attempts failed.
    void FailFiveTimes(uint32_t partner, std::optional<uint32_t> address)
    {
        blocked.emplace_back(partner, address);
        const auto login = BlockInformationProxy::Create(partner, address);
        ASSERT_TRUE(login->IsFromService());
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(login->TakeAttempt());
        login->SetBlockedUntil(rdclientbase::BlockInformation::BlockedUntilAfter(Now(), login->GetBlockLevel()));
        login->SetBlockLevel(login->GetBlockLevel() + 1);
        login->SetFailedAttempts(0);
    }

    // Waits until the service has taken what was sent before (the updates go without an answer).
    static void Settle() { BlockInformationProxy::Create(1); }

    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    std::shared_ptr<rdnetwork::CInterProcessNetwork> server = std::make_shared<rdnetwork::CInterProcessNetwork>();
    rdtest::RecordingLocalProcess desktop{2};
    std::vector<std::pair<uint32_t, std::optional<uint32_t>>> blocked;
};

// A LAN caller at two addresses: while the first is blocked, logins from the second, each with a
// new claimed ID (refused or not, each hands back a record for that ID), push the oldest records
// out of the store, and after as many logins as the store holds the first address's record is gone
// and its block with it. (A login from the blocked address itself would hand its record back.)
TEST_F(HostileBlockStoreTest, LoginsFromASecondAddressPushTheFirstAddressBlockOut)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    constexpr uint32_t kAddress = 0x0A00002A;
    constexpr uint32_t kSecond = 0x0A00002C;
    FailFiveTimes(100, kAddress);
    ASSERT_GT(BlockInformationProxy::Create(101, kAddress)->GetBlockedUntil(), Now()) << "blocked by address";

    for (uint32_t i = 0; i <= rdnetwork::BlockInformationStore::kMaxRecordsPerUser; ++i)
        BlockInformationProxy::Create(200 + i, kSecond);
    Settle();
    EXPECT_GT(BlockInformationProxy::Create(999999, kAddress)->GetBlockedUntil(), Now())
        << "the address block was lifted by logins from another address";
    EXPECT_GE(BlockInformationProxy::Create(999998, kAddress)->GetBlockLevel(), 1u)
        << "and the caller has five attempts again";
}

// Any process connected to the service, of any type, lifts any partner's block or gives its
// failed attempts back: the store does not look at who sends command 46.
TEST_F(HostileBlockStoreTest, AnyLocalProcessLiftsAnyBlockAndRefundsAnyAttempts)
{
    FailFiveTimes(31337, std::nullopt);
    ASSERT_GT(BlockInformationProxy::Create(31337)->GetBlockedUntil(), Now());

    rdtest::RecordingLocalProcess other(8);
    ASSERT_TRUE(other.Connect(server->GetPort()));
    BCommand remove(Command::Type, BCommand::ClassIpcControl);
    remove.SetParamU32(Command::ParamPartnerId, 31337);
    remove.SetParamU8(Command::ParamAction, Command::ActionUpdate);
    remove.SetParamU8(Command::ParamRemove, 1);
    other.SendToService(remove);
    Settle();
    EXPECT_GT(BlockInformationProxy::Create(31337)->GetBlockedUntil(), Now()) << "another process lifted the block";

    // Attempts of a running login given back by someone else: the budget never runs out.
    const auto login = BlockInformationProxy::Create(4242);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(login->TakeAttempt());
    for (int i = 0; i < 4; ++i) {
        BCommand back(Command::Type, BCommand::ClassIpcControl);
        back.SetParamU32(Command::ParamPartnerId, 4242);
        back.SetParamU8(Command::ParamAction, Command::ActionReturn);
        back.SetParamU32(Command::ParamBlockLevel, 0);
        other.SendToService(back);
    }
    Settle();
    ASSERT_TRUE(login->TakeAttempt());
    EXPECT_EQ(login->GetFailedAttempts(), 5) << "four failures refunded by another process";
}

// A LAN caller claims a supporter's ID: its failures block that ID for the supporter's routed
// logins too, which it could otherwise never reach.
TEST_F(HostileBlockStoreTest, ALanCallerBlocksTheRoutedLoginsOfTheIdItClaims)
{
    constexpr uint32_t kSupporter = 123456789;
    FailFiveTimes(kSupporter, 0x0A00002B);
    Settle();
    EXPECT_EQ(BlockInformationProxy::Create(kSupporter)->GetBlockedUntil(), 0u)
        << "the supporter's routed login is blocked by a LAN caller's failures";
}

// A record goes only at the request of a GUI process, of the user whose login the service was
// told got in since the partner's last failure; the type and the user are the connection's (the
// accepted announcement's and the kernel's), as the router hands them on. A refused removal
// changes nothing else either: its count of none would give the partner its attempts back. Only a
// desktop process of the user whose login got in, where remote-control logins run, starts the
// count afresh; the record and its level stay. Another user's processes reach no record of this
// user's at all.
TEST(HostileBlockStoreRemovalTest, ARecordGoesOnlyForAGuiOfTheUserWhoseLoginGotIn)
{
    using Sender = rdnetwork::BlockInformationStore::Sender;
    constexpr Sender kGui{2, 1000}, kDesktop{4, 1000}, kOtherGui{2, 1001}, kOtherDesktop{4, 1001}, kRootGui{2, 0},
        kExternal{16, 1000};
    const BCommand success = BlockCommand(9, Command::ActionSucceeded);
    BCommand attempt = BlockCommand(9, Command::ActionAttempt);
    BCommand block = BlockCommand(9, Command::ActionUpdate);
    block.SetParamU32(Command::ParamBlockedUntil, 30);
    block.SetParamU32(Command::ParamBlockLevel, 1);
    struct Case {
        const char* name;
        std::vector<std::pair<BCommand, Sender>> before;
        Sender remover;
        bool removed;
        bool countAfresh = false;
        // Another user's removal finds no record of its own to refuse.
        bool refusalLogged = true;
    };
    const Case cases[] = {
        {"before any success", {}, kGui, false},
        {"the user's GUI after its success", {{success, kGui}}, kGui, true},
        {"the user's GUI after its desktop process's success", {{success, kDesktop}}, kGui, true},
        {"a desktop process after its success", {{success, kDesktop}}, kDesktop, false, true},
        {"a desktop process after its GUI's success", {{success, kGui}}, kDesktop, false, true},
        {"a desktop process before any success", {}, kDesktop, false},
        {"another user's desktop process", {{success, kDesktop}}, kOtherDesktop, false, false, false},
        {"another user's GUI", {{success, kGui}}, kOtherGui, false, false, false},
        {"another user's GUI after its own success", {{success, kOtherGui}}, kOtherGui, false, false, false},
        {"root's GUI after the user's success", {{success, kGui}}, kRootGui, false, false, false},
        {"after a success claimed by a process that runs no logins", {{success, kExternal}}, kGui, false},
        {"after another user's success", {{success, kOtherGui}}, kGui, false},
        {"after a failure since the success", {{success, kGui}, {attempt, kDesktop}}, kGui, false},
        {"after a block since the success", {{success, kGui}, {block, kDesktop}}, kGui, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::LogCapture log;
        // Both users' sessions serve incoming sessions.
        rdnetwork::BlockInformationStore store([](uint32_t) { return true; });
        BCommand failures = BlockCommand(9, Command::ActionUpdate);
        failures.SetParamU32(Command::ParamBlockedUntil, Now() + 30);
        failures.SetParamU32(Command::ParamBlockLevel, 1);
        failures.SetParamInt32(Command::ParamFailedAttempts, 1);
        store.Receive(failures, kDesktop);
        for (const auto& [command, sender] : c.before)
            store.Receive(command, sender);
        const auto held = store.Find(kGui.uid, 9);
        ASSERT_TRUE(held);
        store.Receive(SuccessAndRemoval(9)[1], c.remover);
        const auto after = store.Find(kGui.uid, 9);
        EXPECT_EQ(!after, c.removed);
        if (after) {
            EXPECT_EQ(after->GetBlockedUntil(), held->GetBlockedUntil());
            EXPECT_EQ(after->GetBlockLevel(), held->GetBlockLevel());
            EXPECT_EQ(after->GetFailedAttempts(), c.countAfresh ? 0 : held->GetFailedAttempts());
            if (c.countAfresh || !c.refusalLogged)
                continue;
            EXPECT_NE(log.Text().find("BlockInformationStore: removal of the record of 9 by a process of type " +
                                      std::to_string(c.remover.processType) + " of user " +
                                      std::to_string(c.remover.uid) + " refused"),
                      std::string::npos)
                << log.Text();
        }
    }
}

// Each user's logins count in records of that user's own, and only a user whose session serves an
// incoming session (where partners' logins run), or the service's own user, may lower them:
// another local user's processes, whatever type they announce, can neither report a success and
// remove the console user's record, nor give attempts back, nor set the count of failures lower,
// nor raise the count or the block. A count below none is taken from nobody.
TEST(HostileBlockStoreLoweringTest, AnotherUsersProcessesCannotLiftWhatTheConsoleUsersLoginsCounted)
{
    using Sender = rdnetwork::BlockInformationStore::Sender;
    constexpr uint32_t kConsole = 1000, kMallory = 1001;
    constexpr Sender kGui{2, kConsole}, kDesktop{4, kConsole}, kMalloryGui{2, kMallory}, kMalloryDesktop{4, kMallory};
    BCommand attempt = BlockCommand(9, Command::ActionAttempt);
    BCommand giveBack = BlockCommand(9, Command::ActionReturn);
    giveBack.SetParamU32(Command::ParamBlockLevel, 0);
    const auto count = [](int32_t failed, uint32_t levelGrowth = 0, uint32_t timeGrowth = 0) {
        BCommand update = BlockCommand(9, Command::ActionUpdate);
        update.SetParamU32(Command::ParamBlockedUntil, timeGrowth);
        update.SetParamU32(Command::ParamBlockLevel, levelGrowth);
        update.SetParamInt32(Command::ParamFailedAttempts, failed);
        update.SetParamU8(Command::ParamRemove, 0);
        return update;
    };
    const std::vector<BCommand> removal = SuccessAndRemoval(9);
    struct Case {
        const char* name;
        std::vector<std::pair<BCommand, Sender>> steps;
        bool kept;
        int32_t failed;
        bool blocked = false;
    };
    const Case cases[] = {
        {"another user's GUI reports its own success and removes", {{removal[0], kMalloryGui}, {removal[1], kMalloryGui}},
         true, 4},
        {"another user's desktop process reports a success and starts the count afresh",
         {{removal[0], kMalloryDesktop}, {removal[1], kMalloryDesktop}}, true, 4},
        {"another user's GUI gives the attempts back",
         {{giveBack, kMalloryGui}, {giveBack, kMalloryGui}, {giveBack, kMalloryGui}, {giveBack, kMalloryGui}}, true, 4},
        {"another user's GUI sets the count to none", {{count(0), kMalloryGui}}, true, 4},
        {"another user's GUI sets the count below none", {{count(INT32_MIN), kMalloryGui}}, true, 4},
        {"another user's GUI raises the level without a block", {{count(0, 1), kMalloryGui}}, true, 4},
        {"another user's GUI raises the count", {{count(6), kMalloryGui}}, true, 4},
        {"another user's block replaces the failures", {{count(0, 1, Now() + 30), kMalloryGui}}, true, 4},
        {"another user's block of the longest kind", {{count(0, 1, 4026531840u), kMalloryGui}}, true, 4},
        {"the console user's block replaces the failures", {{count(0, 1, Now() + 30), kGui}}, true, 0, true},
        {"a count below none from the console user", {{count(INT32_MIN), kGui}}, true, 0},
        {"the console user's GUI after its success", {{removal[0], kGui}, {removal[1], kGui}}, false, 0},
        {"the console user's desktop process after its success", {{removal[0], kDesktop}, {removal[1], kDesktop}},
         true, 0},
        {"the console user's GUI gives an attempt back", {{giveBack, kGui}}, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::LogCapture log;
        rdnetwork::BlockInformationStore store([](uint32_t uid) { return uid == kConsole; });
        for (int i = 0; i < 4; ++i)
            store.Receive(attempt, kDesktop);
        for (const auto& [command, sender] : c.steps)
            store.Receive(command, sender);
        const auto after = store.Find(kConsole, 9);
        EXPECT_EQ(bool(after), c.kept);
        if (after) {
            EXPECT_EQ(after->GetFailedAttempts(), c.failed);
            EXPECT_EQ(after->GetBlockedUntil() > Now(), c.blocked);
        }
    }
}

// Partners that keep trying fill the log with a few lines of counted and returned attempts only.
TEST(HostileBlockStoreLogTest, CountedAndReturnedAttemptsLogAFewLines)
{
    using Sender = rdnetwork::BlockInformationStore::Sender;
    constexpr Sender kDesktop{4, 1000};
    rdtest::LogCapture log(0);
    rdnetwork::BlockInformationStore store([](uint32_t) { return true; });
    BCommand giveBack = BlockCommand(9, Command::ActionReturn);
    giveBack.SetParamU32(Command::ParamBlockLevel, 0);
    for (int i = 0; i < 200; ++i) {
        BCommand attempt = BlockCommand(9, Command::ActionAttempt);
        store.Receive(attempt, kDesktop);
        store.Receive(giveBack, kDesktop);
    }
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "attempt counted"), 10);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "attempt returned"), 10);
}

// The service's own check: its own user, and a user whose OS session holds an incoming session.
TEST(HostileBlockStoreLoweringTest, TheUsersWhoMayLowerAreTheServicesOwnAndThoseServingAnIncomingSession)
{
    rdnetwork::RDSessionInformationManager::CreateInstance();
    const auto registry = rdnetwork::RDSessionInformationManager::GetInstance();
    const uint32_t own = ::geteuid();
    const uint32_t other = own == 0 ? 65534u : 0u;
    EXPECT_TRUE(rdnetwork::BlockInformationStore::ServesIncomingSession(own));
    EXPECT_FALSE(rdnetwork::BlockInformationStore::ServesIncomingSession(other));
    const auto outgoing = registry->CreateSession(0);
    outgoing->OSSessionID = int32_t(other);
    outgoing->Direction = rdnetwork::IPCHandler::kIncomingDirection + 1;
    EXPECT_FALSE(rdnetwork::BlockInformationStore::ServesIncomingSession(other));
    const auto incoming = registry->CreateSession(0);
    incoming->OSSessionID = int32_t(other);
    incoming->Direction = rdnetwork::IPCHandler::kIncomingDirection;
    EXPECT_TRUE(rdnetwork::BlockInformationStore::ServesIncomingSession(other));
    registry->Shutdown();
}

// A desktop process's connection that puts a GUI's type in its commands is still a desktop
// process: its success and removal leave the block, which a GUI's login that gets in then lifts.
TEST_F(HostileBlockStoreTest, ADesktopProcessCannotRemoveARecordWhateverItsCommandsClaim)
{
    FailFiveTimes(31337, std::nullopt);
    rdtest::RecordingLocalProcess desktopProcess(4);
    ASSERT_TRUE(desktopProcess.Connect(server->GetPort()));
    for (BCommand command : SuccessAndRemoval(31337)) {
        command.SetParamU32(243, 2);
        desktopProcess.SendToService(command);
    }
    Settle();
    ASSERT_GT(BlockInformationProxy::Create(31337)->GetBlockedUntil(), Now()) << "a desktop process lifted the block";

    BlockInformationProxy::Create(31337)->MarkForRemoval();
    Settle();
    EXPECT_EQ(BlockInformationProxy::Create(31337)->GetBlockedUntil(), 0u) << "the GUI's success lifts it";
}

// A process that reports blocks of new partners without end: the store keeps its bound, a block
// made before stays, and a new partner's attempt then finds no room and is not made.
TEST_F(HostileBlockStoreTest, AFloodOfNewPartnersNeitherGrowsTheStoreNorPushesABlockOut)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    FailFiveTimes(31337, std::nullopt);
    for (uint32_t partner = 1000000; partner < 1000000 + rdnetwork::BlockInformationStore::kMaxRecordsPerUser + 100;
         ++partner) {
        BCommand flood = BlockCommand(partner, Command::ActionUpdate);
        flood.SetParamU32(Command::ParamBlockedUntil, Now() + 30);
        flood.SetParamU32(Command::ParamBlockLevel, 1);
        desktop.SendToService(flood);
    }
    Settle();
    EXPECT_GT(BlockInformationProxy::Create(31337)->GetBlockedUntil(), Now()) << "the flood pushed the block out";
    const auto newcomer = BlockInformationProxy::Create(4242);
    ASSERT_TRUE(newcomer->IsFromService());
    EXPECT_FALSE(newcomer->TakeAttempt()) << "a full store counted a new partner's attempt";
}

#if defined(RD_IPC_PEER_PATH)
// Processes of other local users (run through setpriv), each announcing itself as a GUI: one
// reports a login's end that blocks the partner the console user's logins meet next for the
// longest time, four fill their shares with records that all count a failure. None of it reaches
// the console user's logins: the partner is not blocked for them, and a new partner's attempt
// still finds room.
TEST_F(HostileBlockStoreTest, OtherUsersProcessesReachNoneOfTheConsoleUsersRecords)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "processes of other users need root";
    constexpr uint32_t kPartner = 123456789;
    constexpr uint32_t kNewcomer = 4243;
    blocked.emplace_back(kPartner, std::nullopt);
    blocked.emplace_back(kNewcomer, std::nullopt);
    const auto runAs = [&](uid_t user, std::vector<std::string> arguments) {
        rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
        rdtest::ProgramProcess::Options options;
        options.user = user;
        arguments.insert(arguments.begin(), {"--port", std::to_string(server->GetPort()), "--type", "2"});
        rdtest::ProgramProcess peer(RD_IPC_PEER_PATH, home.Path(), arguments, options);
        ASSERT_EQ(peer.Uid(), user);
        EXPECT_EQ(peer.WaitForExit(), 0) << peer.Output();
        EXPECT_NE(peer.Output().find("alive"), std::string::npos) << peer.Output();
    };

    runAs(rdtest::ProgramProcess::kNobody, {"--block-update", std::to_string(kPartner) + ",4026531840,1,0"});
    EXPECT_EQ(BlockInformationProxy::Create(kPartner)->GetBlockedUntil(), 0u) << "another user blocked the partner";

    constexpr std::size_t kShare = rdnetwork::BlockInformationStore::kMaxRecordsPerUser;
    for (uid_t user = 65531; user <= 65534; ++user)
        runAs(user, {"--block-fill", std::to_string(2000000 + (user - 65531) * 10000) + "," + std::to_string(kShare)});
    const auto newcomer = BlockInformationProxy::Create(kNewcomer);
    ASSERT_TRUE(newcomer->IsFromService());
    EXPECT_TRUE(newcomer->TakeAttempt()) << "other users' records took the console user's room";
}
#endif

} // namespace
} // namespace hostileblockstoretest
