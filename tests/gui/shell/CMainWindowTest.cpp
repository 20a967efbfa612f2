// The main window logic against a recording controller, fake dialog views and recorded services:
// what the password and ID fields show for which settings, which connects start something and
// which are answered with a box, when a second connection to the same partner is asked about,
// and how instant-support errors, notifications and the window's small posts come out.
#include "gui/shell/CMainWindow.h"
#include "core/TextConversion.h"
#include "gui/shell/GuiSingletons.h"
#include "ui/kit/MainWindowInterface.h"

#include "gui/host/CServerGUI.h"
#include "ipc/CIOService.h"
#include "session/CConnectParam.h"
#include "session/CGUIStateBeacon.h"
#include "session/ClientSettingsKeys.h"
#include "session/IMessageBox.h"
#include "settings/Settings.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/TestUserSettings.h"
#include "ui/shell/IMainWindowController.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mainwindowtest {
namespace {

namespace Keys = rdclientbase::ClientSettingsKeys;
namespace UKeys = rdshared::UserSettingsKeys;
using rdgui::CMainWindow;
using rdgui::IMainWindowController;
using rdshared::IMessageBox;

class RecordingController : public IMainWindowController {
public:
    struct Posted {
        std::wstring name;
        std::wstring object;
        UserInfo info;
    };
    // Also called on the I/O service's worker, where the ID label's content is computed.
    void PostNotification(const std::wstring& name, const std::wstring& object, const UserInfo& info) override
    {
        std::lock_guard guard(lock);
        posted.push_back({name, object, info});
    }
    void ShowWindow() override { ++shown; }
    void BringToFront() override { ++broughtToFront; }
    void Miniaturize() override {}
    void Deminiaturize() override {}
    bool IsVisible() const override { return shown > 0; }
    int32_t WindowNumber() const override { return -5; }
    void ShowProxyAuthentification(const std::wstring& description, const std::wstring& user,
                                   const std::wstring& password, ProxyCallback callback) override
    {
        proxyDescription = description;
        proxyUser = user;
        proxyPassword = password;
        callback(true, L"new user", L"new secret", true);
    }

    // The object of the last notification of that name; nothing when none came.
    std::optional<std::wstring> Last(const std::wstring& name) const
    {
        std::lock_guard guard(lock);
        for (auto it = posted.rbegin(); it != posted.rend(); ++it)
            if (it->name == name)
                return it->object;
        return std::nullopt;
    }

    mutable std::mutex lock;
    std::vector<Posted> posted;
    int shown = 0;
    int broughtToFront = 0;
    std::wstring proxyDescription, proxyUser, proxyPassword;
};

class QuietBeacon : public rdclientbase::CGUIStateBeacon {
public:
    QuietBeacon(int32_t kind, int32_t detail) : CGUIStateBeacon(kind, detail, true) {}

protected:
    void Send(rdhelper::BCommand&) override {}
};

struct Started {
    std::wstring partner;
    uint32_t mode = 0;
    uint32_t origin = 0;
    int32_t beaconKind = 0;
    std::wstring meetingPassword;
    uint32_t meetingFlags = 0;
    std::wstring password;
    int32_t qualityMode = 0;
};

class MainWindowFixture : public ::testing::Test {
protected:
    MainWindowFixture()
    {
        settings = std::make_shared<rdtest::TestUserSettings>();
        rdshared::UserSettingsInstance.Set(settings);
        Set(UKeys::AccessControl_AC_AllowOutgoingConnections, true);
        Set(Keys::kClientIdOfSession, int32_t(123456789));
        Set(Keys::kSecurity_AcceptIncoming, true);
        Set(UKeys::SessionPasswordText, std::wstring(L"pw4711"));
    }
    ~MainWindowFixture() override
    {
        // The status text reaches the window on an I/O thread: the controller goes before the
        // fixture that owns it, once no call on it is under way.
        if (window)
            window->SetMainWindowController(nullptr);
        window.reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // Returns once what the change started on the I/O service's worker (the ID label) is done.
    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
        DrainWorker();
    }
    static void DrainWorker()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [done] { done->store(true); });
        ASSERT_TRUE(rdtest::Eventually([&] { return done->load(); }));
    }

    std::shared_ptr<CMainWindow> Make()
    {
        CMainWindow::Services services;
        services.incomingSessionMode = [this](const std::wstring& partner) -> std::optional<uint32_t> {
            return partner == existingPartner ? incomingMode : std::nullopt;
        };
        services.outgoingConnectionMode = [this](const std::wstring& partner) -> std::optional<uint32_t> {
            return partner == existingPartner ? outgoingMode : std::nullopt;
        };
        services.startConnection = [this](const std::shared_ptr<rdshared::CConnectParam>& params,
                                          const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon) {
            started.push_back({params->PartnerText, params->GetConnectionMode(), params->OpeningValue,
                               beacon ? beacon->GetKind() : 0, params->Outgoing.MeetingPassword,
                               params->MeetingFlagsWord, params->Outgoing.Password,
                               params->QualitySettings.QualityMode});
            return true;
        };
        services.sendValueToService = [this](uint32_t usage, int64_t value) { sentValues[usage] = value; };
        services.localIPv4Addresses = [this] { return addresses; };
        services.makeBeacon = [](int32_t kind, int32_t detail) -> std::shared_ptr<rdclientbase::CGUIStateBeacon> {
            return std::make_shared<QuietBeacon>(kind, detail);
        };
        services.canBeReused = [this](int32_t, uint32_t) { return reusable; };
        services.showNotification = [this](const std::shared_ptr<rdgui::TrayNotificationData>& notice, double seconds,
                                           bool inProgress) {
            notices.push_back({notice->notificationId, seconds, inProgress});
        };
        services.terminate = [this] { ++terminated; };
        window = CMainWindow::Create(std::move(services));
        window->SetMainWindowController(&controller);
        DrainWorker();
        return window;
    }

    // The boxes' message keys, in order.
    std::vector<std::wstring> BoxMessages() const
    {
        std::vector<std::wstring> messages;
        for (const rdtest::ShownBox& box : views->boxes)
            messages.push_back(box.message);
        return messages;
    }

    struct Notice {
        int32_t id;
        double seconds;
        bool inProgress;
        bool operator==(const Notice&) const = default;
    };

    std::shared_ptr<rdtest::TestUserSettings> settings;
    rdtest::ScopedDialogViews views;
    RecordingController controller;
    std::shared_ptr<CMainWindow> window;
    std::wstring existingPartner = L"555666777";
    std::optional<uint32_t> incomingMode;
    std::optional<uint32_t> outgoingMode;
    std::vector<Started> started;
    std::map<uint32_t, int64_t> sentValues;
    std::vector<std::wstring> addresses;
    bool reusable = false;
    std::vector<Notice> notices;
    int terminated = 0;
};

TEST_F(MainWindowFixture, PasswordShowsOnlyWhilePartnersCanReachThisComputer)
{
    struct Case {
        int32_t strength;
        bool incoming, lanOnly, network, loggedIn, directLan;
        int32_t id;
        std::wstring shown;
    };
    const std::wstring none = L"No incoming connections";
    const Case cases[] = {
        // LAN only: the network alone decides, whatever the ID and login.
        {0, true, true, true, false, false, 0, L"pw4711"},
        {0, true, true, false, true, true, 123456789, L"-"},
        // Not logged in: only the LAN path, and that only with a network.
        {0, true, false, true, false, true, 123456789, L"pw4711"},
        {0, true, false, true, false, false, 123456789, L"-"},
        {0, true, false, false, false, true, 123456789, L"-"},
        {0, true, false, true, true, false, 0, L"-"},
        {0, true, false, false, true, false, 123456789, L"pw4711"},
        // No random password at strength 3.
        {3, true, false, true, true, true, 123456789, L"-"},
        // Refused incoming connections say so, whatever else holds.
        {0, false, false, true, true, true, 123456789, none},
        {3, false, true, false, false, false, 0, none},
    };
    Make();
    for (const Case& c : cases) {
        Set(Keys::kSecurity_PasswordStrength, c.strength);
        Set(Keys::kSecurity_AcceptIncoming, c.incoming);
        Set(Keys::kLanOnly, c.lanOnly);
        Set(Keys::kNetworkAvail, c.network);
        Set(Keys::kIs_Logged_In, c.loggedIn);
        Set(Keys::kGeneral_DirectLAN, c.directLan);
        Set(Keys::kClientIdOfSession, c.id);
        window->UpdatePassword();
        EXPECT_EQ(controller.Last(IMainWindowController::kPasswordDidUpdate), c.shown)
            << c.strength << c.incoming << c.lanOnly << c.network << c.loggedIn << c.directLan << " " << c.id;
    }
}

TEST_F(MainWindowFixture, AFixedPasswordIsTheOneShownWhilePartnersCanReachThisComputer)
{
    Set(Keys::kIs_Logged_In, true);
    rdgui::CServerGUI::AddFixedPasswordSetting(*settings);
    Set(rdgui::CServerGUI::kFixedPassword, std::wstring(L"fixed 7"));
    Make();
    EXPECT_EQ(controller.Last(IMainWindowController::kPasswordDidUpdate), L"fixed 7");
    Set(Keys::kIs_Logged_In, false);
    EXPECT_EQ(controller.Last(IMainWindowController::kPasswordDidUpdate), L"-");
}

TEST_F(MainWindowFixture, SettingChangesRefreshThePasswordAndAStoredServerPasswordIsReported)
{
    Set(Keys::kIs_Logged_In, true);
    Make();
    EXPECT_EQ(controller.Last(IMainWindowController::kPasswordDidUpdate), L"pw4711");
    EXPECT_EQ(sentValues.count(CMainWindow::kUsagePermanentPassword), 0u);
    Set(UKeys::SessionPasswordText, std::wstring(L"next42"));
    EXPECT_EQ(controller.Last(IMainWindowController::kPasswordDidUpdate), L"next42");
    Set(Keys::kServerPasswordAES, std::wstring(L"stored"));
    Set(Keys::kIs_Logged_In, false);
    EXPECT_EQ(controller.Last(IMainWindowController::kPasswordDidUpdate), L"-");
    EXPECT_EQ(sentValues[CMainWindow::kUsagePermanentPassword], 1);
    // Once the object is gone its subscriptions are too. The status text's I/O thread may hold it
    // for a moment.
    ASSERT_TRUE(rdtest::Eventually([&] { return window.use_count() == 1; }));
    window.reset();
    const std::size_t before = controller.posted.size();
    Set(UKeys::SessionPasswordText, std::wstring(L"after"));
    EXPECT_EQ(controller.posted.size(), before);
}

TEST_F(MainWindowFixture, IdIsGroupedInThreesFromTheRight)
{
    struct Case {
        int32_t id;
        bool customServer;
        std::wstring shown;
    };
    const Case cases[] = {
        {0, false, L"-"},
        {123, false, L"123"},
        {123456, false, L"123 456"},
        {1234567, false, L"1 234 567"},
        {123456789, false, L"123 456 789"},
        {1234567890, false, L"1 234 567 890"},
        {123456789, true, L"123 456 789@gw.example"},
    };
    Make();
    Set(rdhelper::Settings::kGatewayname, std::wstring(L"gw.example"));
    for (const Case& c : cases) {
        Set(Keys::kClientIdOfSession, c.id);
        Set(CMainWindow::kUsesCustomServer, c.customServer);
        EXPECT_EQ(window->GetFormattedID(), c.shown) << c.id;
    }
}

TEST_F(MainWindowFixture, IdLabelFollowsItsContentSetting)
{
    struct Case {
        int32_t content;
        bool network, directLan;
        std::vector<std::wstring> addresses;
        std::wstring shown;
    };
    const Case cases[] = {
        {0, true, true, {}, L"-"},
        {1, true, true, {}, L"123 456 789"},
        {2, true, true, {L"10.0.0.7", L"192.168.1.2"}, L"10.0.0.7; 192.168.1.2"},
        // No interface to show: an empty field, not a dash.
        {2, true, true, {}, L""},
        {2, false, true, {L"10.0.0.7"}, L"-"},
        {2, true, false, {L"10.0.0.7"}, L"-"},
    };
    Set(Keys::kIs_Logged_In, true);
    Make();
    // A known ID, logged in, is shown from the start.
    EXPECT_EQ(controller.Last(IMainWindowController::kIdDidUpdate), L"123 456 789");
    for (const Case& c : cases) {
        Set(UKeys::CGSIDLabelContent, int32_t(99));
        Set(Keys::kNetworkAvail, c.network);
        Set(Keys::kGeneral_DirectLAN, c.directLan);
        addresses = c.addresses;
        controller.posted.clear();
        Set(UKeys::CGSIDLabelContent, c.content);
        EXPECT_EQ(controller.Last(IMainWindowController::kIdDidUpdate), c.shown) << c.content;
    }
}

TEST_F(MainWindowFixture, IdAppearsOnceTheComputerHasOne)
{
    Set(Keys::kClientIdOfSession, int32_t(0));
    Make();
    EXPECT_EQ(controller.Last(IMainWindowController::kIdDidUpdate), L"-");
    // The ID comes with the login to the server network.
    Set(Keys::kClientIdOfSession, int32_t(987654321));
    Set(Keys::kIs_Logged_In, true);
    EXPECT_EQ(controller.Last(IMainWindowController::kIdDidUpdate), L"987 654 321");
}

TEST_F(MainWindowFixture, ConnectStartsOnlyWhatMayBeStarted)
{
    struct Case {
        std::wstring typed;
        uint32_t mode;
        bool allowOutgoing;
        bool connecting;
        bool result;
        std::vector<std::wstring> boxes;
    };
    const Case cases[] = {
        {L"987 654 321", 1, true, false, true, {}},
        {L"Anna (987 654 321)", 1, true, false, true, {}},
        // One's own ID, decorated or not.
        {L"123456789", 1, true, false, false, {L"IDS_ID_ERROR"}},
        {L"Me (123 456 789)", 1, true, false, false, {L"IDS_ID_ERROR"}},
        {L"", 1, true, false, false, {L"IDS_ILLEGALID"}},
        {L"( )", 1, true, false, false, {L"IDS_ILLEGALID"}},
        // A meeting ID, or no outgoing connections: nothing, without a word.
        {L"m12-345-678", 1, true, false, false, {}},
        {L"987654321", 1, false, false, false, {}},
        {L"987654321", 1, true, true, false, {L"IDS_CONNECTION_REQUESTED_TEXT"}},
        // Mode 0 makes parameters that start nothing.
        {L"987654321", 0, true, false, false, {}},
    };
    Make();
    for (const Case& c : cases) {
        started.clear();
        views->boxes.clear();
        Set(UKeys::AccessControl_AC_AllowOutgoingConnections, c.allowOutgoing);
        Set(UKeys::CGSIsConnecting, c.connecting);
        EXPECT_EQ(window->Connect(c.typed, c.mode), c.result) << rdhelper::WStringToUtf8(c.typed);
        EXPECT_EQ(BoxMessages(), c.boxes) << rdhelper::WStringToUtf8(c.typed);
        ASSERT_EQ(started.size(), c.result ? 1u : 0u) << rdhelper::WStringToUtf8(c.typed);
        if (c.result) {
            EXPECT_EQ(started[0].partner, L"987654321");
            EXPECT_EQ(started[0].mode, c.mode);
            EXPECT_EQ(started[0].origin, CMainWindow::kOriginMainWindow);
            EXPECT_EQ(started[0].beaconKind, rdclientbase::CGUIStateBeacon::kKindConnecting);
        }
    }
}

TEST_F(MainWindowFixture, ConnectRecordsTheTestPartnerAndThePreferredMode)
{
    struct Case {
        std::wstring typed;
        uint32_t mode;
        bool notTest;
        int32_t preferred;
    };
    const Case cases[] = {
        {L"10101", 1, false, 1},
        {L"987654321", 1, true, 1},
        {L"987654321", 5, true, 3},
        {L"987654321", 6, true, 4},
    };
    Make();
    for (const Case& c : cases) {
        Set(UKeys::PreferredMode, int32_t(0));
        window->Connect(c.typed, c.mode);
        EXPECT_EQ(settings->GetBool(UKeys::Is_Not_Running_Test_Connection), c.notTest) << c.mode;
        EXPECT_EQ(settings->GetInt(UKeys::PreferredMode), c.preferred) << c.mode;
        EXPECT_EQ(sentValues[CMainWindow::kUsagePreferredConnectionMode], c.preferred) << c.mode;
    }
    // Refused ones still record the test partner first.
    window->Connect(L"123456789", 1);
    EXPECT_TRUE(settings->GetBool(UKeys::Is_Not_Running_Test_Connection));
}

TEST_F(MainWindowFixture, SecondConnectionToTheSamePartnerIsAskedAboutByMode)
{
    constexpr auto Cancel = IMessageBox::AlternateButton;
    constexpr auto Go = IMessageBox::DefaultButton;
    struct Case {
        uint32_t mode;
        std::optional<uint32_t> incoming, outgoing;
        IMessageBox::MessageBoxButton answer;
        std::vector<std::wstring> boxes;
        bool goOn;
    };
    const std::wstring standard = L"IDS_MULTIPLE_CONNECTION_STANDARD";
    const Case cases[] = {
        {1, std::nullopt, std::nullopt, Cancel, {}, true},
        {1, 9u, std::nullopt, Cancel, {}, true},
        {1, 1u, std::nullopt, Cancel, {standard}, false},
        {1, 1u, std::nullopt, Go, {standard}, true},
        {1, std::nullopt, 1u, Cancel, {standard}, false},
        {5, std::nullopt, 1u, Cancel, {L"IDS_MULTIPLE_CONNECTION_FILETRANSFER"}, false},
        {5, 1u, std::nullopt, Go, {standard}, true},
        {6, std::nullopt, 1u, Go, {L"IDS_MULTIPLE_CONNECTION_VPN"}, true},
        // A second VPN is refused without a question.
        {6, std::nullopt, 6u, Go, {L"IDS_MULTIPLE_CONNECTION_VPN_VPN"}, false},
        {9, std::nullopt, 1u, Cancel, {}, true},
        {9, std::nullopt, 5u, Cancel, {standard}, false},
        {10, 1u, std::nullopt, Cancel, {standard}, false},
    };
    Make();
    for (const Case& c : cases) {
        views->boxes.clear();
        views->answers = {c.answer};
        incomingMode = c.incoming;
        outgoingMode = c.outgoing;
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->PartnerText = existingPartner;
        params->ConnectionMode = c.mode;
        EXPECT_EQ(window->CheckMultipleConnections(params), c.goOn) << c.mode;
        ASSERT_EQ(BoxMessages(), c.boxes) << c.mode;
        if (!c.boxes.empty() && c.boxes[0] != L"IDS_MULTIPLE_CONNECTION_VPN_VPN") {
            const rdtest::ShownBox& box = views->boxes[0];
            EXPECT_EQ(box.title, L"IDS_MULTIPLE_CONNECTION_CAPTION");
            EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"IDS_BUDDY_CHAT_MENU_CONNECT"}, {1, L"IDS_CANCEL"}}));
            EXPECT_EQ(box.cancel, 1);
        }
    }
    // Another partner is never asked about.
    views->boxes.clear();
    outgoingMode = 6u;
    window->Connect(L"111222333", 6);
    EXPECT_TRUE(views->boxes.empty());
    ASSERT_EQ(started.size(), 1u);
    // The same partner through Connect: refused, nothing started.
    EXPECT_FALSE(window->Connect(existingPartner, 6));
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(MainWindowFixture, ConnectWithReadyParametersChecksPartnerAndMode)
{
    Make();
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->PartnerText = L"123456789";
    params->ConnectionMode = 1;
    window->ConnectWithConnectParam(params);
    params->PartnerText = L"987654321";
    params->ConnectionMode = 6;
    window->ConnectWithConnectParam(params);
    EXPECT_EQ(BoxMessages(), (std::vector<std::wstring>{L"IDS_ILLEGALID", L"IDS_COMMAND_LINE_NOT_VALID"}));
    EXPECT_TRUE(started.empty());
    params->ConnectionMode = 1;
    window->ConnectWithConnectParam(params);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(controller.broughtToFront, 1);
}

TEST_F(MainWindowFixture, ConnectToPartnerTakesMeetingIdsToTheMeetingPath)
{
    struct Case {
        std::wstring typed;
        std::wstring password;
        uint32_t mode;
        int32_t meetingAccess;
        // Empty: nothing starts.
        std::wstring startedPartner;
        uint32_t startedMode;
        uint32_t flags;
        std::vector<std::wstring> boxes;
    };
    const Case cases[] = {
        // A typed meeting ID joins in meeting mode whatever the mode asked, by its canonical text,
        // the password proven as the meeting's.
        {L"m12-345-678", L"pw", 1, 0, L"m12-345-678", 9, CMainWindow::kMeetingFlagPassword, {}},
        {L"M 12345678", L"", 1, 0, L"m12-345-678", 9, 0, {}},
        // The new-meeting text hosts one.
        {L"SPECIAL_ID_NEW_MEETING", L"", 9, 0, L"SPECIAL_ID_NEW_MEETING", 9, 0, {}},
        {L"SPECIAL_ID_NEW_MEETING", L"host pw", 9, 0, L"SPECIAL_ID_NEW_MEETING", 9, CMainWindow::kMeetingFlagPassword, {}},
        // Mode 9 with what is no meeting ID, and meetings not allowed here.
        {L"987654321", L"", 9, 0, L"", 0, 0, {L"IDS_ILLEGALID"}},
        {L"m12-345-678", L"", 1, 1, L"", 0, 0, {L"IDS_PRESENTATIONS_DISABLED"}},
        // A support session's code goes to that session's login, not to a partner; without the
        // client-session manager it cannot start, and says so. Asked as a meeting it is none.
        {L"s12-345-678", L"pw", 1, 0, L"", 0, 0, {L"IDS_SESSION_CODE_CONNECT_FAILED"}},
        {L"s12-345-678", L"pw", 9, 0, L"", 0, 0, {L"IDS_ILLEGALID"}},
        // Everything else connects as before.
        {L"987 654 321", L"x", 1, 0, L"987654321", 1, 0, {}},
    };
    Make();
    for (const Case& c : cases) {
        const std::string name = rdhelper::WStringToUtf8(c.typed);
        started.clear();
        views->boxes.clear();
        Set(UKeys::AccessControl_Meeting_AC_Custom_HostAMeetingAccess, c.meetingAccess);
        EXPECT_EQ(window->ConnectToPartner(c.typed, c.password, c.mode), !c.startedPartner.empty()) << name;
        EXPECT_EQ(BoxMessages(), c.boxes) << name;
        ASSERT_EQ(started.size(), c.startedPartner.empty() ? 0u : 1u) << name;
        if (started.empty())
            continue;
        EXPECT_EQ(started[0].partner, c.startedPartner) << name;
        EXPECT_EQ(started[0].mode, c.startedMode) << name;
        EXPECT_EQ(started[0].origin, CMainWindow::kOriginMainWindow) << name;
        EXPECT_EQ(started[0].meetingPassword, c.startedMode == 9 ? c.password : L"") << name;
        EXPECT_EQ(started[0].meetingFlags, c.flags) << name;
    }
}

TEST_F(MainWindowFixture, TheInterfaceFacadeReachesTheLogicOnlyWhileItExists)
{
    rdgui::MainWindowInterface& facade = rdgui::MainWindowInterface::SharedInstance();
    {
        rdtest::LogCapture log;
        EXPECT_FALSE(facade.ConnectMeeting(L"m12-345-678", L"pw"));
        EXPECT_NE(log.Text().find("-[MainWindowInterface connect:mode:password:]: Tried to connect without main window"),
                  std::string::npos);
        EXPECT_EQ(facade.Window(), nullptr);
        EXPECT_FALSE(facade.IsMainWindow(-5));
    }
    Make();
    rdgui::MainWindowInstance.Set(window);
    EXPECT_TRUE(facade.ConnectMeeting(L"m12-345-678", L"pw"));
    EXPECT_TRUE(facade.ConnectFileTransfer(L"987654321"));
    // The record's mode names: meeting 9, fileTransfer 5, anything else remote control; a quality
    // mode counts from 1, none keeps the session's own (4).
    facade.ConnectWithConnectParamData(L"987654321", L"secret", L"fileTransfer", 3);
    facade.ConnectWithConnectParamData(L"m12-345-678", L"meeting pw", L"meeting", std::nullopt);
    facade.ConnectWithConnectParamData(std::wstring(300, L'9'), L"", L"vpn", std::nullopt);
    ASSERT_EQ(started.size(), 5u);
    EXPECT_EQ(started[0].mode, 9u);
    EXPECT_EQ(started[1].mode, 5u);
    EXPECT_EQ(started[2].mode, 5u);
    EXPECT_EQ(started[2].password, L"secret");
    EXPECT_EQ(started[2].qualityMode, 2);
    EXPECT_EQ(started[3].mode, 9u);
    EXPECT_EQ(started[3].meetingPassword, L"meeting pw");
    EXPECT_TRUE(started[3].password.empty());
    // The last record's ID was cut to 255 characters; its mode name is none of the two.
    EXPECT_EQ(started[4].partner, std::wstring(255, L'9'));
    EXPECT_EQ(started[4].mode, 1u);
    EXPECT_TRUE(BoxMessages().empty());
    EXPECT_TRUE(facade.IsMainWindow(-5));
    EXPECT_FALSE(facade.IsMainWindow(5));
    EXPECT_EQ(facade.Window(), &controller);
    facade.EnableControlsAfterAbort();
    EXPECT_TRUE(controller.Last(rdgui::MainWindowInterface::kEnableControlsNotification).has_value());
    rdgui::MainWindowInstance.Reset();
}

TEST_F(MainWindowFixture, InstantSupportErrorsShowOneBoxOrStartANewSession)
{
    rdtest::LogCapture log(0);
    Make();
    window->InitializeInstantSupportCase();
    ASSERT_TRUE(window->GetInstantSupportCaseWrapper());
    views->answers = {IMessageBox::DefaultButton};
    window->ProcessInstantSupportError(1, L"ignored");
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].title, L"IDS_RONDELMARK_OV_TITLE");
    EXPECT_EQ(views->boxes[0].message, L"IDS_INSTANTSUPPORT_INVALID_ASK_SUPPORTER");
    EXPECT_EQ(views->boxes[0].buttons.at(0), L"Exit");
    EXPECT_EQ(terminated, 1);

    // A session made on request is simply made again.
    window->ProcessInstantSupportError(2, L"expired");
    EXPECT_EQ(views->boxes.size(), 1u);
    EXPECT_NE(log.Text().find("InstantSupportCase::CreateNewSupportSession"), std::string::npos);

    views->answers = {IMessageBox::NoButton};
    window->ProcessInstantSupportError(7, L"The server says no.");
    ASSERT_EQ(views->boxes.size(), 2u);
    EXPECT_EQ(views->boxes[1].message, L"The server says no.");
    EXPECT_EQ(terminated, 1);
    EXPECT_NE(log.Text().find("CMainWindow::ProcessInstantSupportError(): errorType=7 errorMessage=The server says no."),
              std::string::npos);
}

TEST_F(MainWindowFixture, NotificationsTakeNewNumbersUnlessTheirsCanBeReused)
{
    Make();
    auto notice = std::make_shared<rdgui::TrayNotificationData>();
    notice->notificationId = 40;
    notice->timeoutMilliseconds = 2500;
    window->ShowNotification(notice);
    notice->state = 1;
    window->ShowNotification(notice);
    reusable = true;
    window->ShowNotification(notice);
    EXPECT_EQ(notices, (std::vector<Notice>{{1, 2.5, false}, {2, 2.5, true}, {2, 2.5, true}}));
}

TEST_F(MainWindowFixture, SmallPostsGoToTheController)
{
    Make();
    controller.posted.clear();
    window->AddMostRecentlyUsedItem(L"111", 5);
    window->AddMostRecentlyUsedItem(L"m123456789", 9);
    window->AddMostRecentlyUsedItem(L"222", 2);
    window->EnableChat(true);
    window->EnableChat(false);
    std::vector<std::wstring> names;
    for (const auto& posted : controller.posted)
        names.push_back(posted.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{IMainWindowController::kAddMostRecentlyUsedItemRemoteControl,
                                                IMainWindowController::kAddMostRecentlyUsedItemMeeting,
                                                IMainWindowController::kEnableChat,
                                                IMainWindowController::kDisableChat}));
    const auto& info = controller.posted[0].info;
    EXPECT_EQ(std::get<std::wstring>(info.at(IMainWindowController::kMostRecentlyUsedIdKey)), L"111");
    EXPECT_EQ(std::get<uint32_t>(info.at(IMainWindowController::kMostRecentlyUsedModeKey)), 5u);
    EXPECT_EQ(window->GetWindowNumber(), -5);
}

TEST_F(MainWindowFixture, ProxySheetGetsTheDescriptionAndAnswersTheCallback)
{
    Make();
    std::vector<std::wstring> answered;
    window->ShowProxyAuthentification(L"proxy.example:3128", L"Realm X",
                                      [&](bool accepted, const std::wstring& user, const std::wstring& password, bool save) {
                                          answered = {accepted ? L"yes" : L"no", user, password, save ? L"save" : L""};
                                      },
                                      L"anna", L"secret");
    EXPECT_EQ(controller.proxyDescription,
              L"The proxy proxy.example:3128 asks for a user name and a password. It says: Realm X");
    EXPECT_EQ(controller.proxyUser, L"anna");
    EXPECT_EQ(answered, (std::vector<std::wstring>{L"yes", L"new user", L"new secret", L"save"}));
}

// A controller whose post from another thread is still running when the window ends: it goes on
// until it sees itself unset, then works on its own members a while, as a view's post would.
class BusyController : public IMainWindowController {
public:
    BusyController(const CMainWindow& window, std::thread::id mainThread) : m_window(window), m_mainThread(mainThread)
    {
    }
    void PostNotification(const std::wstring&, const std::wstring&, const UserInfo&) override
    {
        if (std::this_thread::get_id() == m_mainThread)
            return;
        entered.store(true);
        while (m_window.GetMainWindowController() == this) {
        }
        for (int i = 0; i < 100000; ++i)
            m_work.fetch_add(1, std::memory_order_relaxed);
    }
    void ShowWindow() override {}
    void BringToFront() override {}
    void Miniaturize() override {}
    void Deminiaturize() override {}
    bool IsVisible() const override { return true; }
    int32_t WindowNumber() const override { return 1; }
    void ShowProxyAuthentification(const std::wstring&, const std::wstring&, const std::wstring&,
                                   ProxyCallback) override
    {
    }

    std::atomic<bool> entered{false};

private:
    const CMainWindow& m_window;
    const std::thread::id m_mainThread;
    std::atomic<uint64_t> m_work{0};
};

TEST_F(MainWindowFixture, TheWindowEndsOnlyOnceASettingCallbackOnAnotherThreadIsDoneWithIt)
{
    Make();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (uint32_t n = 0; !stop.load(); ++n)
            Set(UKeys::SessionPasswordText, L"pw" + std::to_wstring(n));
    });
    for (int round = 0; round < 20; ++round) {
        auto busy = std::make_unique<BusyController>(*window, std::this_thread::get_id());
        window->SetMainWindowController(busy.get());
        ASSERT_TRUE(rdtest::Eventually([&] { return busy->entered.load(); })) << round;
        // The end of the main window: unset, then destroyed at once.
        window->SetMainWindowController(nullptr);
        busy.reset();
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(window->GetMainWindowController(), nullptr);
}

} // namespace
} // namespace mainwindowtest
