// The organizer's own controls of a meeting of three built programs, as the people use them: O
// hosts from its main window and P1 and P2 join by its ID. O starts a recording of the meeting
// from the menu of its back monitor ("Your screen"), and the meeting's recorder takes it; with
// recording deactivated the menu's entries stay disabled and nothing is recorded. O ends the
// meeting for everyone with its panel's close-all button, which puts the leave-or-end question to
// it in a box titled "Information": its answer ends every participant's session, and each
// program's panel goes.
#include "app/MeetingWindows.h"
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "screen/CSessionRecorder.h"
#include "screen/RecordedSessionReader.h"
#include "support/NetworkNamespace.h"
#include "support/XvfbScreen.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace meetingrecordingendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::MeetingWindowsRun;
using rdtest::ProgramProcess;
using Screen = rdtest::ScreenPictureAtDisplay;

// Where the close-all button stands in the panel's header, from its top right corner.
constexpr int kCloseAllFromRight = 22, kCloseAllY = 28;

std::string Text(const wchar_t* key) { return rdhelper::WStringToUtf8(GetLocalizedWString(key)); }

std::optional<Box> PanelOn(const std::string& display)
{
    return rdtest::WindowNamed(display, Text(L"IDS_CLIENT_CONTROL_NAME"));
}

std::vector<fs::path> RecordingsIn(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".rds")
            found.push_back(entry.path());
    return found;
}

// The organizer presses its panel's close-all button: the question asks it whether to end the
// meeting for everyone, and the box's default answer, taken with Return, does. Every participant's
// session then ends and its panel goes.
TEST(MeetingRecordingEndToEndTest, TheOrganizerEndsTheMeetingForEveryoneFromItsPanel)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        MeetingWindowsRun run;
        if (!run.Available())
            return ns.Skip("no X server for the test: " + run.Problem());
        ASSERT_NO_FATAL_FAILURE(run.StartAll());
        ASSERT_FALSE(run.HoldMeeting().empty());
        rdtest::ScratchFolder files;
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2})
            ASSERT_TRUE(rdtest::Eventually([&] { return PanelOn(run.Display(side)).has_value(); }, ProgramProcess::kWaitLimit))
                << "no panel on side " << side << "\n" << run.Logs();

        const std::string& display = run.Display(MeetingWindowsRun::O);
        const Box panel = *PanelOn(display);
        const Screen::Point closeAll{panel.x + panel.width - kCloseAllFromRight, panel.y + kCloseAllY};
        ASSERT_TRUE(Screen::Click(display, closeAll));
        std::optional<Box> box;
        ASSERT_TRUE(rdtest::Eventually([&] { return bool(box = rdtest::WindowNamed(display, Text(L"IDS_INFORMATION"))); },
                                       ProgramProcess::kWaitLimit))
            << "O's close-all button puts no question\n" << run.Logs();
        ASSERT_TRUE(Screen::Screenshot(display, files.Path() / "o-question.ppm"));
        rdtest::KeepPicture(files.Path() / "o-question.ppm");
        const std::string title = "^" + Text(L"IDS_INFORMATION") + "$";
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "%1"}, display), 0);
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Return"}, display), 0);

        EXPECT_TRUE(run.Program(MeetingWindowsRun::O).Program().WaitForLog("Manually closing connection")) << run.Logs();
        // The joiners' sessions end with the meeting, none of them asked.
        for (const auto side : {MeetingWindowsRun::P1, MeetingWindowsRun::P2})
            EXPECT_TRUE(run.Program(side).Program().WaitForLog(" ended, mode 9, side 2")) << side << run.Logs();
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2})
            EXPECT_TRUE(rdtest::Eventually([&] { return !PanelOn(run.Display(side)); }, ProgramProcess::kWaitLimit))
                << "side " << side << " keeps its panel\n" << run.Logs();
        run.StopAll();
    });
}

using rdtest::BackMonitorMenu;

// A folder the programs, which run as another user, may write into.
fs::path OpenFolder(const rdtest::ScratchFolder& scratch, const char* name)
{
    const fs::path folder = scratch.Path() / name;
    fs::create_directories(folder);
    chmod(scratch.Path().c_str(), 0755);
    chmod(folder.c_str(), 0777);
    return folder;
}

// A meeting of three programs whose organizer records into a scratch folder of its own (`extraOfO`
// after it on O's command line), held, with O's back monitor found.
struct RecordedMeeting {
    explicit RecordedMeeting(std::vector<std::string> extraOfO = {})
        : folder(OpenFolder(files, "recordings")), run(OptionsOf(folder, std::move(extraOfO))), menu(run, files.Path())
    {
    }

    static MeetingWindowsRun::Options OptionsOf(const fs::path& folder, std::vector<std::string> extraOfO)
    {
        MeetingWindowsRun::Options options;
        options.own[MeetingWindowsRun::O] = {"-SessionRecorderDirectory", folder.string()};
        options.own[MeetingWindowsRun::O].insert(options.own[MeetingWindowsRun::O].end(), extraOfO.begin(), extraOfO.end());
        return options;
    }

    void Hold()
    {
        ASSERT_NO_FATAL_FAILURE(run.StartAll());
        ASSERT_FALSE(run.HoldMeeting().empty());
        ASSERT_TRUE(menu.Find()) << "O's panel shows no back monitor\n" << run.Logs();
    }

    ProgramProcess& O() { return run.Program(MeetingWindowsRun::O).Program(); }

    rdtest::ScratchFolder files;
    const fs::path folder;
    MeetingWindowsRun run;
    BackMonitorMenu menu;
};

// Runs `body` with such a meeting held, in a network namespace of its own.
void InRecordedMeeting(const std::vector<std::string>& extraOfO, const std::function<void(RecordedMeeting&)>& body)
{
    rdtest::RunInOwnNetworkNamespace([&](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        RecordedMeeting meeting(extraOfO);
        if (!meeting.run.Available())
            return ns.Skip("no X server for the test: " + meeting.run.Problem());
        ASSERT_NO_FATAL_FAILURE(meeting.Hold());
        body(meeting);
    });
}

// O starts a recording from the back monitor's menu: the meeting's recorder takes the start and
// waits for the first whole picture of O's screen.
TEST(MeetingRecordingEndToEndTest, OsBackMonitorMenuStartsTheMeetingsRecording)
{
    InRecordedMeeting({}, [](RecordedMeeting& meeting) {
        MeetingWindowsRun& run = meeting.run;
        BackMonitorMenu& menu = meeting.menu;
        ProgramProcess& o = meeting.O();
        ASSERT_NO_FATAL_FAILURE(menu.TakeRecordingEntry(0));
        EXPECT_TRUE(menu.Highlighted()) << "the recording submenu offers no entry";
        EXPECT_TRUE(o.WaitForLog("SessionRecorder: Start recording, waiting for keyframe")) << run.Logs();
        EXPECT_FALSE(o.FindInLog("No meeting server thread is running for session recording!"));
        run.StopAll();
    });
}

// The command types of a stored recording, each with its time, block by block in file order.
struct RecordedCommand {
    uint32_t time = 0;
    int type = 0;
};

std::vector<RecordedCommand> ReadRecording(const fs::path& path, bool& whole)
{
    std::ifstream in(path, std::ios::binary);
    rdgui::RecordedSessionReader reader(in);
    std::vector<RecordedCommand> commands;
    whole = reader.ReadHeader();
    rdgui::RecordedSessionReader::Block block;
    while (whole && reader.ReadBlock(block))
        for (const auto& record : block.records) {
            rdhelper::BCommand command;
            if (command.TryDeserialize(block.Command(record), int32_t(record.length)) != int32_t(record.length))
                whole = false;
            commands.push_back({record.time, command.GetType()});
        }
    whole = whole && reader.AtEnd();
    return commands;
}

// O starts a recording from the back monitor's menu, pauses it, resumes it and stops it, its
// screen changing all the while: the stored file, read back, holds a whole picture of O's screen
// first and its updates after, in the order of their times, which leave the pause out.
TEST(MeetingRecordingEndToEndTest, OsRecordingPausedAndResumedIsStoredWithItsScreenInOrder)
{
    InRecordedMeeting({}, [](RecordedMeeting& meeting) {
        MeetingWindowsRun& run = meeting.run;
        BackMonitorMenu& menu = meeting.menu;
        ProgramProcess& o = meeting.O();
        rdtest::XvfbScreen drawing(run.Display(MeetingWindowsRun::O));
        ASSERT_TRUE(drawing.Connected());
        uint32_t colour = 0x2040C0;
        // O's screen changes: a window of another colour at the top left.
        const auto change = [&] {
            colour = (colour * 7 + 0x305010) & 0xffffff;
            drawing.ShowWindow(20, 20, 200, 150, 0, colour);
            usleep(700 * 1000);
        };
        // One entry of the recording submenu, and the recorder's line for it. A menu that opens
        // late on a busy machine misses the keys: the person takes the entry again.
        const auto take = [&](int down, const std::string& line) {
            const std::size_t from = o.LogLines().size();
            for (int attempt = 0; attempt < 3; ++attempt) {
                menu.TakeRecordingEntry(down);
                if (rdtest::Eventually([&] { return o.FindInLog(line, from).has_value(); }, std::chrono::seconds(8)))
                    return true;
            }
            return false;
        };

        ASSERT_TRUE(take(0, "SessionRecorder: Execute start recording")) << run.Logs();
        change();
        change();
        // Recording: the pause is the first entry that can be taken, and the stop the next.
        ASSERT_TRUE(take(0, "Sessionrecorder: Execute pause recording")) << run.Logs();
        change();
        // Paused: the start, which resumes, is the first.
        ASSERT_TRUE(take(0, "Sessionrecorder: Execute resume recording")) << run.Logs();
        change();
        change();
        ASSERT_TRUE(take(1, "CSessionRecorder::FinalizeAndCloseTempFile")) << run.Logs();

        std::vector<fs::path> stored;
        EXPECT_TRUE(rdtest::Eventually([&] { return (stored = RecordingsIn(meeting.folder)).size() == 1; },
                                       ProgramProcess::kWaitLimit))
            << stored.size() << " recordings stored\n" << run.Logs();
        ASSERT_EQ(stored.size(), 1u);
        bool whole = false;
        const std::vector<RecordedCommand> commands = ReadRecording(stored[0], whole);
        EXPECT_TRUE(whole) << stored[0];
        std::map<int, int> counts;
        for (const RecordedCommand& command : commands)
            ++counts[command.type];
        std::string types;
        for (const auto& [type, count] : counts)
            types += " " + std::to_string(type) + "x" + std::to_string(count);
        std::printf("the recording holds %zu commands:%s\n", commands.size(), types.c_str());
        const auto firstScreen = std::find_if(commands.begin(), commands.end(), [](const RecordedCommand& c) {
            return c.type == rdgui::CSessionRecorder::TypeKeyframe || c.type == rdgui::CSessionRecorder::TypeUpdate;
        });
        ASSERT_NE(firstScreen, commands.end()) << "no picture of O's screen in the recording:" << types;
        EXPECT_EQ(firstScreen->type, rdgui::CSessionRecorder::TypeKeyframe) << "a whole picture comes first";
        EXPECT_GE(counts[rdgui::CSessionRecorder::TypeUpdate], 1) << "no update of O's screen:" << types;
        for (std::size_t i = 1; i < commands.size(); ++i)
            EXPECT_LE(commands[i - 1].time, commands[i].time) << "command " << i << " of type " << commands[i].type;
        run.StopAll();
    });
}

// With recording deactivated O's recording entries are disabled: taking them records nothing.
TEST(MeetingRecordingEndToEndTest, DeactivatedRecordingLeavesTheMenuEntriesDisabledAndRecordsNothing)
{
    InRecordedMeeting({"-DeactivateSessionRecorderAndPlayer", "YES"}, [](RecordedMeeting& meeting) {
        BackMonitorMenu& menu = meeting.menu;
        ProgramProcess& o = meeting.O();
        for (const int down : {0, 1, 2}) {
            ASSERT_NO_FATAL_FAILURE(menu.TakeRecordingEntry(down));
            EXPECT_FALSE(menu.Highlighted()) << "an entry of the recording submenu can be taken (" << down << " down)";
        }
        usleep(1500 * 1000);
        EXPECT_FALSE(o.FindInLog("SessionRecorder: Start recording")) << meeting.run.Logs();
        EXPECT_FALSE(o.FindInLog("refused: session recording is deactivated")) << "the menu offered a disabled entry";
        EXPECT_TRUE(RecordingsIn(meeting.folder).empty());
        meeting.run.StopAll();
    });
}

} // namespace
} // namespace meetingrecordingendtoendtest

#endif
