// A records B's incoming session by itself: A is the host edition of an installed product (its
// service unit in place, "-Module Host" on its command line), and its machine settings ask for
// incoming remote-control sessions to be recorded into a folder without asking. When B leaves, the
// folder holds the .rds file; the program started with -PlayRecording on a display of its own
// shows it in the remote-control window: the picture that P showed last. A file that is no
// recording, or one damaged after its header, is said in a sentence.
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "ipc/LaunchJobPaths.h"
#include "support/ScratchFolder.h"
#include "core/TextConversion.h"
#include "gui/host/AutoRecordingSettings.h"
#include "screen/RecordedSessionWriter.h"
#include "core/BCommand.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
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
// The edition that the installed product's units start.
constexpr const char* kModuleA = "Host";
// The player's display: room for a window that shows all of P's screen unscaled.
constexpr const char* kScreenPlayer = "1024x768x24";
using Screen = rdtest::ScreenPictureAtDisplay;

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

// What an installed product has on the machine: the service's unit (below A's RONDELMARK_ROOT).
void InstallServiceUnit(const fs::path& home)
{
    const std::string unit = rdhelper::LaunchJobPaths::ServiceDaemonPath().filename().string();
    const fs::path folder = home / "root" / "etc" / "systemd" / "system";
    fs::create_directories(folder);
    std::ofstream(folder / unit) << "[Service]\nExecStart=/usr/bin/rondelmarkd -Module Host\n";
}

// The tiles of the last picture as they went: the second frame's where it changed them, else the
// first's.
rdtest::SentFrame LastPicture(const rdtest::SentFrame& first, const rdtest::SentFrame& second)
{
    const std::vector<unsigned short> changed = second.AllTiles();
    rdtest::SentFrame last = second;
    for (const auto& [kind, tiles] : first.kinds)
        for (const unsigned short tile : tiles)
            if (std::find(changed.begin(), changed.end(), tile) == changed.end())
                last.kinds[kind].push_back(tile);
    last.tiles = first.tiles;
    return last;
}

std::string FileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A session command as a partner sends it: switch sides, asked for with consent.
rdhelper::BCommand SwitchSidesRequest()
{
    rdhelper::BCommand command(9, rdhelper::BCommand::ClassSession);
    command.SetParamU32(0, 1);
    command.SetParamBool(1, true);
    return command;
}

// One block of a recording holding the command at 100 ms.
std::string RecordedBlock(const rdhelper::BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    std::string records = "\r\n";
    for (int shift = 0; shift < 32; shift += 8)
        records += char((100u >> shift) & 0xff);
    records += "\r\n";
    records.append(reinterpret_cast<const char*>(bytes.data.get()), bytes.length);
    std::ostringstream out;
    std::vector<uint8_t> scratch;
    EXPECT_TRUE(rdgui::RecordedSessionWriter::WriteCompressedBlock(
        out, reinterpret_cast<const uint8_t*>(records.data()), uint32_t(records.size()), scratch));
    return out.str();
}

void RecordsTheIncomingSessionAndPlaysItBack(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    rdtest::XvfbServer playerDisplay{kScreenPlayer};
    if (!xvfb.Available() || !playerDisplay.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem() + playerDisplay.Problem());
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
            InstallServiceUnit(home);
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
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktop, 0, kModuleA));
    ASSERT_EQ(rdtest::LoginEnd(b.Program()), "rondelmark: logged in to " + std::to_string(idA))
        << rdtest::BothLogs(a.Program(), b.Program());
    EXPECT_TRUE(a.Program().WaitForLog("CServerSessionRecorder::AutoStart: AutoStart recording function called and "
                                       "activated (recording will be stored silently without user interaction)"))
        << a.Log();
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(a.Program(), b.Program(), *desktop, 1, first));
    // P's screen stands still: the recording's keyframe comes with the next frame the GUI reads,
    // which the change drawn now makes.
    ScreenPicture::DrawChange(drawing);
    std::optional<rdtest::SentFrame> second;
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return (second = rdtest::FindSentFrame(OwnLines(*desktop), 2)).has_value(); }, ProgramProcess::kWaitLimit))
        << a.Log();

    // B's going ends the session, and with it the recording, which A stores in its folder.
    EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    ASSERT_TRUE(rdtest::Eventually([&] { return Recordings(folder).size() == 1; }, ProgramProcess::kWaitLimit))
        << a.Log();
    EXPECT_TRUE(desktop->WaitForExit()) << a.Log();
    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
    const fs::path recording = Recordings(folder).front();
    // The player runs as another user where the test runs as root.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(recording, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);

    // The program opens the recording in its player, on a display of its own, and shows P's last
    // picture there; the playback's end leaves the window as it is until the program ends.
    SessionProgram player({"-PlayRecording", recording.string()}, {}, playerDisplay.Name(), true);
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return player.Program().Output().find(" has been played to its end (") != std::string::npos; },
        ProgramProcess::kWaitLimit))
        << player.Program().Output() << player.Log();
    rdtest::ScratchFolder pictures(fs::temp_directory_path());
    Screen::Point corner;
    std::vector<std::string> off;
    EXPECT_TRUE(Screen::ShowsPicture(playerDisplay.Name(), pictures.Path(), LastPicture(*first, *second),
                                     Screen::Picture(true), corner, off))
        << off.front() << "; see " << pictures.Path() << "\n" << player.Log();
    EXPECT_EQ(player.Program().Stop(), 0) << player.Program().Output();
    EXPECT_EQ(player.Program().SanitizerReport(), "");

    // A file that is no recording ends the program with a sentence; one whose blocks are damaged
    // after a good header stops its playback with one.
    const std::string bytes = FileBytes(recording);
    const std::string header = bytes.substr(0, bytes.find("BEGIN\r\n") + 7);
    struct Case {
        const char* name;
        std::string content;
        std::string sentence;
        int status;
    };
    const std::vector<Case> cases = {
        {"foreign.rds", "P6\n2 2\n255\n0123456789ab", " is not a recorded session, so it cannot be played.", 1},
        {"damaged.rds", header + std::string(64, '\x5a'), " is damaged: its playback stopped after ", 0},
        // A partner's switch-sides request with its consent, which the player must not act on.
        {"switch.rds", header + RecordedBlock(SwitchSidesRequest()) + "\r\nEND\r\n", " has been played to its end (", 0},
    };
    for (const Case& bad : cases) {
        const fs::path file = folder / bad.name;
        std::ofstream(file, std::ios::binary) << bad.content;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        SessionProgram played({"-PlayRecording", file.string()});
        EXPECT_TRUE(rdtest::Eventually(
            [&] { return played.Program().Output().find(file.string() + bad.sentence) != std::string::npos; },
            ProgramProcess::kWaitLimit))
            << bad.name << ": " << played.Program().Output();
        EXPECT_EQ(bad.status == 0 ? played.Program().Stop() : played.Program().WaitForExit(), bad.status)
            << bad.name << ": " << played.Program().Output();
        EXPECT_EQ(played.Program().SanitizerReport(), "") << bad.name;
        EXPECT_EQ(rdtest::FileText(played.Program().LogFile()).find("direction change"), std::string::npos) << bad.name;
    }
}

TEST(RecordedIncomingSessionTest, TheInstalledHostRecordsTheIncomingSessionAndItsPlayerShowsWhatPShowed)
{
    rdtest::RunInOwnNetworkNamespace(RecordsTheIncomingSessionAndPlaysItBack);
}

} // namespace
} // namespace recordedincomingsessiontest

#endif
