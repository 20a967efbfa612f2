// A records its incoming sessions: with automatic recording of incoming remote-control sessions
// set in A's machine settings, the session that B starts is recorded from A's own screen stream,
// and once it ends A's recording folder holds an ".rds" file whose playback ends on the screen that
// A's desktop process sent, to the checksum of its last frame.
#include "app/RoutedPrograms.h"
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "gui/host/AutoRecordingSettings.h"
#include "session/CBitmapBuffer.h"
#include "session/CScreenUpdateDecompressor.h"
#include "session/CTileArrayDecoder.h"
#include "session/FrameChecksum.h"
#include "session/RecordedSessionReader.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace recordedincomingsessiontest {
namespace {

namespace fs = std::filesystem;
using rdhelper::BCommand;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;

constexpr const char* kPassword = "recorded fixed 7";
constexpr uint32_t kIdB = 300000797;
constexpr uint32_t kIcB = 55667807;
// The edition that records: the quick-support one never does.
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

// The screen the recording's commands draw, as a player of it decodes them.
std::shared_ptr<rdshared::CBitmapBuffer> PlayBack(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    rdgui::RecordedSessionReader reader(in);
    if (!reader.ReadHeader())
        return nullptr;
    rdshared::CScreenUpdateDecompressor decoder;
    std::shared_ptr<rdshared::CBitmapBuffer> screen;
    rdgui::RecordedSessionReader::Block block;
    while (reader.ReadBlock(block))
        for (const auto& record : block.records) {
            BCommand command;
            if (command.TryDeserialize(block.Command(record), int32_t(record.length)) != int32_t(record.length))
                return nullptr;
            if (command.GetType() == 1) {
                const int32_t width = int32_t(command.GetParamU32(0).value);
                const int32_t height = int32_t(command.GetParamU32(1).value);
                const int32_t tileSize = int32_t(command.GetParamU32(12).value);
                screen = std::make_shared<rdshared::CBitmapBuffer>(uint32_t(width), uint32_t(height), 32);
                std::memset(screen->GetData(), 0, screen->GetByteSize());
                const rdshared::CCacheSet& caches = decoder.GetCacheSet();
                decoder.SetTileArrayDecoder(tileSize > 0 ? rdshared::CTileArrayDecoder::Create(
                                                               tileSize, width, height,
                                                               int32_t(command.GetParamU32(2).value),
                                                               caches.GetTileCache(), caches.GetJpegHeaderCache())
                                                         : nullptr);
            } else if (screen && (command.GetType() == 2 || command.GetType() == 25)) {
                decoder.DecompressScreenUpdate(command, screen, {}, true);
            }
        }
    return screen;
}

void RecordsTheIncomingSession(rdtest::NetworkNamespace& ns)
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
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktop, 0, kModuleA));
    ASSERT_EQ(rdtest::LoginEnd(b.Program()), "rondelmark: logged in to " + std::to_string(idA))
        << rdtest::BothLogs(a.Program(), b.Program());
    EXPECT_TRUE(a.Program().WaitForLog("CServerSessionRecorder::AutoStart: AutoStart recording function called and "
                                       "activated (recording will be stored silently without user interaction)"))
        << a.Log();
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::TextAfter(OwnLines(*desktop), " is recorded").has_value(); },
                                   ProgramProcess::kWaitLimit))
        << a.Log();
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(a.Program(), b.Program(), *desktop, 1, first));

    // P's screen stands still: the recording's keyframe comes with the next frame the GUI reads,
    // which the change drawn now makes.
    ScreenPicture::DrawChange(drawing);
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::FindSentFrame(OwnLines(*desktop), 2).has_value(); },
                                   ProgramProcess::kWaitLimit))
        << a.Log();

    // B's going ends the session, and with it the recording, which A stores in its folder.
    EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    ASSERT_TRUE(rdtest::Eventually([&] { return Recordings(folder).size() == 1; }, ProgramProcess::kWaitLimit))
        << a.Log();
    EXPECT_TRUE(desktop->WaitForExit()) << a.Log();

    uint32_t last = 0;
    const std::vector<std::string> own = OwnLines(*desktop);
    while (rdtest::FindSentFrame(own, last + 1))
        ++last;
    const std::string sent = rdtest::DecodedFrameLine(own, last);
    ASSERT_FALSE(sent.empty()) << a.Log();
    const auto played = PlayBack(Recordings(folder).front());
    ASSERT_TRUE(played) << Recordings(folder).front();
    EXPECT_EQ(rdhelper::WStringToUtf8(rdshared::DecodedFrameText(last, *played)), sent) << a.Log();

    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
}

// Waits for an installed edition: the program runs as the quick-support edition whatever -Module
// says, and that edition never records.
TEST(RecordedIncomingSessionTest, DISABLED_AnAutomaticallyRecordedSessionPlaysBackToTheScreenASent)
{
    rdtest::RunInOwnNetworkNamespace(RecordsTheIncomingSession);
}

} // namespace
} // namespace recordedincomingsessiontest

#endif
