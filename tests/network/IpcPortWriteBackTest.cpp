#include "core/ModuleType.h"
#include "ipc/UserIdentity.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkStartup.h"
#include "network/RDSessionInformationManager.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "settings/StorageInterface.h"
#include "settings/StoragePlist.h"
#include "support/RawLoopback.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace {


// The service's edition keeps this key out of what its settings load and store; the port it ends
// up on must still reach the machine's preference file, where the other processes read it.
TEST(IpcPortWriteBackTest, TheServiceOfTheQuickSupportEditionNamesItsPortInTheMachineFile)
{
    rdtest::ScopedConfigFolders folders;
    rdhelper::SetModuleType(2);
    const bool root = rdhelper::IsCurrentUserRootUser();
    const rdtest::RawListener held;
    ASSERT_NE(held.Port(), 0);
    const int32_t configured = root ? held.Port() : held.Port() - 100;
    rdhelper::CreatePlistStorage(1)->WriteInt(rdhelper::Settings::kIPCPortService, configured);

    const auto settings = std::make_shared<rdnetwork::MachineSettings>();
    settings->LoadFromStorage(rdhelper::CreatePlistStorage(1), rdhelper::PropertyFlags{});
    rdnetwork::MachineSettingsInstance.Set(settings);
    rdnetwork::CTerminalServer::SetInstance(
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); }));
    rdnetwork::RDSessionInformationManager::CreateInstance();
    const auto server = std::make_shared<rdnetwork::CInterProcessNetwork>();
    server->Start(rdnetwork::kNetworkModeStandAlone);
    const uint16_t port = server->GetPort();
    server->Stop();
    rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
    rdnetwork::CTerminalServer::SetInstance(nullptr);
    rdnetwork::MachineSettingsInstance.Reset();
    rdhelper::SetModuleType(1);

    EXPECT_GT(port, held.Port());
    const std::optional<int32_t> stored = rdhelper::CreatePlistStorage(1)->ReadInt(rdhelper::Settings::kIPCPortService);
    // As another user the service serves that user alone, and the file stays as it was.
    EXPECT_EQ(stored, root ? int32_t(port) : configured);
    EXPECT_EQ(rdhelper::GetIPCPortService(std::weak_ptr<rdhelper::ISettings>()), root ? port : configured);
    if (root) {
        EXPECT_EQ(settings->GetInt(rdhelper::Settings::kIPCPortService), port);
    }
}

} // namespace
