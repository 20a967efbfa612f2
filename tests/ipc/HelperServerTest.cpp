#include "ipc/BlessedHelper.h"
#include "ipc/HelperActions.h"
#include "ipc/HelperClient.h"
#include "ipc/HelperServer.h"
#include "platform/PreferenceStore.h"

#include "support/CountingHelperActions.h"
#include "support/ForeignPeer.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingProgram.h"
#include "support/ScratchFolder.h"
#include "platform/SystemdControl.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace rdhelper;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kVersion = "10.0.43320";

using rdtest::CountingActions;

// Connects to the socket as another user (a forked child that drops to it), sends the bytes,
// and gives back everything the helper answered until it closed. Only system calls in the child:
// the server runs on another thread of this process.
std::optional<Bytes> ExchangeAs(uid_t user, const fs::path& socketPath, const Bytes& sent)
{
    int answer[2];
    if (pipe(answer) != 0)
        return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, user) != 0 || syscall(SYS_setuid, user) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(3);
        (void)!send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR); // the helper sees the end at once instead of waiting for more
        uint8_t buffer[256];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            (void)!write(answer[1], buffer, size_t(n));
        _exit(0);
    }
    close(answer[1]);
    Bytes received;
    uint8_t buffer[256];
    ssize_t n;
    while ((n = read(answer[0], buffer, sizeof buffer)) > 0)
        received.insert(received.end(), buffer, buffer + n);
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return received;
}

Bytes Encode(const HelperAnswer& answer)
{
    return HelperProtocol::EncodeAnswer(answer);
}

class HelperServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Other users must reach the socket to be refused by the helper rather than the folder.
        fs::permissions(m_scratch.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(Prefix());
    }
    void TearDown() override { StopServer(); }

    fs::path Prefix() const { return m_scratch.Path() / "prefix"; }
    fs::path Socket() const { return m_scratch.Path() / "run" / "helper.socket"; }

    void StartServer(const std::string& adminGroup = HelperServer::kDefaultAdminGroup)
    {
        m_server = std::make_unique<HelperServer>(HelperServerConfig{Socket(), Prefix(), adminGroup, kVersion}, m_actions);
        ASSERT_TRUE(m_server->Listen());
        m_thread = std::thread([this] { m_server->Run(); });
    }
    void StopServer()
    {
        if (m_thread.joinable()) {
            m_server->Stop();
            m_thread.join();
        }
    }
    HelperClient Client() const { return HelperClient(Socket()); }
    HelperArguments LoadDaemon(const std::string& path) const
    {
        HelperArguments arguments;
        arguments.flags.loadDaemon = true;
        arguments.bundlePath = path;
        return arguments;
    }
    BlessedHelper::Installation Installation(const std::string& version = kVersion) const
    {
        return {Socket(), Prefix(), version};
    }

    // Made before the log capture points TMPDIR into a folder of its own that only root can enter.
    rdtest::ScratchFolder m_scratch;
    rdtest::LogCapture m_log;
    CountingActions m_actions;
    std::unique_ptr<HelperServer> m_server;
    std::thread m_thread;
};

} // namespace

TEST_F(HelperServerTest, ServesRootWithinItsInstallation)
{
    StartServer();
    const HelperClient client = Client();
    EXPECT_EQ(client.version(), kVersion);
    EXPECT_EQ(client.needsUpdate(Prefix().string()), false);
    EXPECT_EQ(client.needsUpdate((m_scratch.Path() / "elsewhere").string()), true);

    EXPECT_TRUE(client.runWithArguments(LoadDaemon(Prefix().string())));
    EXPECT_EQ(m_actions.runs, 1);
    fs::create_directory_symlink(Prefix(), m_scratch.Path() / "link");
    EXPECT_TRUE(client.runWithArguments(LoadDaemon((m_scratch.Path() / "link" / ".").string())))
        << "the same installation by another name";
    EXPECT_EQ(m_actions.runs, 2);

    m_actions.result = false;
    EXPECT_FALSE(client.runWithArguments(LoadDaemon(Prefix().string()))) << "a failed action is a failure";
    StopServer();
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "HelperServer: runWithArguments of user 0: -DeleteOverrides NO -LoadDaemon YES"), 3);
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "HelperServer: runWithArguments of user 0 failed"), 1);
}

TEST_F(HelperServerTest, RequestsForAnotherInstallationAreRefused)
{
    StartServer();
    fs::create_directories(m_scratch.Path() / "other");
    for (const std::string& path : {std::string(), (m_scratch.Path() / "other").string(), std::string("prefix"),
                                   (m_scratch.Path() / "missing").string()}) {
        const auto answer = Client().Send({HelperMessage::RunWithArguments, LoadDaemon(path), {}});
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->code, HelperAnswerCode::Refused) << path;
    }
    EXPECT_EQ(m_actions.runs, 0);
    StopServer();
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "HelperServer: refused a request of user 0 for the installation"), 4);
}

TEST_F(HelperServerTest, TheRootHelperDoesNotStartTheApplication)
{
    StartServer();
    HelperArguments restart;
    restart.flags.startAppAsProcess = restart.flags.waitForServiceTermination = true;
    restart.bundlePath = Prefix().string();
    EXPECT_FALSE(Client().runWithArguments(restart));
    EXPECT_EQ(m_actions.runs, 0);
    StopServer();
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "to start the application as root"), 1);
}

TEST_F(HelperServerTest, AnotherUserIsRefusedWithALogLine)
{
    if (!rdtest::ForeignPeer::CanRunAsOtherUser())
        GTEST_SKIP() << "running a caller as another user needs root";
    StartServer();
    const Bytes run = HelperProtocol::EncodeRequest({HelperMessage::RunWithArguments, LoadDaemon(Prefix().string()), {}});
    EXPECT_EQ(ExchangeAs(rdtest::ForeignPeer::kNobody, Socket(), run), Encode({HelperAnswerCode::Refused, {}}));
    EXPECT_EQ(m_actions.runs, 0);
    StopServer();
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(),
                                      "HelperServer::ServeConnection(): refused user 65534 (process "),
              1);
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "not root and not in the group \"sudo\""), 1);
}

TEST_F(HelperServerTest, MembersOfTheAdministratorsGroupAreServed)
{
    if (!rdtest::ForeignPeer::CanRunAsOtherUser())
        GTEST_SKIP() << "running a caller as another user needs root";
    StartServer("nogroup"); // the primary group of 65534
    Bytes both = HelperProtocol::EncodeRequest({HelperMessage::Version, {}, {}});
    const Bytes run = HelperProtocol::EncodeRequest({HelperMessage::RunWithArguments, LoadDaemon(Prefix().string()), {}});
    both.insert(both.end(), run.begin(), run.end());
    Bytes expected = Encode({HelperAnswerCode::Yes, kVersion});
    const Bytes yes = Encode({HelperAnswerCode::Yes, {}});
    expected.insert(expected.end(), yes.begin(), yes.end());
    EXPECT_EQ(ExchangeAs(rdtest::ForeignPeer::kNobody, Socket(), both), expected) << "two requests on one connection";
    EXPECT_EQ(m_actions.runs, 1);
}

TEST_F(HelperServerTest, MalformedRequestsAreRefusedAndTheHelperGoesOn)
{
    if (!rdtest::ForeignPeer::CanRunAsOtherUser())
        GTEST_SKIP() << "the raw caller runs in a child of its own";
    StartServer();
    const Bytes version = HelperProtocol::EncodeRequest({HelperMessage::Version, {}, {}});
    Bytes oversized = version;
    oversized[10] = 0x10; // a payload of 1 MiB announced
    Bytes truncated = HelperProtocol::EncodeRequest({HelperMessage::RunWithArguments, LoadDaemon(Prefix().string()), {}});
    truncated.resize(truncated.size() - 3);
    Bytes unknownBit = HelperProtocol::EncodeRequest({HelperMessage::RunWithArguments, LoadDaemon(Prefix().string()), {}});
    unknownBit[13] |= 0x80;
    const Bytes cases[] = {Bytes(100, 'x'), oversized, truncated, unknownBit, Bytes(5, 0)};
    for (const Bytes& frame : cases) {
        EXPECT_EQ(ExchangeAs(0, Socket(), frame), Encode({HelperAnswerCode::Malformed, {}}));
        EXPECT_EQ(Client().version(), kVersion);
    }
    EXPECT_EQ(m_actions.runs, 0);
    StopServer();
    const auto lines = m_log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "malformed request of user 0"), 5);
    EXPECT_EQ(rdtest::CountContaining(lines, "): not a helper request"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "): oversized"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "): incomplete"), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "): bad payload"), 1);
}

TEST_F(HelperServerTest, TheSocketIsReachableByAllButItsFolderIsOurs)
{
    fs::create_directories(Socket().parent_path());
    fs::permissions(Socket().parent_path(), fs::perms::all); // 0777, as another might have left it
    StartServer();
    StopServer();
    struct stat folder {}, socketFile {};
    ASSERT_EQ(lstat(Socket().parent_path().c_str(), &folder), 0);
    ASSERT_EQ(lstat(Socket().c_str(), &socketFile), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    EXPECT_TRUE(S_ISSOCK(socketFile.st_mode));
    EXPECT_EQ(socketFile.st_mode & 0777, 0666u);

    StartServer(); // the socket of the earlier run is replaced
    EXPECT_EQ(Client().version(), kVersion);
    StopServer();

    m_server.reset();
    fs::remove(Socket());
    std::ofstream(Socket()) << "not a socket";
    HelperServer taken(HelperServerConfig{Socket(), Prefix(), "sudo", kVersion}, m_actions);
    EXPECT_FALSE(taken.Listen());
    EXPECT_EQ(rdtest::LogFolder::ReadFile(Socket()), "not a socket");
}

TEST_F(HelperServerTest, TheAdministratorsGroupIsAMachineSetting)
{
    EXPECT_EQ(HelperServer::AdminGroupFromSettings(), "sudo");
    rdplatform::PreferenceStore store(HelperServer::kSettingsDomain, rdplatform::PreferenceStore::Scope::Machine);
    ASSERT_TRUE(store.SetValue(HelperServer::kAdminGroupKey, rdplatform::PreferenceValue("wheel")));
    EXPECT_EQ(HelperServer::AdminGroupFromSettings(), "wheel");
    ASSERT_TRUE(store.SetValue(HelperServer::kAdminGroupKey, rdplatform::PreferenceValue(int64_t(27))));
    EXPECT_EQ(HelperServer::AdminGroupFromSettings(), "sudo");
}

TEST_F(HelperServerTest, BlessedHelperSendsItsOwnInstallationThenEndsTheHelper)
{
    StartServer();
    HelperArguments arguments = LoadDaemon("/somewhere/else");
    int handled = 0;
    EXPECT_TRUE(BlessedHelper(Installation()).runBlessedHelperWithArguments(arguments, [&] { ++handled; }));
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(m_actions.runs, 1);
    m_thread.join(); // ended by the terminate message
    EXPECT_TRUE(m_server->Terminated());
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "Installed helper version: 10.0.43320; own bundle version: 10.0.43320"), 1);
}

TEST_F(HelperServerTest, BlessedHelperUsesOnlyAHelperOfItsOwnVersionAndInstallation)
{
    StartServer();
    int handled = 0;
    const auto count = [&] { ++handled; };
    EXPECT_FALSE(BlessedHelper(Installation("10.0.43321")).runBlessedHelperWithArguments(LoadDaemon(""), count));
    BlessedHelper::Installation other = Installation();
    other.prefix = m_scratch.Path();
    EXPECT_FALSE(BlessedHelper(other).runBlessedHelperWithArguments(LoadDaemon(""), count));
    m_actions.result = false;
    EXPECT_FALSE(BlessedHelper(Installation()).runBlessedHelperWithArguments(LoadDaemon(""), count))
        << "a helper that answers false";
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(m_actions.runs, 1);
    m_thread.join(); // terminate is sent after a false answer too
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "the installed helper does not serve this installation"), 2);

    BlessedHelper::Installation none = Installation();
    none.socketPath = m_scratch.Path() / "none.socket";
    EXPECT_FALSE(BlessedHelper(none).runBlessedHelperWithArguments(LoadDaemon(""), count));
    EXPECT_EQ(rdtest::CountContaining(m_log.Lines(), "Installed helper version: (null)"), 1);
}

TEST_F(HelperServerTest, LaunchPrivilegedHelperLoadsTheAgentsOnlyAfterSuccessWhenAsked)
{
    const struct {
        bool helperAnswer;
        bool loadAgents;
        std::vector<std::string> calls;
    } cases[] = {
        {true, true,
         {"--user|daemon-reload|", "--user|start|rondelmark-desktop.service|", "--user|start|com.rondelmark.gui.service|"}},
        {true, false, {}},
        {false, true, {}},
    };
    for (const auto& c : cases) {
        rdtest::RecordingProgram systemctl;
        rdplatform::SystemdControl::SetProgramForTesting(systemctl.Program());
        m_actions.result = c.helperAnswer;
        StartServer();
        EXPECT_EQ(LaunchPrivilegedHelper(LoadDaemon(""), c.loadAgents, BlessedHelper(Installation())), c.helperAnswer);
        m_thread.join(); // ended by the terminate message
        EXPECT_EQ(systemctl.Calls(), c.calls) << c.helperAnswer << c.loadAgents;
        rdplatform::SystemdControl::SetProgramForTesting("");
    }
}

TEST(LaunchHelper, StartsTheHelperProgramWithTheCommandLineForm)
{
    rdtest::LogCapture log;
    rdtest::ScratchFolder folder;
    const fs::path program = folder.Path() / "rondelmark-helper";
    const fs::path argv = folder.Path() / "argv";
    ASSERT_EQ(mkfifo(argv.c_str(), 0600), 0);
    std::ofstream(program) << "#!/bin/sh\nprintf '%s ' \"$@\" > \"${0%/*}/argv\"\n";
    fs::permissions(program, fs::perms::owner_all);
    HelperArguments arguments;
    arguments.flags.startAppAsProcess = true;
    arguments.flags.waitForServiceTermination = true;
    ASSERT_TRUE(launchHelperWithArguments(arguments, program));
    // Opening the pipe waits for the helper to write its arguments into it.
    EXPECT_EQ(rdtest::LogFolder::ReadFile(argv),
              "-DeleteOverrides NO -LoadDaemon NO -StartApp YES -Wait YES -Uninstall NO -DeletePreferences NO -IsHost NO "
              "-AddAuthPluginMechanism NO -RemoveAuthPluginMechanism NO -DeleteAuthPlugin NO ");

    EXPECT_FALSE(launchHelperWithArguments(arguments, folder.Path() / "missing"));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Helper not found on Path: " + (folder.Path() / "missing").string()), 1);
}
