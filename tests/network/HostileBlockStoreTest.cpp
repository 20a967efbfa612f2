// What a LAN caller or a local process can do to the service's login block records: each test
// states the sound behaviour.
#include "network/BlockInformationStore.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformationManager.h"
#include "session/BlockInformation.h"
#include "session/BlockInformationProxy.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/RecordingLocalProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace hostileblockstoretest {
namespace {

using rdhelper::BCommand;
using rdshared::BlockInformationProxy;
using Command = rdclientbase::BlockInformationCommand;

constexpr uint32_t kFarFuture = 1000000000;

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
        login->SetBlockedUntil(kFarFuture);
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
    ASSERT_EQ(BlockInformationProxy::Create(101, kAddress)->GetBlockedUntil(), kFarFuture) << "blocked by address";

    for (uint32_t i = 0; i <= rdnetwork::BlockInformationStore::kMaxRecords; ++i)
        BlockInformationProxy::Create(200 + i, kSecond);
    Settle();
    EXPECT_EQ(BlockInformationProxy::Create(999999, kAddress)->GetBlockedUntil(), kFarFuture)
        << "the address block was lifted by logins from another address";
    EXPECT_GE(BlockInformationProxy::Create(999998, kAddress)->GetBlockLevel(), 1u)
        << "and the caller has five attempts again";
}

// Any process connected to the service, of any type, lifts any partner's block or gives its
// failed attempts back: the store does not look at who sends command 46.
TEST_F(HostileBlockStoreTest, AnyLocalProcessLiftsAnyBlockAndRefundsAnyAttempts)
{
    FailFiveTimes(31337, std::nullopt);
    ASSERT_EQ(BlockInformationProxy::Create(31337)->GetBlockedUntil(), kFarFuture);

    rdtest::RecordingLocalProcess other(8);
    ASSERT_TRUE(other.Connect(server->GetPort()));
    BCommand remove(Command::Type, BCommand::ClassIpcControl);
    remove.SetParamU32(Command::ParamPartnerId, 31337);
    remove.SetParamU8(Command::ParamAction, Command::ActionUpdate);
    remove.SetParamU8(Command::ParamRemove, 1);
    other.SendToService(remove);
    Settle();
    EXPECT_EQ(BlockInformationProxy::Create(31337)->GetBlockedUntil(), kFarFuture)
        << "another process lifted the block";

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

} // namespace
} // namespace hostileblockstoretest
