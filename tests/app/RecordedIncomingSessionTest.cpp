// The program is the quick-support edition, which never records its incoming sessions: with
// automatic recording of incoming remote-control sessions set in A's machine settings, the session
// that B starts goes on with frames sent, and once it ends A's recording folder holds nothing. The
// recorder itself, started by an installed edition, is checked in the host suite: its recording
// plays back to the screen its commands built.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "gui/host/AutoRecordingSettings.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace recordedincomingsessiontest {
namespace {

namespace fs = std::filesystem;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;

constexpr const char* kPassword = "recorded fixed 7";
constexpr uint32_t kIdB = 300000797;
constexpr uint32_t kIcB = 55667807;
// Whatever the command line asks for, the program stays the quick-support edition.
constexpr const char* kModuleA = "Host";

// A's machine settings as its user keeps them: incoming remote-control sessions are recorded into
// the folder, stored without asking.
void WriteAutomaticRecording(const fs::path& home, const fs::path& folder, uid_t user)
{
    namespace keys = rdgui::AutoRecordingSettings::RemoteControl;
    const auto key = [](const wchar_t* name) { return rdhelper::WStringToUtf8(name); };
    const fs::path settings = home / "config" / "rondelmark";
    fs::create_directories(settings);
    std::ofstream(settings / "com.rondelmark.Rondelmark10.Machine.plist", std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "\t<key>" << key(keys::kEnabledKey) << "</key>\n\t<integer>1</integer>\n"
        << "\t<key>" << key(keys::kStoragePathKey) << "</key>\n\t<string>" << folder.string() << "</string>\n"
        << "\t<key>" << key(keys::kConfirmKey) << "</key>\n\t<integer>0</integer>\n"
        << "</dict>\n</plist>\n";
    fs::create_directories(folder);
    rdtest::GiveToUser(home / "config", user);
    rdtest::GiveToUser(folder, user);
}

std::vector<fs::path> Recordings(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".rds")
            found.push_back(entry.path());
    return found;
}

void DoesNotRecordTheIncomingSession(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)});
    std::vector<std::string> argumentsA = rdtest::RoutedOnlineArguments(peers.master.Port(), "5940");
    argumentsA.insert(argumentsA.end(), {"-Module", kModuleA});
    fs::path folder;
    SessionProgram a(
        argumentsA,
        [&folder](const fs::path& home) {
            folder = home / "recordings";
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
            WriteAutomaticRecording(home, folder, SessionProgram::User());
        },
        xvfb.Name());
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    const uint32_t idA = a.Program().ComputerId();

    rdtest::SessionPasswordFile passwordFile(kPassword, SessionProgram::User());
    std::vector<std::string> argumentsB = rdtest::RoutedOnlineArguments(peers.master.Port(), "5941");
    argumentsB.insert(argumentsB.end(), {"-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB),
                                         "-ConnectTo", std::to_string(idA), "-SessionPasswordFile",
                                         passwordFile.Path().string()});
    SessionProgram b(argumentsB);
    std::optional<rdtest::StartedDesktop> desktop;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktop));
    ASSERT_EQ(rdtest::LoginEnd(b.Program()), "rondelmark: logged in to " + std::to_string(idA))
        << rdtest::BothLogs(a.Program(), b.Program());
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(a.Program(), b.Program(), *desktop, 1, first));
    ScreenPicture::DrawChange(drawing);
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::FindSentFrame(OwnLines(*desktop), 2).has_value(); },
                                   ProgramProcess::kWaitLimit))
        << a.Log();

    EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    EXPECT_TRUE(desktop->WaitForExit()) << a.Log();
    EXPECT_TRUE(Recordings(folder).empty()) << a.Log();
    EXPECT_EQ(rdtest::TextAfter(OwnLines(*desktop), " is recorded"), std::nullopt) << a.Log();
    EXPECT_NE(a.Log().find("CServerSessionRecorder::AutoStart: AutoStart recording function called and not activated "
                           "(auto recording of incoming RemoteControl not activated)"),
              std::string::npos)
        << a.Log();

    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
}

TEST(RecordedIncomingSessionTest, TheQuickSupportEditionLeavesNoRecordingWhateverItsMachineSettingsAsk)
{
    rdtest::RunInOwnNetworkNamespace(DoesNotRecordTheIncomingSession);
}

} // namespace
} // namespace recordedincomingsessiontest

#endif
