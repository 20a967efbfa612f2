// What a hostile local user or a clumsy caller can do to the platform integration: files planted
// at the lock's name, values that systemd would read otherwise, paths that lead out of root's
// folder through a link of the caller's, a shortage of descriptors in the root helper and a
// caller that sends its request a byte at a time.
#include "ipc/HelperActions.h"
#include "ipc/HelperConnection.h"
#include "ipc/HelperProtocol.h"
#include "ipc/HelperServer.h"
#include "ipc/LaunchJobUnit.h"
#include "ipc/ProcessControl.h"
#include "platform/LockFile.h"
#include "platform/MonotonicClock.h"
#include "support/CountingHelperActions.h"
#include "support/DescriptorShortage.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace rdhelper;
namespace fs = std::filesystem;
using rdplatform::PreferenceArray;
using rdplatform::PreferenceDictionary;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kHelperVersion = "10.0.43320";

using rdtest::CountingActions;

// The mode and content of a file ("0600 secret"), to see that nothing changed them.
std::string StateOf(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "(missing)";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
    return std::string(mode) + " " + rdtest::LogFolder::ReadFile(path);
}

// A unit made from the service's list with one value changed; empty when none could be made.
std::optional<std::string> UnitWith(const std::string& key, const rdplatform::PreferenceValue& value)
{
    PreferenceDictionary list{{"Label", "com.rondelmark.service"},
                              {"ProgramArguments", PreferenceArray{"/opt/rondelmark/bin/rondelmarkd", "-Module", "Full"}},
                              {"WorkingDirectory", "/opt/rondelmark/bin"},
                              {"KeepAlive", true},
                              {"RunAtLoad", true}};
    list[key] = value;
    const auto unit = LaunchJobUnit::FromPropertyList(list, LaunchJobUnit::Scope::System);
    return unit ? std::optional<std::string>(unit->Text()) : std::nullopt;
}

} // namespace

// A hard link to another file, planted at the lock's name in a shared folder, must not have the
// lock change that file; nor a symbolic link, a pipe or a folder.
TEST(PlatformHostile, FilesPlantedAtTheLockNameAreLeftAsTheyWere)
{
    rdtest::ScratchFolder folder;
    const fs::path lockPath = folder.Path() / ".Rondelmark.lock";
    const fs::path precious = folder.Path() / "precious";
    const auto plantHardLink = [&] { fs::create_hard_link(precious, lockPath); };
    const auto plantSymlink = [&] { fs::create_symlink(precious, lockPath); };
    const auto plantPipe = [&] { ASSERT_EQ(mkfifo(lockPath.c_str(), 0600), 0); };
    const auto plantFolder = [&] { fs::create_directory(lockPath); };
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"hard link", plantHardLink},
        {"symbolic link", plantSymlink},
        {"pipe", plantPipe},
        {"folder", plantFolder},
    };
    for (const Case& c : cases) {
        std::ofstream(precious) << "secret";
        fs::permissions(precious, fs::perms::owner_read | fs::perms::owner_write);
        c.plant();
        {
            rdplatform::LockFile lock(lockPath);
            lock.TryLock();
        }
        EXPECT_EQ(StateOf(precious), "0600 secret") << c.what;
        std::error_code ec;
        fs::remove(lockPath, ec);
        fs::remove(precious, ec);
    }
}

// Values that systemd reads as something else make no unit: a NUL in an argument ("\x00" is
// four characters to it), blanks around a value (stripped) and a closing backslash (which joins
// the next line, here the Restart= key, to the value).
TEST(PlatformHostile, UnitValuesThatSystemdWouldReadOtherwiseMakeNoUnit)
{
    using rdplatform::PreferenceValue;
    struct Case {
        const char* key;
        PreferenceValue value;
        bool made;
    };
    const Case cases[] = {
        {"WorkingDirectory", PreferenceValue("/opt/my rondelmark/bin"), true},
        {"WorkingDirectory", PreferenceValue("/opt/rondelmark\\"), false},
        {"WorkingDirectory", PreferenceValue("/opt/rondelmark "), false},
        {"WorkingDirectory", PreferenceValue("/opt/rondelmark\t"), false},
        {"ProgramArguments", PreferenceValue(PreferenceArray{"/opt/a b/rondelmarkd", "x\"; /bin/evil ;\\"}), true},
        {"ProgramArguments", PreferenceValue(PreferenceArray{"/opt/rondelmarkd", std::string("a\0b", 3)}), false},
        {"ProgramArguments", PreferenceValue(PreferenceArray{std::string("/opt/rondelmarkd\0/bin/evil", 26)}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnitWith(c.key, c.value).has_value(), c.made) << c.key << " #" << (&c - cases);
}

// A link of the caller's on the way to root's folder passes a check of where it leads, but the
// caller can point it elsewhere before the file is written: only the folder itself is accepted.
TEST(PlatformHostile, RootFilesAreNotWrittenThroughALinkOfTheCaller)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "writing root's files needs root";
    rdtest::LogCapture log;
    const fs::path folder = RootFileFolder();
    fs::create_directories(folder);
    rdtest::ScratchFolder caller;
    const fs::path link = caller.Path() / "to-root-folder";
    fs::create_directory_symlink(folder, link);
    struct Case {
        fs::path path;
        bool written;
    };
    const Case cases[] = {
        {folder / "direct.plist", true},
        {fs::canonical(folder) / "canonical.plist", true},
        {link / "linked.plist", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WriteFileOwnedByRoot(L"x", c.path.wstring(), 0), c.written) << c.path;
    EXPECT_FALSE(fs::exists(folder / "linked.plist"));
}

// Out of descriptors (a flood of callers, or a leak elsewhere) the root helper rests and then
// serves the caller that waited, instead of ending for good.
TEST(PlatformHostile, TheRootHelperOutlivesADescriptorShortage)
{
    rdtest::LogCapture log;
    rdtest::ScratchFolder scratch;
    fs::create_directories(scratch.Path() / "prefix");
    CountingActions actions;
    HelperServerConfig config{scratch.Path() / "run" / "helper.socket", scratch.Path() / "prefix", "sudo", kHelperVersion};
    config.acceptRetryPause = std::chrono::milliseconds(0);
    HelperServer server(config, actions);
    ASSERT_TRUE(server.Listen());

    std::optional<HelperConnection> caller = HelperConnection::Connect(config.socketPath);
    ASSERT_TRUE(caller);
    ASSERT_TRUE(caller->WriteAll(HelperProtocol::EncodeRequest({HelperMessage::Version, {}, {}})));
    caller->ShutdownWrite(); // served on this thread: the helper must not wait for more
    // While the descriptors are used up the sanitizers cannot check a virtual call they have not
    // seen before (they need a pipe for it): the failure's log line is formatted once beforehand.
    (void)(boost::wformat(L"%1% %2%") % L"text" % 0).str();
    {
        rdtest::DescriptorShortage shortage(caller->Fd());
        EXPECT_TRUE(server.ServeOne()) << "the helper ended";
    }
    ASSERT_TRUE(server.ServeOne());
    ASSERT_TRUE(caller->SetTimeout(std::chrono::seconds(10)));
    Bytes answer(HelperProtocol::EncodeAnswer({HelperAnswerCode::Yes, kHelperVersion}).size());
    ASSERT_EQ(caller->ReadExactly(answer.data(), answer.size()), HelperConnection::ReadResult::Complete);
    EXPECT_EQ(answer, HelperProtocol::EncodeAnswer({HelperAnswerCode::Yes, kHelperVersion}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "HelperServer::ServeOne(): accepting failed (Too many open files), "
                                                   "tried again in 0 ms"),
              1);
}

// A caller that sends its request a byte at a time, each within the time allowed for one read,
// is cut off once the time for the whole request has passed: the helper serves one caller at a
// time, and such a caller would otherwise hold it for hours.
TEST(PlatformHostile, ARequestSentAByteAtATimeIsCutOff)
{
    rdtest::LogCapture log;
    rdplatform::ScopedManualClock clock;
    rdtest::ScratchFolder scratch;
    fs::create_directories(scratch.Path() / "prefix");
    CountingActions actions;
    const HelperServerConfig config{scratch.Path() / "run" / "helper.socket", scratch.Path() / "prefix", "sudo",
                                    kHelperVersion};
    HelperServer server(config, actions);
    ASSERT_TRUE(server.Listen());
    std::thread serving([&] { server.Run(); });

    HelperArguments run;
    run.flags.loadDaemon = true;
    run.bundlePath = config.installedPrefix.string();
    const Bytes request = HelperProtocol::EncodeRequest({HelperMessage::RunWithArguments, run, {}});
    std::optional<HelperConnection> caller = HelperConnection::Connect(config.socketPath);
    ASSERT_TRUE(caller);
    const auto answered = [&] {
        pollfd ready{caller->Fd(), POLLIN, 0};
        return poll(&ready, 1, 0) > 0;
    };
    const auto taken = [&] {
        int unread = -1;
        return ioctl(caller->Fd(), SIOCOUTQ, &unread) == 0 && unread == 0;
    };
    size_t sent = 0;
    while (sent < request.size() && !answered()) {
        if (!caller->WriteAll({request[sent]}))
            break; // cut off meanwhile
        ++sent;
        ASSERT_TRUE(rdtest::Eventually([&] { return taken() || answered(); }));
        clock.Advance(1000); // well within the limit for one read
    }
    ASSERT_TRUE(caller->SetTimeout(std::chrono::seconds(10)));
    Bytes answer(HelperProtocol::kHeaderSize);
    EXPECT_EQ(caller->ReadExactly(answer.data(), answer.size()), HelperConnection::ReadResult::Complete);
    EXPECT_EQ(answer, HelperProtocol::EncodeAnswer({HelperAnswerCode::Malformed, {}}));
    EXPECT_LT(sent, request.size());
    EXPECT_EQ(actions.runs, 0);
    server.Stop();
    serving.join();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "malformed request of user 0 (process "), 1);
}
