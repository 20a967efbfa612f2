// The outgoing connection asked for at start: the user defaults name the partner and the password
// file, and the session request goes over the interface's in-process link to the network side of
// the same process, which answers it on that link.
#include "gui/client/OutgoingConnection.h"

#include "gui/client/CLoginClient.h"

#include "gui/client/ClientSessionManager.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/InterProcessBase.h"
#include "ipc/UserIdentity.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformationManager.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace outgoingconnectiontest {
namespace {

using rdgui::OutgoingConnection;

std::string WritePasswordFile(const rdtest::ScratchFolder& folder, const std::string& name, mode_t mode)
{
    const std::string path = (folder.Path() / name).string();
    std::ofstream(path) << "s3cret\n";
    ::chmod(path.c_str(), mode);
    return path;
}

OutgoingConnection::FromDefaults Read(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv{"rondelmark"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    rdplatform::UserDefaults defaults;
    defaults.RegisterArguments(int(argv.size()), argv.data());
    return OutgoingConnection::ReadUserDefaults(defaults);
}

TEST(OutgoingConnectionDefaultsTest, ThePartnerNeedsAPrivatePasswordFile)
{
    rdtest::ScratchFolder folder;
    const std::string good = WritePasswordFile(folder, "good", 0600);
    const std::string open = WritePasswordFile(folder, "open", 0644);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool request;
        std::string problem; // part of the line; empty: none
    };
    const Case cases[] = {
        {"nothing asked", {}, false, ""},
        {"an ID and a good file", {"-ConnectTo", "123456789", "-SessionPasswordFile", good}, true, ""},
        {"an address", {"-ConnectTo", "10.0.0.2", "-SessionPasswordFile", good}, true, ""},
        {"no file named", {"-ConnectTo", "123456789"}, false, "-SessionPasswordFile"},
        {"a file others read", {"-ConnectTo", "123456789", "-SessionPasswordFile", open}, false, "mode 0600"},
        {"a missing file", {"-ConnectTo", "123456789", "-SessionPasswordFile", good + ".gone"}, false,
         "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutgoingConnection::FromDefaults read = Read(c.arguments);
        ASSERT_EQ(read.request.has_value(), c.request);
        if (c.request) {
            EXPECT_EQ(read.request->partner, std::wstring(c.arguments[1].begin(), c.arguments[1].end()));
            EXPECT_EQ(read.request->password, L"s3cret");
            EXPECT_EQ(read.request->mode, 1u);
        }
        if (c.problem.empty())
            EXPECT_TRUE(read.problem.empty()) << read.problem;
        else
            EXPECT_NE(read.problem.find(c.problem), std::string::npos) << read.problem;
        EXPECT_EQ(read.problem.find("s3cret"), std::string::npos);
    }
}

// The network side of this process, as the stand-alone program runs it.
class OutgoingConnectionTest : public testing::Test {
protected:
    OutgoingConnectionTest()
    {
        settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), false, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
        rdnetwork::InterProcessNetworkInstance.Set(network);
        network->Start(rdnetwork::kNetworkModeStandAlone);
    }
    ~OutgoingConnectionTest() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        link->DisconnectInProcess();
        network->Stop();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    std::vector<std::string> Lines()
    {
        std::lock_guard lock(mutex);
        return lines;
    }

    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    std::shared_ptr<rdnetwork::CInterProcessNetwork> network = std::make_shared<rdnetwork::CInterProcessNetwork>();
    std::shared_ptr<rdgui::InterProcessGUI> link = std::make_shared<rdgui::InterProcessGUI>();
    std::shared_ptr<rdgui::ClientSessionManager> sessions = std::make_shared<rdgui::ClientSessionManager>();
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(OutgoingConnectionTest, TheSessionRequestReachesTheNetworkSideOverTheInProcessLink)
{
    ASSERT_TRUE(link->ConnectInProcess(*network, std::chrono::seconds(20)));
    // The login reaches the network side through the process's link.
    rdshared::InterProcessSharedInstance.Set(link);
    EXPECT_EQ(network->GetProcessTypesOfOSSession(int(rdhelper::GetCurrentUserID())),
              1u | rdinterprocessbase::InterProcessBase::ProcessTypeGUI);

    rdtest::ScratchFolder folder;
    const OutgoingConnection::FromDefaults asked =
        Read({"-ConnectTo", "123456789", "-SessionPasswordFile", WritePasswordFile(folder, "pw", 0600)});
    ASSERT_TRUE(asked.request);
    OutgoingConnection outgoing(link, sessions, [this](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    ASSERT_NE(outgoing.Start(*asked.request), 0u);
    // Offline, the network side cannot make the session; that it answers shows the request reached it.
    ASSERT_TRUE(rdtest::Eventually([&] { return !Lines().empty(); })) << "no answer to the session request";
    const std::string line = Lines().front();
    // The answer's reason as the window's sentence, never its word.
    EXPECT_EQ(line.rfind("session request to 123456789 failed: ", 0), 0u) << line;
    EXPECT_EQ(line.back(), '.') << line;
    EXPECT_EQ(line.find("IDS_"), std::string::npos) << line;
    EXPECT_EQ(line.find("no answer"), std::string::npos) << line;
    EXPECT_EQ(line.find("Success"), std::string::npos) << line;
    ASSERT_TRUE(outgoing.GetLogin());
    outgoing.GetLogin()->Wait();
    EXPECT_FALSE(outgoing.GetLogin()->Succeeded());
    EXPECT_EQ(Lines().size(), 1u) << "a refused request is told once, with its answer";
    EXPECT_FALSE(outgoing.Running());
}

} // namespace
} // namespace outgoingconnectiontest
