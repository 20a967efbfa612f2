// The widget manager with the real session objects: a controlling session answers the partner test
// from its partner's information, a server widget goes to the host's incoming sessions that its
// session mask names, and the video sink asks for a client widget or a server widget by the side of
// its session.
#include "gui/widgets/SidePanelWidgetManager.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/remote/CWidgetManager.h"
#include "media/VideoFrameSink.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/InfoCommandHandlerBase.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "gui/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace widgettest {
namespace {

using rdshared::CConnectParam;
using rdshared::CPseudoSocket;

// Settings and an interface link for the session objects, closed sockets at the end.
class SessionObjects {
public:
    explicit SessionObjects(std::shared_ptr<rdinterprocessbase::InterProcessBase> link) : link(std::move(link))
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~SessionObjects()
    {
        for (const auto& client : clients)
            client->Stop(false);
        clients.clear();
        for (const uint32_t id : sockets)
            if (const auto socket = CPseudoSocket::Find(id))
                socket->Close(true);
        if (const auto manager = rdgui::SessionManagerServer::FindInstance())
            manager->Release();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }
    SessionObjects(const SessionObjects&) = delete;
    SessionObjects& operator=(const SessionObjects&) = delete;

    std::shared_ptr<rdgui::CClient> Client(uint32_t id, uint32_t mode)
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = id;
        params->SetConnectionMode(mode);
        auto client = rdgui::CClient::Create(params);
        client->Init();
        client->AttachSocket(CPseudoSocket::GetOrCreate(id), false);
        sockets.push_back(id);
        clients.push_back(client);
        return client;
    }
    static void GiveInfo(rdgui::CClient& client, bool audio)
    {
        auto info = std::make_shared<rdhelper::BCommand>(rdgui::CClient::kTypeInfo, rdhelper::BCommand::ClassSession);
        info->SetParamBool(rdshared::InfoCommandHandlerBase::ParamAudio, audio);
        client.Received_Info(info);
    }
    // An incoming session, listed by the host's session manager.
    std::shared_ptr<rdgui::CServerThreadInfo> Incoming(uint32_t id, uint32_t mode)
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = id;
        params->SetConnectionMode(mode);
        sockets.push_back(id);
        auto session = rdgui::CServerThreadInfo::CreateForSocketNumber(params, id);
        rdgui::SessionManagerServer::getInstance()->AddSession(id, session);
        return session;
    }

    rdtest::LogFolder folder;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdinterprocessbase::InterProcessBase> link;
    std::vector<uint32_t> sockets;
    std::vector<std::shared_ptr<rdgui::CClient>> clients;
};

TEST(WidgetSessionsTest, AControllingSessionAnswersThePartnerTestFromThePartnersInformation)
{
    WidgetEnvironment env;
    // The sessions' boxes close as the sessions go: the views outlive them.
    rdtest::ScopedDialogViews views;
    SessionObjects objects(std::make_shared<rdtest::PseudoSocketPairLink>());
    rdtest::LogCapture log(100);
    // The partner's information without a version brings a box of its own.
    const auto refusals = [&views] {
        return int(std::count_if(views->boxes.begin(), views->boxes.end(), [](const auto& box) {
            return box.title == L"IDS_BUDDY_OLDVERSION" && box.message == L"IDS_WIDGETS_FEATURE_NOT_AVAILABLE";
        }));
    };

    // Before the partner's information nothing speaks against the widget.
    const auto early = objects.Client(9701, CConnectParam::ModeRemoteControl);
    early->SetControl(env.control);
    EXPECT_NE(env.manager->RequestClientWidget(2, early, 0, 1, 1, 0), nullptr);

    const auto silent = objects.Client(9702, CConnectParam::ModeRemoteControl);
    silent->SetControl(env.control);
    SessionObjects::GiveInfo(*silent, false);
    EXPECT_EQ(env.manager->RequestClientWidget(2, silent, 0, 1, 1, 0), nullptr);
    EXPECT_EQ(refusals(), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Partner does not support this widget. ( widgetType = 2)"), 1);
    // Only the audio conference needs the partner's word.
    EXPECT_NE(env.manager->RequestClientWidget(1, silent, 0, 1, 1, 0), nullptr);

    const auto speaking = objects.Client(9703, CConnectParam::ModeRemoteControl);
    speaking->SetControl(env.control);
    SessionObjects::GiveInfo(*speaking, true);
    EXPECT_NE(env.manager->RequestClientWidget(2, speaking, 0, 1, 1, 0), nullptr);

    // A meeting always takes part.
    const auto meeting = objects.Client(9704, CConnectParam::ModeMeeting);
    meeting->SetControl(env.control);
    SessionObjects::GiveInfo(*meeting, false);
    EXPECT_NE(env.manager->RequestClientWidget(2, meeting, 0, 1, 1, 0), nullptr);
    EXPECT_EQ(refusals(), 1);
}

TEST(WidgetSessionsTest, AReusedServerWidgetGoesToTheIncomingSessionsItsMaskNames)
{
    WidgetEnvironment env;
    SessionObjects objects(std::make_shared<rdtest::FakeInterProcess>());
    std::map<uint32_t, std::shared_ptr<rdgui::CServerThreadInfo>> sessions;
    for (const auto& [id, mode] : std::vector<std::pair<uint32_t, uint32_t>>{
             {9801, CConnectParam::ModeMeeting},
             {9802, CConnectParam::ModeRemoteControl},
             {9803, CConnectParam::ModeFileTransfer},
             {9804, CConnectParam::ModeVPN},
             {9805, CConnectParam::ModeRemoteSupport}})
        sessions[id] = objects.Incoming(id, mode);
    const auto held = [&sessions](const std::shared_ptr<rdgui::IRDWidget>& widget) {
        std::vector<uint32_t> ids;
        const auto model = std::dynamic_pointer_cast<rdgui::RDWidgetModel>(widget);
        for (const auto& [id, session] : sessions)
            if (model && model->HasSession(session))
                ids.push_back(id);
        return ids;
    };

    struct Case {
        uint32_t type;
        uint32_t asked;
        bool reuse;
        int32_t mask;
        std::vector<uint32_t> attached;
    };
    const Case cases[] = {
        // Remote control and file transfer only; the asked session is judged by the mask too.
        {1024, 9801, true, 2 | 4, {9802, 9803}},
        // Every session of a kind; the remote-support module session has none.
        {1, 9802, true, -1, {9801, 9802, 9803, 9804}},
        {64, 9802, true, 1, {9801}},
        // Without reuse, and the session list, hold the session asked for alone.
        {128, 9803, false, -1, {9803}},
        {256, 9804, true, -1, {9804}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const auto widget = env.manager->QueryServerWidget(c.type, env.control, sessions.at(c.asked), false, false,
                                                           c.reuse, false, c.mask, false);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(held(widget), c.attached);
    }

    // A session asked for that the host does not list yet is attached all the same.
    const auto unlisted = env.Session(1, 9806);
    const auto audio = env.manager->QueryServerWidget(2, env.control, unlisted, false, false, true, false, 1, false);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(env.manager->FindWidget(2, unlisted), audio);
    EXPECT_EQ(held(audio), std::vector<uint32_t>{9801});

    // The back monitor held the meeting alone: it goes with the meeting's end.
    env.manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, sessions.at(9801));
    EXPECT_EQ(env.manager->FindWidget(64, nullptr), nullptr);
    EXPECT_NE(env.manager->FindWidget(1, nullptr), nullptr);
}

TEST(WidgetSessionsTest, TheVideoSinkAsksForAClientWidgetOrTheServerWidgetByItsSessionsSide)
{
    WidgetEnvironment env;
    rdgui::CWidgetManager::SetInstance(env.manager);
    const auto show = [](const std::shared_ptr<rdgui::CServerClientBaseGUI>& session) {
        const auto sink = std::make_shared<rdmultimedia::CVideoFrameSinkToVideoWidget>(77);
        sink->SetSession(session);
    };
    const auto firstIncoming = env.Session(1, 41), secondIncoming = env.Session(1, 42);
    show(firstIncoming);
    show(secondIncoming);
    const auto server = WidgetEnvironment::AsTest(env.manager->FindWidget(8, firstIncoming));
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(env.manager->FindWidget(8, secondIncoming), server);
    EXPECT_EQ(server->GetSCBType(), 1);
    // Made expanded and activated with 26: the query flashed it on no change, 26 found nothing to do.
    EXPECT_TRUE(server->Frame()->expanded);
    EXPECT_TRUE(server->Frame()->flashes.empty());

    const auto firstControlling = env.Session(2, 43), secondControlling = env.Session(2, 44);
    show(firstControlling);
    show(secondControlling);
    const auto client = WidgetEnvironment::AsTest(env.manager->FindWidget(8, firstControlling));
    ASSERT_NE(client, nullptr);
    EXPECT_NE(env.manager->FindWidget(8, secondControlling), client);
    EXPECT_NE(env.manager->FindWidget(8, secondControlling), nullptr);
    EXPECT_EQ(client->GetSCBType(), 2);
    // The client request expands and flashes; 26 then leaves the expanded widget alone.
    EXPECT_EQ(client->Frame()->flashes, std::vector<int>{5});

    // A session of neither side gets none.
    const auto neither = env.Session(0, 45);
    show(neither);
    EXPECT_EQ(env.manager->FindWidget(8, neither), nullptr);
    EXPECT_EQ(env.manager->Count(), 3u);
    rdgui::CWidgetManager::SetInstance({});
}

} // namespace
} // namespace widgettest
