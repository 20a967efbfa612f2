// The session recorder's base: what every request answers in every state and where it leads
// once the main thread ran it, the temporary file in the private folder named by the local start
// time, the state event, record times across a pause, a stop that arrives while a block is being
// written, and a stopped recording stored and read back.
#include "screen/CSessionRecorder.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CServerClientBase.h"
#include "screen/RecordedSessionReader.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/ScopedTimeZone.h"
#include "support/ScratchFolder.h"
#include "support/TestSessionRecorder.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace csessionrecordertest {
namespace {

namespace fs = std::filesystem;
using rdgui::CMainThreadCall;
using rdgui::CSessionRecorder;
using rdgui::RecorderState;

constexpr uint32_t kSessionId = 4711;
// 2014-05-03 06:07:05 UTC, 09:07:05 in the zone "XST-3".
constexpr std::time_t kStartTime = 1399097225;

using TestRecorder = rdtest::TestSessionRecorder;

class TestSession : public rdshared::CServerClientBase {
public:
    TestSession() : CServerClientBase(MakeParams()) {}
    int GetSessionSide() override { return 1; }

private:
    static std::shared_ptr<rdshared::CConnectParam> MakeParams()
    {
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = kSessionId;
        return params;
    }
};

// A recorder on a main-thread loop of the test thread, its temporary files below a scratch
// folder, the clock and the zone fixed.
class CSessionRecorderTest : public ::testing::Test {
protected:
    CSessionRecorderTest()
    {
        ::setenv("TMPDIR", scratch.Path().c_str(), 1);
        CMainThreadCall::SetLoop(loop);
        recorder->SetWallClock([this] { return wallClock; });
    }
    ~CSessionRecorderTest() override
    {
        CMainThreadCall::SetLoop(nullptr);
        savedTmp ? ::setenv("TMPDIR", savedTmp->c_str(), 1) : ::unsetenv("TMPDIR");
    }

    static std::optional<std::string> Saved(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    // A request as the session's threads make it: off the main thread, so the step is posted.
    template <class Request>
    bool FromOtherThread(Request request)
    {
        bool result = false;
        std::thread([&] { result = request(); }).join();
        return result;
    }
    void BringTo(RecorderState state)
    {
        if (state == rdgui::Stopped)
            return;
        ASSERT_TRUE(recorder->RequestStart(rdgui::StoreSilently, rdhelper::Utf8ToWString(out.string())));
        if (state == rdgui::Starting)
            return;
        recorder->KeyframeReady();
        ASSERT_TRUE(recorder->IsRecording());
        if (state == rdgui::Paused) {
            ASSERT_TRUE(recorder->RequestPause());
        }
        ASSERT_EQ(recorder->GetState(), state);
    }
    fs::path PrivateFolder() const { return scratch.Path() / ("rondelmark-" + std::to_string(::geteuid())); }

    std::optional<std::string> savedTmp = Saved("TMPDIR");
    rdtest::ScratchFolder scratch;
    fs::path out = scratch.Path() / "out";
    rdtest::ScopedTimeZone zone{std::string("XST-3")};
    rdplatform::ScopedManualClock clock{5000000};
    std::time_t wallClock = kStartTime;
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<TestRecorder> recorder = TestRecorder::Create();
};

TEST_F(CSessionRecorderTest, EveryRequestAnswersAsTheStateTableSays)
{
    enum Request { Start, Pause, Stop, Invalid };
    struct Case {
        RecorderState from;
        Request request;
        bool handedOn;
        RecorderState after;
    };
    const Case cases[] = {
        {rdgui::Stopped, Start, true, rdgui::Starting},     {rdgui::Stopped, Pause, false, rdgui::Stopped},
        {rdgui::Stopped, Stop, false, rdgui::Stopped},      {rdgui::Stopped, Invalid, false, rdgui::Stopped},
        {rdgui::Starting, Start, true, rdgui::Starting},    {rdgui::Starting, Pause, false, rdgui::Starting},
        {rdgui::Starting, Stop, true, rdgui::Stopped},      {rdgui::Starting, Invalid, false, rdgui::Starting},
        {rdgui::Recording, Start, false, rdgui::Recording}, {rdgui::Recording, Pause, true, rdgui::Paused},
        {rdgui::Recording, Stop, true, rdgui::Stopped},     {rdgui::Recording, Invalid, false, rdgui::Recording},
        {rdgui::Paused, Start, true, rdgui::Recording},     {rdgui::Paused, Pause, false, rdgui::Paused},
        {rdgui::Paused, Stop, true, rdgui::Stopped},        {rdgui::Paused, Invalid, false, rdgui::Paused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << " request " << c.request);
        recorder = TestRecorder::Create();
        recorder->SetWallClock([this] { return wallClock++; });
        BringTo(c.from);
        const bool handedOn = FromOtherThread([&] {
            switch (c.request) {
            case Start: return recorder->RequestStart(rdgui::StoreInteractively, L"");
            case Pause: return recorder->RequestPause();
            case Stop: return recorder->RequestStop();
            default: return recorder->RequestAction(7);
            }
        });
        EXPECT_EQ(handedOn, c.handedOn);
        EXPECT_EQ(recorder->GetState(), c.from) << "nothing runs before the main thread does";
        loop->RunPending();
        EXPECT_EQ(recorder->GetState(), c.after);
    }
}

TEST_F(CSessionRecorderTest, TemporaryFileIsPrivateAndNamedByTheLocalStartTime)
{
    BringTo(rdgui::Recording);
    const fs::path expected = PrivateFolder() / "RondelmarkSession 2014-05-03 09.07.05.tmp.rds";
    EXPECT_EQ(recorder->GetTemporaryFilePath(), rdhelper::Utf8ToWString(expected.string()));
    EXPECT_EQ(recorder->GetDateText(), L"2014-05-03 09.07");

    struct stat folder {}, file {};
    ASSERT_EQ(::lstat(PrivateFolder().c_str(), &folder), 0);
    ASSERT_EQ(::lstat(expected.c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST_F(CSessionRecorderTest, PlantedLinksAndFilesAreNeverWrittenThrough)
{
    // Someone else's link at the private folder's name: a fresh folder of ours is used instead.
    const fs::path elsewhere = scratch.Path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, PrivateFolder());
    BringTo(rdgui::Recording);
    const fs::path used = rdhelper::WStringToUtf8(recorder->GetTemporaryFilePath());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_NE(used.parent_path(), PrivateFolder());
    EXPECT_EQ(used.filename(), "RondelmarkSession 2014-05-03 09.07.05.tmp.rds");

    // A name already taken in the folder is neither opened nor truncated: the recorder stays
    // starting, and the next start, a second later, opens its own file.
    recorder = TestRecorder::Create();
    recorder->SetWallClock([this] { return wallClock; });
    const fs::path taken = used.parent_path() / "RondelmarkSession 2014-05-03 09.07.05.tmp.rds";
    fs::remove(taken);
    std::ofstream(taken) << "keep";
    ASSERT_TRUE(recorder->RequestStart(rdgui::StoreSilently, L""));
    recorder->KeyframeReady();
    EXPECT_TRUE(recorder->IsStarting());
    EXPECT_EQ(rdtest::LogFolder::ReadFile(taken), "keep");
    ++wallClock;
    ASSERT_TRUE(recorder->RequestStart(rdgui::StoreSilently, L""));
    EXPECT_TRUE(recorder->IsRecording());
    EXPECT_EQ(fs::path(rdhelper::WStringToUtf8(recorder->GetTemporaryFilePath())).filename(),
              "RondelmarkSession 2014-05-03 09.07.06.tmp.rds");
}

TEST_F(CSessionRecorderTest, EveryStateChangeRaisesOneEventForTheAttachedSession)
{
    std::vector<std::pair<int32_t, int32_t>> events;
    auto connection = rdshared::CEventHub::GetInstance()->Connect(
        rdshared::EVENT_SESSION_RECORDER_STATE_CHANGED,
        [&](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
            events.emplace_back(properties->GetInt(rdshared::EventParam::SessionID),
                                properties->GetInt(rdshared::EventParam::SessionRecorderState));
        });
    auto session = std::make_shared<TestSession>();
    recorder->SetSession(session);
    auto later = std::make_shared<TestSession>();
    recorder->SetSession(later);
    EXPECT_TRUE(recorder->IsSameSession(session));
    EXPECT_FALSE(recorder->IsSameSession(later)) << "a live session is never replaced";
    rdshared::CEventProperties ours, other;
    ours.SetInt(rdshared::EventParam::SessionID, kSessionId);
    other.SetInt(rdshared::EventParam::SessionID, kSessionId + 1);
    EXPECT_FALSE(recorder->IsOtherSession(ours));
    EXPECT_TRUE(recorder->IsOtherSession(other));

    BringTo(rdgui::Starting);
    ASSERT_TRUE(recorder->RequestStart(rdgui::StoreSilently, L"")); // still waiting: no new event
    recorder->KeyframeReady();
    ASSERT_TRUE(recorder->RequestPause());
    ASSERT_TRUE(recorder->RequestStart(rdgui::StoreSilently, L""));
    ASSERT_TRUE(recorder->RequestStop());
    recorder->SetNewStateAndTriggerEvent(rdgui::Stopped);
    const int32_t s = kSessionId;
    EXPECT_EQ(events, (std::vector<std::pair<int32_t, int32_t>>{{s, 4}, {s, 1}, {s, 2}, {s, 1}, {s, 3}}));
    EXPECT_EQ(recorder->stateChanges, 4) << "start, pause, resume, stop";

    recorder->DetachSession();
    EXPECT_TRUE(recorder->IsOtherSession(ours));
    EXPECT_FALSE(recorder->IsSameSession(std::weak_ptr<rdshared::CServerClientBase>()));
    BringTo(rdgui::Starting);
    EXPECT_EQ(events.size(), 5u) << "no session, no event";
    connection.disconnect();
}

TEST_F(CSessionRecorderTest, OnlyTheStartFromStoppedSetsHowTheRecordingIsStored)
{
    BringTo(rdgui::Starting);
    ASSERT_TRUE(recorder->RequestStart(rdgui::StoreInteractively, L"/elsewhere"));
    recorder->KeyframeReady();
    ASSERT_TRUE(recorder->RequestPause());
    ASSERT_TRUE(recorder->RequestStart(rdgui::StoreInteractively, L"/elsewhere"));
    EXPECT_EQ(recorder->GetStoreMode(), rdgui::StoreSilently);
    EXPECT_EQ(recorder->GetStorageDirectory(), rdhelper::Utf8ToWString(out.string()));
    ASSERT_TRUE(recorder->RequestStop());
    EXPECT_EQ(recorder->GetStoreMode(), rdgui::StoreInteractively) << "reset by the stop";
    EXPECT_EQ(recorder->GetStorageDirectory(), L"");
}

TEST_F(CSessionRecorderTest, RecordTimesContinueWhereThePauseBegan)
{
    BringTo(rdgui::Recording);
    clock.Advance(1000);
    ASSERT_TRUE(recorder->RequestPause());
    clock.Advance(5000);
    ASSERT_TRUE(recorder->RequestStart(rdgui::StoreSilently, L""));
    EXPECT_TRUE(recorder->IsRecording());
    clock.Advance(500);
    EXPECT_EQ(recorder->RecordingTime(), 1500u);
}

TEST_F(CSessionRecorderTest, AStopWhileABlockIsWrittenIsNotLost)
{
    BringTo(rdgui::Recording);
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, release = false;
    std::thread writer([&] {
        std::lock_guard state(recorder->StateLock());
        std::unique_lock guard(lock);
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return held; });
    }
    EXPECT_FALSE(FromOtherThread([&] { return recorder->RequestPause(); }));
    EXPECT_TRUE(FromOtherThread([&] { return recorder->RequestStop(); }));
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    writer.join();
    loop->RunPending();
    EXPECT_TRUE(recorder->IsStopped());
}

TEST_F(CSessionRecorderTest, AStoppedRecordingIsStoredAndReadsBack)
{
    auto session = std::make_shared<TestSession>();
    recorder->SetSession(session);
    BringTo(rdgui::Recording);
    const fs::path temporary = rdhelper::WStringToUtf8(recorder->GetTemporaryFilePath());
    clock.Advance(250);
    ASSERT_TRUE(FromOtherThread([&] { return recorder->RequestStop(); }));
    loop->RunPending();
    EXPECT_TRUE(recorder->IsStopped());
    EXPECT_TRUE(recorder->GetTemporaryFilePath().empty());

    const std::wstring partner =
        rdshared::CServerClientBase::GetParticipantNameOf(session, CSessionRecorder::kPartnerNameOptions);
    const fs::path stored =
        out / rdhelper::WStringToUtf8(CSessionRecorder::BuildDestinationFileName(partner, L"2014-05-03 09.07", false));
    EXPECT_FALSE(fs::exists(temporary));
    std::ifstream in(stored, std::ios::binary);
    rdgui::RecordedSessionReader reader(in);
    ASSERT_TRUE(reader.ReadHeader());
    EXPECT_EQ(reader.HeaderValues().at("ServerID"),
              rdshared::CServerClientBase::GetParticipantNameOf(session, CSessionRecorder::kPartnerNameOptions));
    rdgui::RecordedSessionReader::Block block;
    ASSERT_TRUE(reader.ReadBlock(block));
    ASSERT_EQ(block.records.size(), 1u);
    EXPECT_EQ(block.records[0].time, 250u);
    EXPECT_EQ(std::vector<uint8_t>(block.Command(block.records[0]), block.Command(block.records[0]) + 2),
              (std::vector<uint8_t>{0, 0}));
    EXPECT_FALSE(reader.ReadBlock(block));
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_TRUE(reader.ReadMetadata().has_value());
}

TEST_F(CSessionRecorderTest, AStartDuringTheStopIsNeitherLostNorTakenForTheStoppedRecording)
{
    auto session = std::make_shared<TestSession>();
    recorder->SetSession(session);
    BringTo(rdgui::Recording);
    clock.Advance(10);
    // Whoever follows the state event may start the next recording at once, with its own mode.
    const fs::path next = scratch.Path() / "next";
    auto connection = rdshared::CEventHub::GetInstance()->Connect(
        rdshared::EVENT_SESSION_RECORDER_STATE_CHANGED,
        [&](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
            if (properties->GetInt(rdshared::EventParam::SessionRecorderState) == rdgui::Stopped)
                recorder->RequestStart(rdgui::StoreInteractively, rdhelper::Utf8ToWString(next.string()));
        });
    rdtest::ScopedDialogViews views;
    ASSERT_TRUE(recorder->RequestStop());
    connection.disconnect();
    EXPECT_TRUE(views->panels.empty()) << "stored silently, as its start said";
    EXPECT_FALSE(fs::exists(next));
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    // And the start made on the event is not lost to the stop's reset.
    EXPECT_TRUE(recorder->IsStarting());
    EXPECT_EQ(recorder->GetStoreMode(), rdgui::StoreInteractively);
    EXPECT_EQ(recorder->GetStorageDirectory(), rdhelper::Utf8ToWString(next.string()));
}

TEST_F(CSessionRecorderTest, AStartWhileTheSavePanelIsUpBeginsAfresh)
{
    rdtest::ScopedDialogViews views;
    auto session = std::make_shared<TestSession>();
    recorder->SetSession(session);
    ASSERT_TRUE(recorder->RequestStart(rdgui::StoreInteractively, L""));
    recorder->KeyframeReady();
    bool restarted = false;
    views->onPanel = [&] {
        ++wallClock;
        restarted = recorder->RequestStart(rdgui::StoreInteractively, L"");
        EXPECT_TRUE(recorder->IsStarting()) << "waits for a new keyframe, no file of the old recording";
        EXPECT_TRUE(recorder->GetTemporaryFilePath().empty());
    };
    fs::create_directory(out);
    views->panelAnswers.push_back(rdhelper::Utf8ToWString((out / "chosen.rds").string()));
    ASSERT_TRUE(recorder->RequestStop());
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(fs::exists(out / "chosen.rds"));
    EXPECT_TRUE(recorder->IsStarting());
}

TEST_F(CSessionRecorderTest, UnfinishedRecordingsAreNotStored)
{
    // Stopped while starting: no temporary file was ever made.
    BringTo(rdgui::Starting);
    ASSERT_TRUE(recorder->RequestStop());
    EXPECT_TRUE(recorder->IsStopped());
    EXPECT_FALSE(fs::exists(PrivateFolder() / "RondelmarkSession 2014-05-03 09.07.05.tmp.rds"));

    // Stopped before the header was written: the file is no recording and stays where it was.
    BringTo(rdgui::Recording);
    const fs::path temporary = rdhelper::WStringToUtf8(recorder->GetTemporaryFilePath());
    ASSERT_TRUE(recorder->RequestStop());
    loop->RunPending();
    EXPECT_TRUE(recorder->IsStopped());
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::exists(temporary));
    // The recorder starts afresh after it.
    BringTo(rdgui::Starting);
}

TEST_F(CSessionRecorderTest, DestinationNamesArePlainFileNames)
{
    const auto name = [](const std::wstring& partner, bool silent) {
        return CSessionRecorder::BuildDestinationFileName(partner, L"2014-05-03 09.07", silent);
    };
    EXPECT_EQ(name(L"Office", false), L"Office_2014-05-03 09.07.rds");
    EXPECT_EQ(name(L"Office", true), L"Office_2014-05-03 09.07%1%.rds");
    EXPECT_EQ(name(L"a:b/../c", false), L"a_b_.._c_2014-05-03 09.07.rds");
    EXPECT_EQ(name(std::wstring(L"x\ny\0z", 5), false), L"x_y_z_2014-05-03 09.07.rds");
    EXPECT_EQ(name(L"100%1%", true), L"100%1%_2014-05-03 09.07%1%.rds");
    const std::wstring longName = name(std::wstring(300, L'\u00e9'), true);
    EXPECT_LE(rdhelper::WStringToUtf8(longName).size() + 6, 255u) << "room for \" (999)\"";
    // However long the name the partner gives, it is cut in one pass.
    EXPECT_EQ(name(std::wstring(200000, L'x'), false), std::wstring(200, L'x') + L"_2014-05-03 09.07.rds");
}

} // namespace
} // namespace csessionrecordertest
