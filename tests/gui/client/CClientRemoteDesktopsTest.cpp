// The client session's remote desktops per screen stream on a pair of pseudo sockets: streams bind
// the unbound remote desktop before a new one is made, the loss of a stream closes all but the one
// showing the lowest monitor, screen commands reach the remote desktop of their stream (one reply
// per frame), and the display parameters, session events and secure desktop act on the session.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/ModuleType.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/remote/ClientTabBase.h"
#include "gui/remote/ClientWindowBase.h"
#include "gui/remote/RemoteCursor.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "session/DataStream.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingCommands.h"
#include "support/ParticipantList.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/CRemoteDesktopPanelView.h"
#include "ui/remote/ClientViewMediator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cclientremotedesktopstest {
namespace {

using rdgui::CClient;
using rdgui::CRemoteDesktop;
using rdgui::CRemoteDesktopPanelView;
using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
using rdshared::CScreenUpdateDecompressor;

constexpr uint32_t kOwnSession = 6410, kPartnerSession = 6411;
constexpr rdhelper::ParticipantIdentifier kPartner{0x01020305u, 8};
// The meeting's participants as a full synchronisation numbers them.
constexpr rdhelper::ParticipantIdentifier kOwnInMeeting{kOwnSession, 10}, kPresenter{kOwnSession, 20},
    kSpectator{kOwnSession, 21};

std::shared_ptr<BCommand> DisplayParams(uint32_t width, uint32_t height, int32_t monitor = -2)
{
    auto command = std::make_shared<BCommand>(CRemoteDesktop::kTypeDisplayParams, BCommand::ClassSession);
    command->SetParamU32(CRemoteDesktop::kParamWidth, width);
    command->SetParamU32(CRemoteDesktop::kParamHeight, height);
    command->SetParamU32(CRemoteDesktop::kParamBitsPerPixel, 32);
    if (monitor != -2)
        command->SetParamInt32(CRemoteDesktop::kParamCurrentMonitor, monitor);
    return command;
}

std::shared_ptr<BCommand> FrameEnd(uint32_t frame, uint32_t stream)
{
    auto command = std::make_shared<BCommand>(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    command->SetParamU32(CScreenUpdateDecompressor::kParamAcknowledge, frame);
    command->SetParamU32(BCommand::ParamStreamId, stream);
    return command;
}

// An update of a rectangle that draws nothing but reports its area.
std::shared_ptr<BCommand> SolidUpdate(uint32_t stream)
{
    auto command = std::make_shared<BCommand>(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    command->SetParamU8(CScreenUpdateDecompressor::kParamEncoding, 1);
    const int32_t rect[4] = {0, 0, 8, 8};
    command->SetParam(CScreenUpdateDecompressor::kParamRect, reinterpret_cast<const uint8_t*>(rect), sizeof rect);
    command->SetParamU32(BCommand::ParamStreamId, stream);
    return command;
}

class PlainTab : public rdgui::ClientTabBase {
public:
    using ClientTabBase::ClientTabBase;
    void SetWindow(std::weak_ptr<rdgui::ClientWindowBase> window) override { StoreWindow(std::move(window)); }
    void RequestClose(bool) override {}
    void SecondEmptyHook() override {}
    void ThirdEmptyHook() override {}
};

// Keeps itself from its making until its last tab goes, as the platform window does; beforeTab
// runs as a remote-control tab is being made.
class SelfKeepingWindow : public rdgui::ClientWindowBase, public std::enable_shared_from_this<SelfKeepingWindow> {
public:
    std::shared_ptr<SelfKeepingWindow> self;
    std::function<void()> beforeTab;

    void PlatformHook() override {}
    void Close() override
    {
        Unregister(shared_from_this());
        self.reset();
    }
    void CreateRemoteControlTab(std::weak_ptr<CClient> client, std::shared_ptr<rdgui::ClientTabRemoteDesktopLink>,
                                TabPtr& tab, bool addNow) override
    {
        if (beforeTab)
            beforeTab();
        tab = std::make_shared<PlainTab>(kTabRemoteControl, std::move(client), weak_from_this());
        if (addNow)
            AddTab(tab);
    }
    void CreateLinklessRemoteControlTab(std::weak_ptr<CClient>, TabPtr&) override {}
    void CreateLinkedTab(std::weak_ptr<CClient>, std::shared_ptr<rdgui::ClientTabRemoteDesktopLink>, TabPtr&) override {}
    void CreateVideoCallTab(std::weak_ptr<CClient>, TabPtr&) override {}
    void CreateMeetingTab(std::weak_ptr<CClient>, std::shared_ptr<rdgui::ClientTabRemoteDesktopLink>, TabPtr&) override {}
    void AddTab(const TabPtr& tab) override
    {
        {
            std::lock_guard lock(m_tabsMutex);
            m_tabs.push_back(tab);
        }
        tab->SetWindow(weak_from_this());
    }
    void RemoveTab(const TabPtr& tab) override
    {
        bool empty = false;
        {
            std::lock_guard lock(m_tabsMutex);
            std::erase(m_tabs, tab);
            empty = m_tabs.empty();
        }
        if (empty)
            Close();
    }
    void ShowWindow() override {}
    bool HasShownTab() const override { return false; }
    void AttachTab(const std::shared_ptr<rdgui::IClientTab>&) override {}
    bool IsMiniaturized() const override { return false; }
    bool IsVisible() const override { return true; }
};

class CClientRemoteDesktopsTest : public testing::Test {
protected:
    CClientRemoteDesktopsTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        rdshared::InterProcessSharedInstance.Set(link);
        link->Pair(kOwnSession, kPartnerSession);
        own = CPseudoSocket::GetOrCreate(kOwnSession);
        partner = CPseudoSocket::GetOrCreate(kPartnerSession);
        rdgui::RemoteDesktopPanelMacFactory::Register();
        Start(CConnectParam::ModeRemoteControl);
    }
    ~CClientRemoteDesktopsTest() override
    {
        rdgui::RemoteDesktopPanelFactoryInstance.Reset();
        own->Close(false);
        partner->Close(false);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void Start(uint32_t mode, std::shared_ptr<rdshared::CParticipantManager> manager = nullptr)
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = kOwnSession;
        params->PartnerID = 123456789;
        params->SetConnectionMode(mode);
        if (manager) {
            manager->SetConnectParams(params);
            params->ParticipantManager = manager;
        }
        client = CClient::Create(params);
        client->AttachSocket(own, false);
        auto info = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
        info->SetParticipantId(kPartner);
        client->Received_Info(info);
    }
    // A meeting of the own participant, a presenter and a spectator, its registry synchronised
    // and its signals connected as the session connects them.
    std::shared_ptr<rdshared::CParticipantManager> StartMeeting(uint32_t mode)
    {
        auto manager = std::make_shared<rdshared::CParticipantManager>();
        manager->SetMyParticipantIdentifier(kOwnInMeeting);
        Start(mode, manager);
        rdtest::meeting::FillParticipantList(*manager, kOwnInMeeting, CParticipant::RoleSpectator,
                                             {CParticipant::RolePresenter, CParticipant::RoleSpectator}, true);
        client->ConnectParticipantManager();
        return manager;
    }
    // The stream subscriptions sent since the count, as "+4" for a subscription of stream 4 and
    // "-4" for its end; each for this session.
    std::vector<std::string> SubscriptionsSince(std::size_t from) const
    {
        std::vector<std::string> subscriptions;
        const auto sent = link->SentCommands();
        for (auto it = sent.begin() + std::ptrdiff_t(from); it != sent.end(); ++it) {
            const BCommand& command = it->command;
            if (command.GetType() != 3 || command.GetParamU8(BCommand::ParamCommandClass).value != 6)
                continue;
            EXPECT_EQ(command.GetParamU32(BCommand::ParamSessionId).value, kOwnSession);
            subscriptions.push_back((command.GetParamBool(100).value ? "+" : "-") +
                                    std::to_string(command.GetParamU32(3).value));
        }
        return subscriptions;
    }
    rdhelper::DataStream Screen(uint32_t streamId) const
    {
        rdhelper::DataStream stream;
        stream.source = client->GetPartnerParticipant();
        stream.streamId = streamId;
        stream.type = 2;
        return stream;
    }
    std::vector<std::shared_ptr<BCommand>> PartnerReceived()
    {
        std::vector<std::shared_ptr<BCommand>> received;
        for (std::shared_ptr<BCommand> command; partner->Receive(command, false) == CPseudoSocket::Received;)
            received.push_back(command);
        return received;
    }
    std::shared_ptr<CRemoteDesktopPanelView> PanelOf(const std::shared_ptr<CRemoteDesktop>& remoteDesktop) const
    {
        return std::dynamic_pointer_cast<CRemoteDesktopPanelView>(remoteDesktop->GetPanel());
    }

    rdtest::LogCapture log;
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<CPseudoSocket> own;
    std::shared_ptr<CPseudoSocket> partner;
    std::shared_ptr<CClient> client;
};

TEST_F(CClientRemoteDesktopsTest, AStreamBindsTheUnboundRemoteDesktopBeforeANewOneIsMade)
{
    const auto first = client->CreateRemoteDesktop(0, nullptr, CConnectParam::ModeRemoteControl, false);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->GetPanel()) << "the registered factory gives the panel";
    client->OnStreamRegistrationChanged(Screen(11), true);
    EXPECT_EQ(client->GetRemoteDesktops().size(), 1u);
    EXPECT_EQ(first->GetStreamId(), 11u);
    EXPECT_EQ(first->GetParticipantId(), client->GetPartnerParticipant());
    EXPECT_EQ(client->FindRemoteDesktop(11), first);

    client->OnStreamRegistrationChanged(Screen(12), true);
    EXPECT_EQ(client->GetRemoteDesktops().size(), 2u);
    EXPECT_EQ(client->GetRemoteDesktopLinks().size(), 2u);
    EXPECT_NE(client->FindRemoteDesktop(12), first);

    // Other stream types are not screens.
    auto audio = Screen(13);
    audio.type = 1;
    client->OnStreamRegistrationChanged(audio, true);
    EXPECT_EQ(client->GetRemoteDesktops().size(), 2u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "StreamID=11"), 1);
}

TEST_F(CClientRemoteDesktopsTest, LosingAStreamClosesTheHigherMonitorAndKeepsMonitorZeroUnbound)
{
    client->OnStreamRegistrationChanged(Screen(11), true);
    client->OnStreamRegistrationChanged(Screen(12), true);
    const auto zero = client->FindRemoteDesktop(11), one = client->FindRemoteDesktop(12);
    ASSERT_TRUE(zero && one);
    zero->ProcessCommand(DisplayParams(64, 32, 0));
    one->ProcessCommand(DisplayParams(64, 32, 1));
    ASSERT_EQ(one->GetSelectedMonitor(), 1);

    client->OnStreamRegistrationChanged(Screen(12), false);
    EXPECT_EQ(one->GetStreamId(), 0u);
    EXPECT_FALSE(one->GetPanel()) << "its link is cut";
    EXPECT_EQ(client->GetRemoteDesktopLinks().size(), 1u);
    EXPECT_FALSE(client->GetRemoteDesktopLink(one));
    EXPECT_EQ(client->GetRemoteDesktops().count(one), 0u) << "and it leaves the session";

    client->OnStreamRegistrationChanged(Screen(11), false);
    EXPECT_EQ(zero->GetStreamId(), 0u);
    EXPECT_TRUE(zero->GetPanel()) << "the lowest monitor stays for the next stream";
    EXPECT_TRUE(client->GetRemoteDesktopLink(zero));

    // A second close of it changes nothing.
    client->CloseRemoteDesktop(one, false);
    EXPECT_EQ(client->GetRemoteDesktops().count(zero), 1u);
    EXPECT_FALSE(own->IsClosed());
}

// Each registered screen stream makes a remote desktop up to the session's limit; the ones its
// partner drops again make room.
TEST_F(CClientRemoteDesktopsTest, ScreenStreamsMakeRemoteDesktopsUpToTheLimit)
{
    for (uint32_t stream = 1; stream <= CClient::kMaxRemoteDesktops + 20; ++stream)
        client->OnStreamRegistrationChanged(Screen(stream), true);
    EXPECT_EQ(client->GetRemoteDesktops().size(), CClient::kMaxRemoteDesktops);
    EXPECT_FALSE(client->FindRemoteDesktop(CClient::kMaxRemoteDesktops + 1));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "remote desktops, screen stream"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    // Stream 2 shows monitor 1: dropped, it leaves; the next stream gets its place.
    client->FindRemoteDesktop(1)->ProcessCommand(DisplayParams(64, 32, 0));
    client->FindRemoteDesktop(2)->ProcessCommand(DisplayParams(64, 32, 1));
    client->OnStreamRegistrationChanged(Screen(2), false);
    EXPECT_EQ(client->GetRemoteDesktops().size(), CClient::kMaxRemoteDesktops - 1);
    client->OnStreamRegistrationChanged(Screen(100), true);
    EXPECT_TRUE(client->FindRemoteDesktop(100));
    EXPECT_EQ(client->GetRemoteDesktops().size(), CClient::kMaxRemoteDesktops);
}

// A window that keeps itself is closed only by the removal of its tab: a remote desktop made as the
// session ends, after that end closed what it found, must not leave one behind.
TEST_F(CClientRemoteDesktopsTest, AScreenStreamAsTheSessionEndsLeavesNoWindowBehind)
{
    struct Case {
        const char* name;
        bool endWhileTheTabIsMade;
    };
    for (const Case& c : {Case{"registered after the end", false}, Case{"the end while the tab is made", true}}) {
        SCOPED_TRACE(c.name);
        Start(CConnectParam::ModeRemoteControl);
        std::vector<std::weak_ptr<SelfKeepingWindow>> windows;
        rdgui::ClientWindowBase::SetPlatformFactory([&] {
            auto window = std::make_shared<SelfKeepingWindow>();
            window->self = window;
            if (c.endWhileTheTabIsMade)
                window->beforeTab = [this] { client->Stop(); };
            windows.push_back(window);
            return window;
        });
        if (!c.endWhileTheTabIsMade)
            client->Stop();
        client->OnStreamRegistrationChanged(Screen(11), true);
        rdgui::ClientWindowBase::SetPlatformFactory({});

        EXPECT_TRUE(client->GetRemoteDesktops().empty());
        EXPECT_TRUE(client->GetRemoteDesktopLinks().empty());
        const auto tabs = client->GetClientTabs();
        EXPECT_TRUE(std::all_of(tabs.begin(), tabs.end(), [](const auto& tab) { return tab.expired(); }));
        EXPECT_EQ(windows.size(), c.endWhileTheTabIsMade ? 1u : 0u);
        for (const auto& weak : windows)
            if (const auto window = weak.lock()) {
                ADD_FAILURE() << "the window outlived the session's end with " << window->GetTabCount() << " tabs";
                window->Close();
            }
    }
}

TEST_F(CClientRemoteDesktopsTest, ScreenCommandsReachTheirRemoteDesktopWithOneReplyPerFrame)
{
    client->OnStreamRegistrationChanged(Screen(11), true);
    client->OnStreamRegistrationChanged(Screen(12), true);
    const auto a = client->FindRemoteDesktop(11), b = client->FindRemoteDesktop(12);
    // The tab's view takes over the panel; without one nothing is queued for drawing.
    const auto mediator = rdgui::ClientViewMediator::Create(client, client->GetRemoteDesktopLink(a), false);
    auto params = DisplayParams(64, 32);
    params->SetParamU32(CRemoteDesktop::kParamUpdateStreamId, 21);
    client->DispatchToRemoteDesktop(params, 11);
    client->DispatchToRemoteDesktop(DisplayParams(32, 16), 12);
    EXPECT_EQ(client->FindRemoteDesktop(21), a) << "by its update stream too";
    EXPECT_EQ(a->GetRemoteBitmapSize(), CSize(64, 32));
    EXPECT_EQ(b->GetRemoteBitmapSize(), CSize(32, 16));

    for (uint32_t frame = 1; frame <= 3; ++frame) {
        client->DispatchToRemoteDesktop(SolidUpdate(21), 21);
        client->DispatchToRemoteDesktop(FrameEnd(frame, 21), 21);
    }
    client->DispatchToRemoteDesktop(FrameEnd(9, 12), 12);
    const auto replies = PartnerReceived();
    ASSERT_EQ(replies.size(), 4u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(replies[i]->GetType(), CScreenUpdateDecompressor::kTypeUpdateReply);
        EXPECT_EQ(replies[i]->GetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge).value, i + 1);
        EXPECT_EQ(replies[i]->GetParamU32(CScreenUpdateDecompressor::kReplyGeneration).value, 21u);
    }
    EXPECT_EQ(replies[3]->GetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge).value, 9u);
    // Without a main-thread loop each frame's redraw runs at once.
    EXPECT_EQ(PanelOf(a)->GetRedrawsPosted(), 3u);

    // No remote desktop of that stream and none unbound: dropped, in a few lines.
    for (int i = 0; i < 100; ++i)
        client->DispatchToRemoteDesktop(FrameEnd(1, 99), 99);
    EXPECT_TRUE(PartnerReceived().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received BCommand for unknown ClientWindow. StreamID: 99"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

TEST_F(CClientRemoteDesktopsTest, TheDisplayParametersSetTheSessionsScreenState)
{
    auto params = DisplayParams(64, 32);
    params->SetParamU32(CRemoteDesktop::kParamBitsPerPixel, 0);
    client->ReceivedDisplayParams(params);
    EXPECT_EQ(client->GetBitsPerPixel(), 32u);
    EXPECT_EQ(client->GetCountOfMonitors(), 1);
    EXPECT_EQ(client->GetContentMode(), 0);
    params->SetParamU32(CRemoteDesktop::kParamMonitorCount, 3);
    params->SetParamBool(CRemoteDesktop::kParamSingleWindow, true);
    params->SetParamU32(CRemoteDesktop::kParamBitsPerPixel, 16);
    client->ReceivedDisplayParams(params);
    client->ReceivedDisplayParams(params);
    EXPECT_EQ(client->GetBitsPerPixel(), 16u);
    EXPECT_EQ(client->GetCountOfMonitors(), 3);
    EXPECT_TRUE(client->IsUsingSingleWindow());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "IDS_MULTI_MONITOR_INFORMATION_TEXT"), 1);
}

TEST_F(CClientRemoteDesktopsTest, SessionEventsAndTheSecureDesktopShowTheirNotices)
{
    const auto remoteDesktop = client->CreateRemoteDesktop(11, nullptr, CConnectParam::ModeRemoteControl, false);
    const auto panel = PanelOf(remoteDesktop);
    ASSERT_TRUE(panel);
    const auto event = [&](uint32_t value) {
        auto command = std::make_shared<BCommand>(CClient::kTypeRemoteSessionEvent, BCommand::ClassSession);
        command->SetParamU32(1, value);
        client->ReceivedRemoteSessionEvent(command);
    };
    using Panel = rdgui::IRemoteDesktopPanel;
    event(128);
    EXPECT_TRUE(panel->IsMessageShown(Panel::kNoticeCannotCapture));
    event(3);
    EXPECT_FALSE(panel->IsMessageShown(Panel::kNoticeCannotCapture));
    event(512);
    EXPECT_TRUE(panel->IsMessageShown(Panel::kNoticeApplicationHidden));
    event(1024);
    EXPECT_FALSE(panel->IsMessageShown(Panel::kNoticeApplicationHidden));
    event(2048);
    EXPECT_TRUE(panel->IsMessageShown(Panel::kNoticeSharingStopped));

    auto secure = std::make_shared<BCommand>(CClient::kTypeSecureDesktop, BCommand::ClassSession);
    secure->SetParamBool(0, true);
    client->ReceivedSecureDesktopState(secure);
    EXPECT_TRUE(panel->IsMessageShown(Panel::kNoticeSecureDesktop));
    secure->SetParamBool(0, false);
    client->ReceivedSecureDesktopState(secure);
    EXPECT_FALSE(panel->IsMessageShown(Panel::kNoticeSecureDesktop));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "remote: secure desktop start"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "remote: secure desktop finished"), 1);

    // A partner that switches without end costs a few lines.
    for (int i = 0; i < 100; ++i) {
        secure->SetParamBool(0, i % 2 == 0);
        client->ReceivedSecureDesktopState(secure);
    }
    EXPECT_FALSE(panel->IsMessageShown(Panel::kNoticeSecureDesktop));
    for (const char* line : {"remote: secure desktop start", "remote: secure desktop finished"})
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), int(rdhelper::LogRepeatLimiter::kLinesPerWindow)) << line;
}

// A busy main thread holds one call for the cursor (its commands merged into one, the first one's
// shape kept) and one for the notices (each one's latest state), however many the partner sends
// meanwhile.
TEST_F(CClientRemoteDesktopsTest, CursorsAndNoticesWaitForTheMainThreadMergedIntoOneCallEach)
{
    const auto remoteDesktop = client->EnsureRemoteDesktop(CConnectParam::ModeRemoteControl);
    const auto panel = PanelOf(remoteDesktop);
    ASSERT_TRUE(panel);
    std::shared_ptr<rdgui::MainThreadLoop> loop;
    std::thread([&] { loop = std::make_shared<rdgui::MainThreadLoop>(); }).join();
    rdgui::CMainThreadCall::SetLoop(loop);
    using Panel = rdgui::IRemoteDesktopPanel;
    std::vector<uint8_t> maskHeader(48, 0);
    rdgui::CursorBitmapHeader::Write(maskHeader.data(), 8, 4, 1, 0);
    const std::vector<uint8_t> maskBits(16, 0xFF);
    for (int i = 0; i < 500; ++i) {
        auto cursor = std::make_shared<BCommand>(CClient::kTypeCursor, BCommand::ClassSession);
        if (i == 0) {
            cursor->SetParam(rdgui::RemoteCursor::kParamMaskBits, maskBits.data(), int32_t(maskBits.size()));
            cursor->SetParam(rdgui::RemoteCursor::kParamMaskHeader, maskHeader.data(), int32_t(maskHeader.size()));
        }
        cursor->SetParamU32(rdgui::RemoteCursor::kParamPositionX, uint32_t(i));
        cursor->SetParticipantId(kPartner);
        client->Received_RDCommand(cursor);
        auto event = std::make_shared<BCommand>(CClient::kTypeRemoteSessionEvent, BCommand::ClassSession);
        event->SetParamU32(1, i % 2 ? 512 : 1024);
        client->Received_RDCommand(event);
        auto capture = std::make_shared<BCommand>(CClient::kTypeRemoteSessionEvent, BCommand::ClassSession);
        capture->SetParamU32(1, i % 2 ? 3 : 128);
        client->Received_RDCommand(capture);
    }
    EXPECT_EQ(loop->RunPending(), 2u);
    ASSERT_TRUE(panel->GetCursor());
    EXPECT_EQ(panel->GetCursor()->GetPartnerPosition(), CPoint(499, 0));
    EXPECT_EQ(panel->GetCursor()->GetCursorInfo()->size, CSize(8, 2));
    EXPECT_TRUE(panel->IsMessageShown(Panel::kNoticeApplicationHidden));
    EXPECT_FALSE(panel->IsMessageShown(Panel::kNoticeCannotCapture));

    // Once run, the next command is posted again.
    panel->ToggleMessage(Panel::kNoticeApplicationHidden, false);
    EXPECT_EQ(loop->RunPending(), 1u);
    EXPECT_FALSE(panel->IsMessageShown(Panel::kNoticeApplicationHidden));
    rdgui::CMainThreadCall::SetLoop({});
}

// A meeting's viewer asks the service for the screen stream it shows only when the registry holds
// the stream's owner as presenter, and not when the router subscribed everybody at its
// registration; in remote control the screen's owner subscribes its partner, and the viewer asks
// nothing.
TEST_F(CClientRemoteDesktopsTest, AMeetingsViewerSubscribesOnlyToThePresentersScreen)
{
    const struct {
        const char* name;
        uint32_t mode;
        ParticipantIdentifier owner;
        bool autoSubscribed;
        std::vector<std::string> subscriptions;
    } cases[] = {
        {"the presenter's", CConnectParam::ModeMeeting, kPresenter, false, {"+4"}},
        {"a spectator's", CConnectParam::ModeMeeting, kSpectator, false, {}},
        {"the presenter's, subscribed by the router", CConnectParam::ModeMeeting, kPresenter, true, {}},
        {"the own", CConnectParam::ModeMeeting, kOwnInMeeting, false, {}},
        {"remote control", CConnectParam::ModeRemoteControl, kPresenter, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manager = StartMeeting(c.mode);
        const auto from = link->SentCommands().size();
        auto registration = rdtest::meeting::RegisterStream(c.owner, 4, 2);
        if (c.autoSubscribed)
            registration->SetParamBool(102, true);
        ASSERT_EQ(manager->Received_MeetingCommand(registration), 2);
        EXPECT_EQ(bool(client->FindRemoteDesktop(4)), c.owner == kPresenter) << "the presenter's screen alone is shown";
        EXPECT_EQ(SubscriptionsSince(from), c.subscriptions);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Subscribe stream now streamID=4"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "screen stream 4 of participant"), 1);
}

// The presenter's role may reach the viewer after its screen: the role subscribes the screen it
// shows, once, however often the participant's record comes again.
TEST_F(CClientRemoteDesktopsTest, ThePresentersRoleArrivingAfterItsScreenSubscribesIt)
{
    const auto manager = StartMeeting(CConnectParam::ModeMeeting);
    const auto from = link->SentCommands().size();
    ASSERT_EQ(manager->Received_MeetingCommand(rdtest::meeting::RegisterStream(kSpectator, 5, 2)), 2);
    EXPECT_FALSE(client->FindRemoteDesktop(5));
    EXPECT_TRUE(SubscriptionsSince(from).empty());
    const uint32_t presenting = CParticipant::RolePresenter;
    for (const uint32_t roles : {presenting, presenting | CParticipant::RoleOrganizer})
        ASSERT_EQ(manager->Received_MeetingCommand(rdtest::meeting::Participant(kSpectator, roles, L"Other")), 2);
    EXPECT_TRUE(client->FindRemoteDesktop(5));
    EXPECT_EQ(SubscriptionsSince(from), std::vector<std::string>{"+5"});
}

// A screen that the router sends to everybody at its owner's word, with no subscription of the
// viewer's: it takes no remote desktop, not even the waiting one, and its pictures show nowhere
// until its owner presents, and no longer once the role goes.
TEST_F(CClientRemoteDesktopsTest, AScreenSentToEverybodyShowsOnlyWhileItsOwnerPresents)
{
    const auto manager = StartMeeting(CConnectParam::ModeMeeting);
    // The session's first remote desktop waits, unbound, for the presenter's screen.
    const auto waiting = client->FindRemoteDesktop(0);
    ASSERT_TRUE(waiting);
    auto registration = rdtest::meeting::RegisterStream(kSpectator, 5, 2);
    registration->SetParamBool(102, true);
    ASSERT_EQ(manager->Received_MeetingCommand(registration), 2);
    EXPECT_FALSE(client->FindRemoteDesktop(5));
    EXPECT_EQ(client->FindRemoteDesktop(0), waiting);
    client->DispatchToRemoteDesktop(DisplayParams(64, 32), 5);
    EXPECT_NE(waiting->GetRemoteBitmapSize(), CSize(64, 32)) << "a spectator's screen is shown";

    ASSERT_EQ(manager->Received_MeetingCommand(
                  rdtest::meeting::Participant(kSpectator, CParticipant::RolePresenter, L"Other")),
              2);
    EXPECT_EQ(client->FindRemoteDesktop(5), waiting);
    client->DispatchToRemoteDesktop(DisplayParams(64, 32), 5);
    EXPECT_EQ(waiting->GetRemoteBitmapSize(), CSize(64, 32));
    // Announced again (the registry refuses the repeat), it keeps its remote desktop and makes no
    // second one.
    const auto shown = client->GetRemoteDesktops().size();
    manager->Received_MeetingCommand(registration);
    EXPECT_EQ(client->GetRemoteDesktops().size(), shown);

    ASSERT_EQ(manager->Received_MeetingCommand(
                  rdtest::meeting::Participant(kSpectator, CParticipant::RoleSpectator, L"Other")),
              2);
    EXPECT_FALSE(client->FindRemoteDesktop(5));
    client->DispatchToRemoteDesktop(DisplayParams(32, 16), 5);
    EXPECT_EQ(waiting->GetRemoteBitmapSize(), CSize(64, 32)) << "a former presenter's screen is still shown";
}

// A hand-over of the presentation, in either order of the two records: the viewer ends its
// subscription to the former presenter's screen and subscribes the new one's; a screen closed
// before its owner's role goes is not unsubscribed again.
TEST_F(CClientRemoteDesktopsTest, APresenterChangeSwitchesTheSubscribedScreen)
{
    const struct {
        const char* name;
        bool newPresenterFirst;
        std::vector<std::string> subscriptions;
    } cases[] = {
        {"the former presenter's role goes first", false, {"-4", "+5"}},
        {"the new presenter's role comes first", true, {"+5", "-4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manager = StartMeeting(CConnectParam::ModeMeeting);
        ASSERT_EQ(manager->Received_MeetingCommand(rdtest::meeting::RegisterStream(kPresenter, 4, 2)), 2);
        ASSERT_EQ(manager->Received_MeetingCommand(rdtest::meeting::RegisterStream(kSpectator, 5, 2)), 2);
        const auto from = link->SentCommands().size();
        const auto formerStops = rdtest::meeting::Participant(kPresenter, CParticipant::RoleSpectator, L"Other");
        const auto newStarts = rdtest::meeting::Participant(kSpectator, CParticipant::RolePresenter, L"Other");
        for (const auto& record : c.newPresenterFirst ? std::vector{newStarts, formerStops}
                                                      : std::vector{formerStops, newStarts})
            ASSERT_EQ(manager->Received_MeetingCommand(record), 2);
        EXPECT_EQ(SubscriptionsSince(from), c.subscriptions);
    }
    const auto manager = StartMeeting(CConnectParam::ModeMeeting);
    ASSERT_EQ(manager->Received_MeetingCommand(rdtest::meeting::RegisterStream(kPresenter, 4, 2)), 2);
    ASSERT_EQ(manager->Received_MeetingCommand(rdtest::meeting::CloseStream(4)), 2);
    const auto from = link->SentCommands().size();
    ASSERT_EQ(manager->Received_MeetingCommand(
                  rdtest::meeting::Participant(kPresenter, CParticipant::RoleSpectator, L"Other")),
              2);
    EXPECT_TRUE(SubscriptionsSince(from).empty());
}

// A meeting's frame is answered to the presenter whose screen it is, as the router registered its
// stream: across a hand-over the new presenter takes the answers even while the session's partner
// and, for a moment, the registry's roles still name the former one; a screen of one who does not
// present is answered to nobody.
TEST_F(CClientRemoteDesktopsTest, AMeetingsFramesAreAnsweredToThePresenterOfTheirScreen)
{
    const auto manager = StartMeeting(CConnectParam::ModeMeeting);
    // The session of the fixture's start closed the socket as it went.
    ASSERT_TRUE(own->IsClosed());
    own = CPseudoSocket::GetOrCreate(kOwnSession);
    client->AttachSocket(own, false);
    uint32_t frame = 0;
    // The addressee of the answer to a frame's end on the stream, none when nothing was sent.
    const auto answerOf = [&](uint32_t stream) -> std::optional<ParticipantIdentifier> {
        const std::size_t from = link->PartnerTraffic().size();
        client->DispatchToRemoteDesktop(FrameEnd(++frame, stream), stream);
        const auto traffic = link->PartnerTraffic();
        const auto received = PartnerReceived();
        if (traffic.size() == from)
            return std::nullopt;
        EXPECT_EQ(traffic.size(), from + 1);
        EXPECT_EQ(received.size(), 1u);
        const BCommand& sent = traffic.back().command;
        EXPECT_EQ(sent.GetType(), CScreenUpdateDecompressor::kTypeUpdateReply);
        EXPECT_EQ(sent.GetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge).value, frame);
        return ParticipantIdentifier::FromBuffer(sent.GetParam(BCommand::ParamTargetParticipant));
    };
    const auto roleOf = [&](const ParticipantIdentifier& participant, uint32_t roles) {
        ASSERT_EQ(manager->Received_MeetingCommand(rdtest::meeting::Participant(participant, roles, L"Other")), 2);
    };
    ASSERT_EQ(client->GetPartnerParticipant(), kPartner);
    ASSERT_EQ(manager->Received_MeetingCommand(rdtest::meeting::RegisterStream(kPresenter, 4, 2)), 2);
    client->DispatchToRemoteDesktop(DisplayParams(32, 16), 4);
    EXPECT_EQ(answerOf(4), kPresenter) << "the presenter's screen, not the partner's";

    // The new presenter's screen comes before its role, which comes before the former one's goes.
    ASSERT_EQ(manager->Received_MeetingCommand(rdtest::meeting::RegisterStream(kSpectator, 5, 2)), 2);
    EXPECT_EQ(answerOf(5), std::nullopt) << "not yet presenting";
    roleOf(kSpectator, CParticipant::RolePresenter);
    ASSERT_TRUE(client->FindRemoteDesktop(5));
    ASSERT_NE(client->FindRemoteDesktop(5), client->FindRemoteDesktop(4));
    client->DispatchToRemoteDesktop(DisplayParams(32, 16), 5);
    EXPECT_TRUE(manager->IsPresenter(kPresenter));
    EXPECT_EQ(answerOf(5), kSpectator);
    EXPECT_EQ(answerOf(4), kPresenter) << "each screen to its own presenter";
    roleOf(kPresenter, CParticipant::RoleSpectator);
    EXPECT_EQ(answerOf(5), kSpectator);

    // The former presenter's screen is dropped, and its remote desktop waits unbound: a frame's end
    // of no stream reaches it and is answered to nobody, as the partner does not present.
    EXPECT_EQ(answerOf(4), std::nullopt);
    ASSERT_TRUE(client->FindRemoteDesktop(0));
    EXPECT_EQ(answerOf(0), std::nullopt);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "nobody of the meeting presents this screen"), 1) << log.Text();
}

TEST_F(CClientRemoteDesktopsTest, TheSessionPlayerStampsItsOnlyStream)
{
    Start(CConnectParam::ModeSessionPlayer);
    BCommand command(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    EXPECT_EQ(client->StampSessionPlayerStream(command), 0u) << "no remote desktop";
    client->CreateRemoteDesktop(7, nullptr, CConnectParam::ModeSessionPlayer, false);
    EXPECT_EQ(client->StampSessionPlayerStream(command), 7u);
    EXPECT_EQ(command.GetParamU32(BCommand::ParamStreamId).value, 7u);
    client->CreateRemoteDesktop(8, nullptr, CConnectParam::ModeSessionPlayer, false);
    EXPECT_EQ(client->StampSessionPlayerStream(command), 0u);
}

} // namespace
} // namespace cclientremotedesktopstest
