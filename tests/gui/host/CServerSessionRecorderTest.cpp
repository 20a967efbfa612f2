// The incoming session's recorder: when the settings make it start by itself and what it then
// tells the partner and the desktop process; a recording whose keyframe is the screen copy that the
// updates built, the whole screen to its last row and column; the desktop process's local image
// taken only when it fits the session's screen; the images' depth and bounds from the display
// parameters; the back-monitor widget's region copy; and silence towards the widget and the
// desktop process once the session has ended.
#include "gui/host/CServerSessionRecorder.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/host/AutoRecordingSettings.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/IRDWidgetBackmonitor.h"
#include "gui/host/PixelDepthConversion.h"
#include "media/CRemoteAudioSender.h"
#include "platform/MonotonicClock.h"
#include "screen/BitmapHelper.h"
#include "screen/CBitmapBuffer.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "session/CServerClientBase.h"
#include "session/ClientSettingsKeys.h"
#include "screen/RecordedSessionReader.h"
#include "settings/Settings.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingCommands.h"
#include "support/MemoryStorage.h"
#include "support/ScratchFolder.h"
#include "support/ScriptedSyncService.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cserversessionrecordertest {
namespace {

using rdgui::CServerSessionRecorder;
using rdgui::CServerThreadInfo;
using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
namespace RemoteControl = rdgui::AutoRecordingSettings::RemoteControl;

class FakeBackMonitor : public rdgui::IRDWidgetBackmonitor {
public:
    struct Size {
        int32_t width, height, depth;
        bool operator==(const Size&) const = default;
    };
    struct Rect {
        CRect rect;
        bool flush;
        bool operator==(const Rect&) const = default;
    };
    uint32_t GetType() const override { return kType; }
    void ShowView() override {}
    void Activate(uint32_t) override {}
    void OnScreenParameters(uint32_t width, uint32_t height, uint32_t depth, bool, bool) override
    {
        sizes.push_back({int32_t(width), int32_t(height), int32_t(depth)});
    }
    void InvalidateRect(const CRect& rect, bool flush) override { rects.push_back({rect, flush}); }
    void InvalidateAll() override {}
    CRect GetVisibleRect() const override { return {}; }
    void DetachSession() override
    {
        ++resets;
        IRDWidgetBackmonitor::DetachSession();
    }
    void OnRecorderStateChanged() override { ++stateChanges; }

    std::vector<Size> sizes;
    std::vector<Rect> rects;
    int resets = 0;
    int stateChanges = 0;
};

class ServerSessionRecorderTest : public testing::Test {
protected:
    static constexpr uint32_t kSessionId = 6130;
    static constexpr int32_t kOwnClient = 424242;
    static constexpr rdhelper::ParticipantIdentifier kOwn{kSessionId, kOwnClient};
    static constexpr rdhelper::ParticipantIdentifier kPartner{kSessionId, 777001};

    class Session : public rdshared::CServerClientBase {
    public:
        using CServerClientBase::CServerClientBase;
        int GetSessionSide() override { return 1; }
    };

    ServerSessionRecorderTest()
    {
        ::setenv("TMPDIR", scratch.Path().c_str(), 1);
        rdhelper::SetModuleType(1);
        rdgui::CMainThreadCall::SetLoop(loop);
        rdshared::InterProcessSharedInstance.Set(link);
        rdshared::UserSettingsInstance.Set(settings);
        settings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, kOwnClient, true, rdhelper::ChangedByUser);
        settings->SetValue(rdhelper::Settings::kVersion, std::wstring(L"15.7.3"), true, rdhelper::ChangedByUser);
        settings->SetValue(rdshared::UserSettingsKeys::ConfirmRecordingRemoteControl, false, true, rdhelper::ChangedByUser);
        settings->SetValue(rdshared::UserSettingsKeys::ConfirmRecordingMeeting, false, true, rdhelper::ChangedByUser);
        RemoteControl::SetStorageFactoryForTesting([this] { return machine; });
    }
    ~ServerSessionRecorderTest() override
    {
        if (recorder)
            recorder->UnregisterFromEvents();
        recorder.reset();
        socket->Close(false);
        RemoteControl::SetStorageFactoryForTesting({});
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        savedTmp ? ::setenv("TMPDIR", savedTmp->c_str(), 1) : ::unsetenv("TMPDIR");
    }

    // The session in its mode, with the own participant (presenter) and, unless left out, the partner.
    void Init(uint32_t mode, bool withPartner = true)
    {
        params = std::make_shared<rdshared::CConnectParam>();
        session = std::make_shared<Session>(params);
        params->SessionID = kSessionId;
        params->SetConnectionMode(mode);
        params->ParticipantManager->SetConnectParams(params);
        session->SetSocket(socket);
        link->SetReceiver([this](const std::shared_ptr<BCommand>& command) { session->ProcessIpcCommand(command); });
        std::vector<std::shared_ptr<BCommand>> registry{rdtest::meeting::Participant(kOwn, 1, L"Own Desk")};
        if (withPartner)
            registry.push_back(rdtest::meeting::Participant(kPartner, 2, L"Partner Desk"));
        link->SetRegistry(kSessionId, registry);
        session->InitParticipantManager();
        link->AnswerSynchronisations();
        link->sent.clear();

        CServerSessionRecorder::Services services;
        services.sessionScreen = [this](const CServerSessionRecorder::Session&) { return screen; };
        services.findBackMonitor = [this](const CServerSessionRecorder::Session& of) {
            return std::shared_ptr<rdgui::IRDWidgetBackmonitor>(of ? widget : panelWidget);
        };
        services.subscribeAudio = [this](const CServerSessionRecorder::Session&, CServerSessionRecorder::AudioHandler handler) {
            const auto connection = sound->AddLocalSubscriber(std::move(handler));
            return std::function<void()>([this, connection] { sound->RemoveLocalSubscriber(connection); });
        };
        recorder = CServerSessionRecorder::Create(services);
        recorder->SetSession(session);
        recorder->RegisterForEvents();
    }
    void EnableMachineRecording(bool enabled)
    {
        machine->Put(RemoteControl::kEnabledKey, int32_t(enabled));
        machine->Put(RemoteControl::kStoragePathKey, rdhelper::Utf8ToWString(out.string()));
        machine->Put(RemoteControl::kConfirmKey, int32_t(0));
    }

    static BCommand DisplayParams(uint32_t width, uint32_t height, uint32_t depth, uint32_t tileSize = 0)
    {
        BCommand command(1, BCommand::ClassSession);
        command.SetParamU32(0, width);
        command.SetParamU32(1, height);
        command.SetParamU32(2, depth);
        if (tileSize)
            command.SetParamU32(12, tileSize);
        return command;
    }
    static BCommand UpdateOf(const CBitmapBuffer& picture, const CRect& rect)
    {
        const rdshared::EncodedUpdate encoded = rdshared::BitmapHelper::CreateUpdate(picture, rect, 100);
        BCommand command(2, BCommand::ClassSession);
        rdgui::WriteUpdateHeader(command, encoded);
        command.SetParam(5, encoded.buffer->GetData(), int32_t(encoded.buffer->GetLength()));
        return command;
    }
    // The acknowledgement request that closes a frame.
    static BCommand FrameEnd()
    {
        BCommand command(2, BCommand::ClassSession);
        command.SetParamU32(6, 1);
        return command;
    }
    static BCommand LocalImage(int32_t width, int32_t height, int32_t depth, std::vector<uint8_t> pixels,
                               CRect rect = CRect(0, 0, 8, 8))
    {
        BCommand command(CServerSessionRecorder::kTypeLocalScreenImage, BCommand::ClassSessionControl);
        const int32_t values[4] = {rect.left, rect.top, rect.right, rect.bottom};
        command.SetParam(1, values, sizeof values);
        command.SetParam(2, pixels.data(), int32_t(pixels.size()));
        command.SetParamU32(3, uint32_t(width));
        command.SetParamU32(4, uint32_t(height));
        command.SetParamU32(5, uint32_t(depth));
        return command;
    }
    // A screen of noise, the unused fourth byte clear.
    static std::shared_ptr<CBitmapBuffer> Picture(uint32_t width, uint32_t height)
    {
        auto picture = std::make_shared<CBitmapBuffer>(width, height, 32);
        uint32_t seed = 4711;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width * 4; ++x) {
                seed = seed * 1103515245u + 12345u;
                picture->GetData()[y * picture->GetStride() + x] = x % 4 == 3 ? 0 : uint8_t(seed >> 16);
            }
        return picture;
    }
    static ::testing::AssertionResult SamePixels(const CBitmapBuffer& a, const CBitmapBuffer& b)
    {
        for (uint32_t y = 0; y < a.GetHeight(); ++y)
            for (uint32_t x = 0; x < a.GetWidth() * 4; ++x)
                if (x % 4 != 3 && a.GetData()[y * a.GetStride() + x] != b.GetData()[y * b.GetStride() + x])
                    return ::testing::AssertionFailure() << "pixel (" << x / 4 << ", " << y << ")";
        return ::testing::AssertionSuccess();
    }
    // The desktop process's commands of a type, as parameter values.
    std::vector<uint32_t> DesktopValues(uint8_t type, uint8_t param) const
    {
        std::vector<uint32_t> values;
        for (const auto& entry : link->sent)
            if (entry.destinationMask == 4 && entry.command.GetType() == type &&
                entry.command.GetParamU32(BCommand::ParamSessionId).value == kSessionId)
                values.push_back(entry.command.GetParamU8(param).value);
        return values;
    }
    std::vector<uint64_t> ControlsSent(uint32_t code) const
    {
        std::vector<uint64_t> values;
        for (const BCommand& command : link->SentOf(BCommand::ClassSessionControl, rdshared::CPseudoSocket::ControlCommandType))
            if (command.GetParamU32(rdshared::CPseudoSocket::ParamControlCode).value == code)
                values.push_back(command.GetParamUInt64(rdshared::CPseudoSocket::ParamControlValue).value);
        return values;
    }
    void RaiseSessionEvent(rdshared::eEventType type)
    {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt(rdshared::EventParam::SessionID, int32_t(kSessionId));
        rdshared::CEventHub::GetInstance()->RaiseEvent(type, properties);
    }
    std::vector<std::filesystem::path> Stored() const
    {
        std::vector<std::filesystem::path> stored;
        if (std::filesystem::exists(out))
            for (const auto& entry : std::filesystem::directory_iterator(out))
                stored.push_back(entry.path());
        return stored;
    }
    static std::vector<BCommand> RecordedCommands(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        rdgui::RecordedSessionReader reader(in);
        EXPECT_TRUE(reader.ReadHeader());
        std::vector<BCommand> commands;
        rdgui::RecordedSessionReader::Block block;
        while (reader.ReadBlock(block))
            for (const auto& record : block.records) {
                BCommand command;
                EXPECT_EQ(command.TryDeserialize(block.Command(record), int32_t(record.length)), int32_t(record.length));
                commands.push_back(command);
            }
        return commands;
    }

    std::optional<std::string> savedTmp = [] {
        const char* value = std::getenv("TMPDIR");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }();
    rdtest::ScratchFolder scratch;
    std::filesystem::path out = scratch.Path() / "out";
    rdplatform::ScopedManualClock clock{7000000};
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::ScriptedSyncService> link = std::make_shared<rdtest::ScriptedSyncService>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::MemoryStorage> machine = std::make_shared<rdtest::MemoryStorage>(rdtest::MemoryStorage::ScopeAnyUser);
    std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::GetOrCreate(kSessionId);
    std::shared_ptr<Session> session = std::make_shared<Session>(params);
    std::shared_ptr<FakeBackMonitor> widget = std::make_shared<FakeBackMonitor>();
    std::shared_ptr<FakeBackMonitor> panelWidget = std::make_shared<FakeBackMonitor>();
    std::shared_ptr<rdmultimedia::CRemoteAudioSender> sound = rdmultimedia::CRemoteAudioSender::Create({});
    CServerSessionRecorder::ScreenGeometry screen{64, 48, 32};
    std::shared_ptr<CServerSessionRecorder> recorder;
};

TEST_F(ServerSessionRecorderTest, AutoStartFollowsTheSettingsOfTheSessionsKind)
{
    struct Case {
        uint32_t mode;
        bool machineEnabled;
        bool presentations;
        bool withPartner;
        const char* text;
        bool starts;
    };
    const Case cases[] = {
        {1, true, false, true,
         "AutoStart recording function called and activated (recording will be stored silently without user interaction)",
         true},
        {1, false, false, true,
         "AutoStart recording function called and not activated (auto recording of incoming RemoteControl not activated)",
         false},
        {9, false, true, false, "and not activated (only presenter available)", false},
        {9, false, false, true, "and not activated (auto recording of Meeting not activated)", false},
        {10, true, true, true, "and not activated (unsupported connection mode)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rdtest::LogCapture log{0};
        EnableMachineRecording(c.machineEnabled);
        settings->SetValue(rdshared::UserSettingsKeys::AutorecordPresentation, c.presentations, true,
                           rdhelper::ChangedByUser);
        Init(c.mode, c.withPartner);
        recorder->AutoStart();
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.text), 1);
        EXPECT_EQ(recorder->IsStarting(), c.starts);
        EXPECT_EQ(ControlsSent(CServerSessionRecorder::kControlSessionRecorded),
                  c.starts ? std::vector<uint64_t>{1} : std::vector<uint64_t>{});
        EXPECT_EQ(DesktopValues(30, 1), c.starts ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        EXPECT_EQ(DesktopValues(24, 3), c.starts ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});
        // A second start while recording does nothing.
        recorder->AutoStart();
        EXPECT_EQ(ControlsSent(CServerSessionRecorder::kControlSessionRecorded).size(), c.starts ? 1u : 0u);
        recorder->RequestStop();
        loop->RunPending();
        recorder->UnregisterFromEvents();
        link->sent.clear();
    }
}

TEST_F(ServerSessionRecorderTest, TheRecordingShowsTheWholeScreenThatTheUpdatesBuilt)
{
    EnableMachineRecording(true);
    Init(rdshared::CConnectParam::ModeRemoteControl);
    // The session's start event starts the recording.
    RaiseSessionEvent(rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING);
    ASSERT_TRUE(recorder->IsStarting());
    EXPECT_TRUE(recorder->IsAudioSubscribed());

    recorder->ProcessCommand(DisplayParams(64, 48, 32));
    const auto picture = Picture(64, 48);
    recorder->ProcessCommand(UpdateOf(*picture, CRect(0, 0, 64, 48)));
    EXPECT_FALSE(recorder->IsKeyframePossible()) << "the frame is not closed yet";
    recorder->ProcessCommand(FrameEnd());
    ASSERT_TRUE(recorder->IsKeyframePossible());
    ASSERT_TRUE(recorder->ShouldGenerateKeyframe());
    ASSERT_TRUE(recorder->GenerateKeyframe());
    ASSERT_TRUE(recorder->IsRecording());
    EXPECT_TRUE(SamePixels(*recorder->GetWorkingImage(), *picture)) << "the wait's end keeps the screen copy";

    // A block inside changes after the keyframe; the last row and column only the keyframe holds.
    for (uint32_t y = 10; y < 20; ++y)
        std::memset(picture->GetData() + y * picture->GetStride() + 10 * 4, 0x5a, 10 * 4);
    recorder->ProcessCommand(UpdateOf(*picture, CRect(10, 10, 20, 20)));
    // An update of cached data the recorder's cache does not hold is left out, and recording goes on.
    {
        rdtest::LogCapture log{0};
        BCommand cached = UpdateOf(*picture, CRect(0, 0, 4, 4));
        cached.SetParamU32(14, 5);
        recorder->ProcessCommand(cached);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDCmdUpdate_DataCached - not found in cache!"), 1);
        EXPECT_TRUE(recorder->IsRecording());
    }
    ASSERT_TRUE(recorder->RequestStop());
    loop->RunPending();
    EXPECT_TRUE(recorder->IsStopped());
    EXPECT_FALSE(recorder->IsAudioSubscribed());
    EXPECT_EQ(DesktopValues(30, 1), (std::vector<uint32_t>{1, 1, 0})) << "at the start, the keyframe's start, the stop";
    EXPECT_EQ(panelWidget->stateChanges, 2) << "the panel's widget hears of the file's start and of the stop";

    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    const std::vector<BCommand> commands = RecordedCommands(stored[0]);
    auto replay = std::make_shared<CBitmapBuffer>(64, 48, 32);
    std::memset(replay->GetData(), 0, replay->GetByteSize());
    rdshared::CScreenUpdateDecompressor decoder;
    int keyframes = 0;
    for (const BCommand& command : commands) {
        if (command.GetType() == 25) {
            ++keyframes;
            const auto rect = command.GetParam(1);
            ASSERT_EQ(rect.length, 16u);
            int32_t values[4];
            std::memcpy(values, rect.data.get(), sizeof values);
            EXPECT_EQ((std::vector<int32_t>(values, values + 4)), (std::vector<int32_t>{0, 0, 63, 47}))
                << "inclusive edges: the full 64 x 48";
        }
        EXPECT_FALSE(command.HasParam(14)) << "no record names cached data";
        if (command.GetType() == 2 || command.GetType() == 25)
            decoder.DecompressScreenUpdate(command, replay, {}, true);
    }
    EXPECT_EQ(keyframes, 1);
    EXPECT_TRUE(SamePixels(*replay, *picture));
}

TEST_F(ServerSessionRecorderTest, ALocalImageIsTakenOnlyWhenItFitsTheSessionsScreen)
{
    rdtest::LogCapture log{0};
    screen = {8, 4, 32};
    Init(rdshared::CConnectParam::ModeRemoteControl);
    const std::vector<uint8_t> pixels(8 * 4 * 4, 0x7e);
    struct Case {
        BCommand command;
        bool taken;
    };
    const Case cases[] = {
        {LocalImage(9, 4, 32, std::vector<uint8_t>(9 * 4 * 4, 1)), false},
        {LocalImage(8, 4, 16, std::vector<uint8_t>(8 * 4 * 2, 1)), false},
        {LocalImage(8, 4, 32, std::vector<uint8_t>(8 * 4 * 4 - 1, 1)), false},
        {LocalImage(8, 4, 32, std::vector<uint8_t>(8 * 4 * 4 + 4, 1)), false},
        {LocalImage(8, 4, 32, pixels, CRect(-5, -5, 100, 100)), true},
    };
    for (const Case& c : cases) {
        widget->rects.clear();
        recorder->ReceivedLocalScreenImage(c.command);
        EXPECT_EQ(widget->rects.size(), c.taken ? 1u : 0u);
    }
    const auto working = recorder->GetWorkingImage();
    ASSERT_TRUE(working);
    EXPECT_EQ(std::vector<uint8_t>(working->GetData(), working->GetData() + working->GetByteSize()), pixels);
    EXPECT_EQ(widget->rects.at(0), (FakeBackMonitor::Rect{CRect(0, 0, 8, 4), true})) << "clipped to the image";

    // A desktop process that keeps sending images of another size is logged a few times a minute.
    for (int i = 0; i < 50; ++i)
        recorder->ReceivedLocalScreenImage(LocalImage(1920, 1080, 32, {1}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "does not fit the session's screen"),
              int(CServerSessionRecorder::kLogLinesPerWindow));

    // Nothing while recording: the updates build the copy then.
    EnableMachineRecording(true);
    recorder->AutoStart();
    ASSERT_TRUE(recorder->IsStarting());
    widget->rects.clear();
    recorder->ReceivedLocalScreenImage(LocalImage(8, 4, 32, pixels));
    EXPECT_TRUE(widget->rects.empty());
}

TEST_F(ServerSessionRecorderTest, DisplayParametersSizeTheImagesWithinBounds)
{
    Init(rdshared::CConnectParam::ModeRemoteControl);
    struct Case {
        BCommand command;
        std::optional<FakeBackMonitor::Size> image;
    };
    const Case cases[] = {
        {DisplayParams(40, 30, 16, 16), FakeBackMonitor::Size{40, 30, 32}},
        {DisplayParams(0, 30, 32), FakeBackMonitor::Size{40, 30, 32}},
        {DisplayParams(50, 20, 16), FakeBackMonitor::Size{50, 20, 16}},
        {DisplayParams(16385, 20, 32), FakeBackMonitor::Size{50, 20, 16}},
        {DisplayParams(50, 20, 24), FakeBackMonitor::Size{50, 20, 16}},
    };
    for (const Case& c : cases) {
        recorder->ProcessCommand(c.command);
        const auto image = recorder->GetDesktopImage();
        ASSERT_TRUE(image);
        EXPECT_EQ((FakeBackMonitor::Size{int32_t(image->GetWidth()), int32_t(image->GetHeight()),
                                         int32_t(image->GetBitsPerPixel())}),
                  *c.image);
        int32_t width = 0, height = 0, depth = 0;
        recorder->GetDesktopSize(width, height, depth);
        EXPECT_EQ((FakeBackMonitor::Size{width, height, depth}), *c.image);
    }
    EXPECT_EQ(widget->sizes.back(), (FakeBackMonitor::Size{50, 20, 16}));
    EXPECT_EQ(widget->resets, 2);
    EXPECT_FALSE(recorder->GetTileArrayRecorder()) << "tiles are re-encoded only while recording";

    // While recording, a tile size brings the tile recorder, and none takes it away.
    EnableMachineRecording(true);
    recorder->AutoStart();
    ASSERT_TRUE(recorder->IsStarting());
    recorder->ProcessCommand(DisplayParams(64, 64, 32, 16));
    EXPECT_TRUE(recorder->GetTileArrayRecorder());
    recorder->ProcessCommand(DisplayParams(64, 64, 32));
    EXPECT_FALSE(recorder->GetTileArrayRecorder());
}

// The back monitor shows the presented screen whether or not it is recorded: the updates build
// the screen copy and reach the widget without a recording.
TEST_F(ServerSessionRecorderTest, WithoutARecordingTheUpdatesStillBuildTheScreenCopyTheWidgetShows)
{
    Init(rdshared::CConnectParam::ModeRemoteControl);
    ASSERT_FALSE(recorder->IsRecording() || recorder->IsStarting());
    recorder->ProcessCommand(DisplayParams(64, 48, 32));
    widget->rects.clear();
    const auto picture = Picture(64, 48);
    recorder->ProcessCommand(UpdateOf(*picture, CRect(0, 0, 64, 48)));
    recorder->ProcessCommand(FrameEnd());
    EXPECT_TRUE(SamePixels(*recorder->GetWorkingImage(), *picture));
    EXPECT_FALSE(widget->rects.empty());
    EXPECT_FALSE(recorder->GetTileArrayRecorder());
    EXPECT_TRUE(Stored().empty()) << "nothing is recorded";
}

TEST_F(ServerSessionRecorderTest, TheWidgetsRegionIsGrownByFourPixelsWithinTheImage)
{
    Init(rdshared::CConnectParam::ModeRemoteControl);
    recorder->ProcessCommand(DisplayParams(20, 10, 32));
    const auto working = recorder->GetWorkingImage();
    const auto display = recorder->GetDesktopImage();
    std::memset(working->GetData(), 0xff, working->GetByteSize());
    std::memset(display->GetData(), 0, display->GetByteSize());
    {
        std::lock_guard lock(recorder->GetImageMutex());
        recorder->UpdateRegion(CRect(15, 2, 18, 3));
    }
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            const bool inside = x >= 11 && y <= 6;
            EXPECT_EQ(display->GetData()[y * display->GetStride() + x * 4], inside ? 0xff : 0) << x << ", " << y;
        }
}

TEST_F(ServerSessionRecorderTest, AfterTheSessionEndedTheWidgetAndTheDesktopProcessHearNothingMore)
{
    EnableMachineRecording(true);
    Init(rdshared::CConnectParam::ModeRemoteControl);
    recorder->AutoStart();
    recorder->ProcessCommand(DisplayParams(32, 16, 32));
    ASSERT_TRUE(recorder->IsStarting());
    link->sent.clear();
    const size_t sizes = widget->sizes.size();

    RaiseSessionEvent(rdshared::EVENT_RD_SESSION_END);
    loop->RunPending();
    EXPECT_TRUE(recorder->IsSessionEnded());
    EXPECT_TRUE(recorder->IsStopped());
    recorder->ProcessCommand(DisplayParams(40, 16, 32));
    EXPECT_EQ(widget->sizes.size(), sizes);
    EXPECT_TRUE(DesktopValues(30, 1).empty());
}

// The recorder as the running incoming session owns it: made by the session's start, fed by its
// socket and its service's commands.
class IncomingSessionRecorderTest : public ServerSessionRecorderTest {
protected:
    ~IncomingSessionRecorderTest() override { incoming.reset(); }
    void Start(uint32_t mode)
    {
        auto incomingParams = std::make_shared<rdshared::CConnectParam>();
        incomingParams->SessionID = kSessionId;
        incomingParams->SetConnectionMode(mode);
        incoming = rdgui::CServerThreadInfo::CreateForSocketNumber(incomingParams, kSessionId);
        recorder = std::dynamic_pointer_cast<CServerSessionRecorder>(incoming->GetSessionRecorder());
    }
    void Deliver(const BCommand& command) { socket->Deliver(std::make_shared<BCommand>(command)); }
    // The screen that the recording's updates and keyframes draw.
    static std::shared_ptr<CBitmapBuffer> Replayed(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                                   int& keyframes)
    {
        auto replay = std::make_shared<CBitmapBuffer>(width, height, 32);
        std::memset(replay->GetData(), 0, replay->GetByteSize());
        rdshared::CScreenUpdateDecompressor decoder;
        keyframes = 0;
        for (const BCommand& command : RecordedCommands(path)) {
            keyframes += command.GetType() == 25;
            if (command.GetType() == 2 || command.GetType() == 25)
                decoder.DecompressScreenUpdate(command, replay, {}, true);
        }
        return replay;
    }

    std::shared_ptr<rdgui::CServerThreadInfo> incoming;
};

TEST_F(IncomingSessionRecorderTest, AnAutomaticallyRecordedSessionStoresTheScreenItsCommandsBuilt)
{
    EnableMachineRecording(true);
    Start(rdshared::CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(recorder->IsStarting()) << "started with the session";
    EXPECT_EQ(ControlsSent(CServerSessionRecorder::kControlSessionRecorded), (std::vector<uint64_t>{1}));
    EXPECT_EQ(incoming->GetLocalDesktop().get(), static_cast<rdgui::ILocalDesktop*>(recorder.get()));

    // The desktop process's copy of the stream builds the screen; its display parameters are the
    // session's.
    const auto fromDesktop = [&](const BCommand& command) {
        incoming->ReceivedDesktopScreen(std::make_shared<BCommand>(command));
    };
    const auto picture = Picture(64, 48);
    fromDesktop(DisplayParams(64, 48, 32));
    EXPECT_EQ(incoming->GetDisplayWidth(), 64);
    fromDesktop(UpdateOf(*picture, CRect(0, 0, 64, 48)));
    EXPECT_TRUE(recorder->IsStarting()) << "no keyframe before the frame is whole";
    fromDesktop(FrameEnd());
    // The whole frame's end takes the due keyframe, which opens the file: a still screen sends
    // no next update to wait for.
    ASSERT_TRUE(recorder->IsRecording());
    Deliver(BCommand(CServerThreadInfo::kTypeChat, BCommand::ClassSession));
    for (uint32_t y = 10; y < 20; ++y)
        std::memset(picture->GetData() + y * picture->GetStride() + 10 * 4, 0x5a, 10 * 4);
    fromDesktop(UpdateOf(*picture, CRect(10, 10, 20, 20)));
    // A keyframe at most every 10 s: the following frames write none.
    fromDesktop(FrameEnd());
    fromDesktop(FrameEnd());
    Deliver(BCommand(CServerThreadInfo::kTypeChat, BCommand::ClassSession));

    // The session's end, as the session manager raises it (the ID unsigned), stores the recording.
    auto ended = std::make_shared<rdshared::CEventProperties>();
    ended->SetUInt(rdshared::EventParam::SessionID, kSessionId);
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_RD_SESSION_END, ended);
    loop->RunPending();
    EXPECT_TRUE(recorder->IsStopped());
    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    int keyframes = 0;
    EXPECT_TRUE(SamePixels(*Replayed(stored[0], 64, 48, keyframes), *picture));
    EXPECT_EQ(keyframes, 1);
}

TEST_F(IncomingSessionRecorderTest, TheDesktopProcesssImageReachesTheRecorderOnTheMainThreadOnlyWhileNotRecording)
{
    Start(rdshared::CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(recorder->IsStopped()) << "automatic recording is off";
    const std::vector<uint8_t> pixels(8 * 4 * 4, 0x3c);
    const auto image = std::make_shared<BCommand>(LocalImage(8, 4, 32, pixels));
    const auto taken = [&] {
        const auto working = recorder->GetWorkingImage();
        return working && std::vector<uint8_t>(working->GetData(), working->GetData() + working->GetByteSize()) == pixels;
    };
    // The image is measured against the desktop process's own display parameters, never the
    // partner's.
    Deliver(DisplayParams(8, 4, 32));
    incoming->ProcessIpcCommand(image);
    loop->RunPending();
    EXPECT_FALSE(taken()) << "measured against the partner's display parameters";
    incoming->ReceivedDesktopScreen(std::make_shared<BCommand>(DisplayParams(8, 4, 32)));

    std::thread([&] { EXPECT_TRUE(incoming->ProcessIpcCommand(image)); }).join();
    EXPECT_FALSE(taken()) << "not on the service's thread";
    loop->RunPending();
    EXPECT_TRUE(taken());

    // While recording the updates build the copy; the image is not even posted.
    EnableMachineRecording(true);
    recorder->AutoStart();
    ASSERT_TRUE(recorder->IsStarting());
    std::thread([&] { incoming->ProcessIpcCommand(image); }).join();
    EXPECT_EQ(loop->RunPending(), 0u);
    incoming->StopRecorder();
    loop->RunPending();
    EXPECT_TRUE(recorder->IsStopped());
}

TEST_F(IncomingSessionRecorderTest, AMeetingWaitsForItsStartEventAndTheRecorderGoesWithItsSession)
{
    rdtest::LogCapture log{0};
    Start(rdshared::CConnectParam::ModeMeeting);
    ASSERT_TRUE(recorder);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AutoStart recording function called"), 0);
    RaiseSessionEvent(rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "auto recording of Meeting not activated"), 1);

    const std::weak_ptr<CServerSessionRecorder> weak = recorder;
    recorder.reset();
    incoming.reset();
    EXPECT_TRUE(weak.expired()) << "the session owned it";
    RaiseSessionEvent(rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AutoStart"), 1);
}

// Only the desktop process's stream feeds the copy of this screen: a partner's update, cursor or
// keyframe neither paints the copy nor reaches the recording.
TEST_F(IncomingSessionRecorderTest, APartnersScreenUpdateDoesNotPaintTheRecordingOfThisScreen)
{
    EnableMachineRecording(true);
    Start(rdshared::CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(recorder);
    const auto fromDesktop = [&](const BCommand& command) {
        incoming->ReceivedDesktopScreen(std::make_shared<BCommand>(command));
    };
    const auto picture = Picture(64, 48);
    fromDesktop(DisplayParams(64, 48, 32));
    fromDesktop(UpdateOf(*picture, CRect(0, 0, 64, 48)));
    fromDesktop(FrameEnd());
    Deliver(BCommand(CServerThreadInfo::kTypeChat, BCommand::ClassSession));
    ASSERT_TRUE(recorder->IsRecording());

    // The partner sends a screen of its own over the session.
    auto forged = std::make_shared<CBitmapBuffer>(64, 48, 32);
    std::memset(forged->GetData(), 0x11, forged->GetByteSize());
    Deliver(UpdateOf(*forged, CRect(0, 0, 64, 48)));
    Deliver(FrameEnd());
    BCommand forgedKeyframe = UpdateOf(*forged, CRect(0, 0, 64, 48));
    forgedKeyframe.SetType(25);
    Deliver(forgedKeyframe);
    const auto working = recorder->GetWorkingImage();
    ASSERT_TRUE(working);
    EXPECT_TRUE(SamePixels(*working, *picture)) << "the copy of this screen took the partner's pixels";

    auto ended = std::make_shared<rdshared::CEventProperties>();
    ended->SetUInt(rdshared::EventParam::SessionID, kSessionId);
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_RD_SESSION_END, ended);
    loop->RunPending();
    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    int keyframes = 0;
    EXPECT_TRUE(SamePixels(*Replayed(stored[0], 64, 48, keyframes), *picture)) << "the recording shows the partner's screen";
    EXPECT_EQ(keyframes, 1);
}

// A partner's display parameters would size the recorder's two images (each up to 16384 x 16384 x
// 32 bits) and throw away the copy of this screen that the desktop process built.
TEST_F(IncomingSessionRecorderTest, APartnersDisplayParametersDoNotResizeTheRecordersImages)
{
    Start(rdshared::CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder->IsStopped());
    incoming->ReceivedDesktopScreen(std::make_shared<BCommand>(DisplayParams(64, 48, 32)));
    ASSERT_TRUE(recorder->GetWorkingImage());

    Deliver(DisplayParams(4096, 4096, 32));
    const auto working = recorder->GetWorkingImage();
    const auto display = recorder->GetDesktopImage();
    ASSERT_TRUE(working);
    ASSERT_TRUE(display);
    EXPECT_EQ(working->GetWidth(), 64u);
    EXPECT_EQ(working->GetHeight(), 48u);
    EXPECT_EQ(display->GetByteSize(), 64u * 48u * 4u);
}

} // namespace
} // namespace cserversessionrecordertest
