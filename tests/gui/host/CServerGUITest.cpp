#include "gui/host/CServerGUI.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/CMarker.h"
#include "gui/host/CServerControl.h"
#include "gui/host/ServerGUIInterface.h"
#include "gui/host/MultipleSessionManager.h"
#include "ipc/IpcHandshake.h"
#include "session/CConnectParam.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "crypto/SRP.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/host/WindowsSessionStateManager.h"
#include "gui/shell/GuiLinkFixture.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/CSRPPasswordHelper.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cserverguitest {
namespace {

using rdclientbase::CSRPPasswordHelper;
using rdgui::CServerGUI;
using rdhelper::BCommand;

class CServerGUITest : public testing::Test {
protected:
    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByUser);
    }
    std::wstring Text() const { return settings->GetString(CServerGUI::kSessionPasswordText); }
    rdhelper::ByteArrayTuple Record() const { return settings->GetByteArray(CServerGUI::kSessionPasswordData); }

    // Whether the stored record is the SRP verifier of the password for this machine's identity.
    bool RecordIsFor(const std::wstring& password) const
    {
        const rdhelper::ByteArrayTuple packed = Record();
        if (packed.empty())
            return false;
        const auto record = CSRPPasswordHelper::DeserializeVerifier(packed);
        const rdhelper::ByteBuffer expected = rdencrypt::SRP::CreatePasswordVerifier(
            rdhelper::ByteBuffer(record.salt.data.get(), record.salt.length),
            CSRPPasswordHelper::GetMyIdentifier(*settings), password);
        return expected.GetLength() == record.verifier.length &&
               std::equal(record.verifier.data.get(), record.verifier.data.get() + record.verifier.length,
                          expected.GetData().get());
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    CServerGUI gui{settings};
};

// The object as the start-up makes it, on a recording link.
class CServerGUILinkTest : public CServerGUITest {
protected:
    CServerGUILinkTest()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        rdshared::WindowsSessionStateManager::getInstance()->SetLoginSessionSource({});
        server->SetPartnerSender([this](rdhelper::BCommand& command) { partners.push_back(command); });
    }
    ~CServerGUILinkTest() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::WindowsSessionStateManager::getInstance()->SetLoginSessionSource(&rdplatform::LoginSessionHint::Read);
    }

    static std::shared_ptr<rdhelper::BCommand> Control(uint8_t type)
    {
        return std::make_shared<rdhelper::BCommand>(type, BCommand::ClassIpcControl);
    }
    // The window identifiers of a blocked-window command, in their order.
    static std::vector<int64_t> Windows(const BCommand& command)
    {
        const rdhelper::ByteArrayTuple bytes = command.GetParam(1);
        std::vector<int64_t> windows;
        for (uint32_t at = 0; at + 8 <= bytes.length; at += 8) {
            uint64_t value = 0;
            for (int i = 7; i >= 0; --i)
                value = value << 8 | bytes.data.get()[at + i];
            windows.push_back(int64_t(value));
        }
        EXPECT_EQ(bytes.length % 8, 0u);
        return windows;
    }

    // The strengths told to the service.
    std::vector<int64_t> StrengthsToService() const
    {
        std::vector<int64_t> values;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == rdinterprocessbase::InterProcessBase::ControlSendValueToService &&
                sent.command.GetParamU32(rdinterprocessbase::InterProcessBase::ParamValueId).value == 22) {
                EXPECT_EQ(sent.destinationMask, rdinterprocessbase::InterProcessBase::ProcessTypeService);
                values.push_back(sent.command.GetParamInt64(rdinterprocessbase::InterProcessBase::ParamValue).value);
            }
        return values;
    }

    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<CServerGUI> server = CServerGUI::Create(settings, nullptr);
    std::vector<BCommand> partners;
};

TEST_F(CServerGUILinkTest, TakesItsFiveControlCommandsAndNoOthers)
{
    rdinterprocessbase::IpcCommandTable table;
    server->GetCommandsToRegister(table);
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table.count(BCommand::ClassIpcControl), 1u);
    std::set<uint8_t> types;
    for (const auto& [priority, group] : table[BCommand::ClassIpcControl])
        types.insert(group.begin(), group.end());
    EXPECT_EQ(types, (std::set<uint8_t>{18, 19, 32, 39, 69}));

    for (const uint8_t type : {18, 19, 32, 69})
        EXPECT_TRUE(server->HandleIpcCommand(Control(type))) << int(type);
    EXPECT_FALSE(server->HandleIpcCommand(Control(40)));
    EXPECT_FALSE(server->HandleIpcCommand(std::make_shared<BCommand>(39, BCommand::ClassSessionControl)));
    EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(partners.empty());
}

TEST_F(CServerGUILinkTest, AnOperatingSystemSessionEventGoesToThePartnersAsASessionCommand)
{
    const auto state = rdshared::WindowsSessionStateManager::getInstance();
    const auto event = Control(39);
    event->SetParamU32(1, rdshared::WindowsSessionStateManager::EventLock);
    EXPECT_TRUE(server->HandleIpcCommand(event));
    EXPECT_EQ(state->getWindowsSessionLocked(), rdshared::WindowsSessionStateManager::Locked);
    ASSERT_EQ(partners.size(), 1u);
    EXPECT_EQ(partners[0].GetType(), 55);
    EXPECT_EQ(partners[0].GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(partners[0].GetParamU32(1).value, 7u);

    // Without a 4-byte value there is no event.
    const auto bare = Control(39);
    const auto narrow = Control(39);
    narrow->SetParamU8(1, 8);
    EXPECT_TRUE(server->HandleIpcCommand(bare));
    EXPECT_TRUE(server->HandleIpcCommand(narrow));
    EXPECT_EQ(partners.size(), 1u);
    EXPECT_EQ(state->getWindowsSessionLocked(), rdshared::WindowsSessionStateManager::Locked);
    state->setLocalWindowsSessionInfo(rdshared::WindowsSessionStateManager::EventUnlock);
}

// The interface shows windows before the server GUI is made (a message box of the start): those
// still open when it comes are kept too.
TEST_F(CServerGUILinkTest, WindowsKeptBeforeTheServerGUIGoToItOnce)
{
    ASSERT_FALSE(rdgui::ServerGUIInstance.Get());
    auto& facade = rdgui::ServerGUIInterface::sharedInstance();
    facade.blockRondelmarkWindowForRemoteInput(31);
    facade.blockRondelmarkWindowForRemoteInput(32);
    facade.unblockRondelmarkWindowForRemoteInput(32);
    EXPECT_TRUE(link->sent.empty());
    facade.HandOverKeptWindows(*server);
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(Windows(link->sent[0].command), (std::vector<int64_t>{31}));
    facade.HandOverKeptWindows(*server);
    EXPECT_EQ(link->sent.size(), 1u) << "handed on once";
}

TEST_F(CServerGUILinkTest, BlockedWindowsGoToTheDesktopProcessAllAtOnceWhenOneIsNew)
{
    server->SendBlockedWindows();
    EXPECT_TRUE(link->sent.empty()) << "no window, no command";

    server->BlockWindowForRemoteInput(CServerGUI::WindowIdentifier(5));
    server->BlockWindowForRemoteInput(CServerGUI::WindowIdentifier(-2));
    server->BlockWindowForRemoteInput(CServerGUI::WindowIdentifier(5));
    ASSERT_EQ(link->sent.size(), 2u);
    for (const auto& sent : link->sent) {
        EXPECT_EQ(sent.destinationMask, rdinterprocessbase::InterProcessBase::ProcessTypeDesktop);
        EXPECT_EQ(sent.command.GetType(), 24);
        EXPECT_EQ(sent.command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassIpcControl);
    }
    EXPECT_EQ(Windows(link->sent[0].command), (std::vector<int64_t>{5}));
    EXPECT_EQ(Windows(link->sent[1].command), (std::vector<int64_t>{-2, 5})) << "ascending as signed numbers";
    EXPECT_EQ(link->sent[1].command.GetParam(1).data.get()[0], 0xFE);

    server->SendBlockedWindows();
    EXPECT_EQ(link->sent.size(), 3u);

    // A window that is gone leaves the set, the last one too; one not in it sends nothing.
    server->UnblockWindowForRemoteInput(CServerGUI::WindowIdentifier(7));
    EXPECT_EQ(link->sent.size(), 3u);
    server->UnblockWindowForRemoteInput(CServerGUI::WindowIdentifier(5));
    server->UnblockWindowForRemoteInput(CServerGUI::WindowIdentifier(-2));
    ASSERT_EQ(link->sent.size(), 5u);
    EXPECT_EQ(Windows(link->sent[3].command), (std::vector<int64_t>{-2}));
    EXPECT_EQ(Windows(link->sent[4].command), (std::vector<int64_t>{}));
}

TEST_F(CServerGUILinkTest, MeetingBlacklistAndSessionEndCommands)
{
    const std::string closes = "CServerGUI: no incoming session is left; the host panel closes";
    ASSERT_TRUE(rdgui::CServerControl::GetInstance());
    const auto sessions = rdgui::SessionManagerServer::getInstance();
    sessions->AddSession(4711, nullptr);
    sessions->AddSession(4712, nullptr);
    server->AddWindowToMeetingBlacklist(-7);
    server->RemoveWindowFromMeetingBlacklist(9);
    rdtest::LogCapture log;
    server->OnIncomingSessionRemoved(4711, true);
    EXPECT_TRUE(sessions->HasSessions());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), closes), 0) << "another session still uses the panel";
    server->OnIncomingSessionRemoved(4712, false);
    EXPECT_FALSE(sessions->HasSessions());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), closes), 1);
    // A removal after the manager's release at exit makes no new manager.
    sessions->Release();
    server->OnIncomingSessionRemoved(4713, true);
    EXPECT_EQ(rdgui::SessionManagerServer::FindInstance(), nullptr);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), closes), 1);
    ASSERT_EQ(link->sent.size(), 3u);
    using rdinterprocessbase::InterProcessBase;
    const struct {
        int64_t window;
        uint32_t action;
    } blacklist[] = {{-7, 20}, {9, 21}};
    for (int i = 0; i < 2; ++i) {
        const auto& sent = link->sent[i];
        EXPECT_EQ(sent.destinationMask, InterProcessBase::ProcessTypeDesktop);
        EXPECT_EQ(sent.command.GetType(), 20);
        EXPECT_EQ(sent.command.GetParamInt64(2).value, blacklist[i].window);
        EXPECT_EQ(sent.command.GetParamInt64(2).length, 8u);
        EXPECT_EQ(sent.command.GetParamU32(4).value, blacklist[i].action);
    }
    const auto& end = link->sent[2];
    EXPECT_EQ(end.destinationMask, 5u) << "the service and the desktop process";
    EXPECT_EQ(end.command.GetType(), 4);
    EXPECT_EQ(end.command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSessionControl);
    EXPECT_EQ(end.command.GetParamU32(252).value, 4712u);
}

TEST_F(CServerGUILinkTest, StrengthWritesAreTakenOverAfterInit)
{
    Set(CServerGUI::kPasswordStrength, int32_t(1));
    Set(CServerGUI::kAlwaysOnline, true);
    server->Init();
    link->sent.clear();

    // 0 is no strength while always online: 1 is kept, which it already was.
    Set(CServerGUI::kPasswordStrength, int32_t(0));
    EXPECT_EQ(settings->GetInt(CServerGUI::kPasswordStrength), 1);
    EXPECT_TRUE(StrengthsToService().empty());

    Set(CServerGUI::kPasswordStrength, int32_t(4));
    EXPECT_EQ(settings->GetInt(CServerGUI::kPasswordStrength), 4);
    EXPECT_EQ(Text().size(), 8u) << "a new password of the new strength";
    EXPECT_TRUE(RecordIsFor(Text()));
    EXPECT_EQ(StrengthsToService(), (std::vector<int64_t>{4}));

    Set(CServerGUI::kPasswordStrength, std::wstring(L"2"));
    EXPECT_EQ(settings->GetInt(CServerGUI::kPasswordStrength), 4) << "not an integer: nothing stored";

    // After the shut-down's first step the setting takes writes as it is.
    server->Shutdown();
    Set(CServerGUI::kPasswordStrength, int32_t(0));
    EXPECT_EQ(settings->GetInt(CServerGUI::kPasswordStrength), 0);
}

TEST_F(CServerGUITest, FixedPasswordGivesTheVerifierAndLeavesNoStaleTextToShow)
{
    Set(CServerGUI::kFixedPassword, std::wstring(L"fixed-4711"));
    Set(CServerGUI::kSessionPasswordText, std::wstring(L"shown"));
    Set(CServerGUI::kPasswordStrength, int32_t(1));
    gui.UpdateSessionPassword(false);
    EXPECT_EQ(Text(), L"") << "the generated text from before is no password any more";
    ASSERT_TRUE(RecordIsFor(L"fixed-4711"));
    const rdhelper::ByteArrayTuple first = Record();

    // A forced new password renews only the record (a new salt), for the same fixed password.
    gui.UpdateSessionPassword(true);
    EXPECT_EQ(Text(), L"");
    EXPECT_TRUE(RecordIsFor(L"fixed-4711"));
    const rdhelper::ByteArrayTuple second = Record();
    EXPECT_FALSE(first.length == second.length &&
                 std::equal(first.data.get(), first.data.get() + first.length, second.data.get()));
}

TEST_F(CServerGUITest, WithoutAFixedPasswordTheTextIsKeptOrDrawnAndTheRecordFollowsIt)
{
    struct Case {
        const char* name;
        int32_t strength;
        const wchar_t* before;
        bool forceNew;
        bool keeps;         // the text before survives
        std::size_t length; // of the text after; 0: empty
    };
    const Case cases[] = {
        {"existing text survives a start", 1, L"keep12", false, true, 6},
        {"forced new draws anew", 1, L"keep12", true, false, 6},
        {"missing text is generated", 4, L"", false, false, 8},
        {"strength 3 has no password", 3, L"", false, true, 0},
        {"strength 3 keeps an existing text", 3, L"mine", false, true, 4},
        {"strength 3 forced new empties it", 3, L"mine", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(CServerGUI::kPasswordStrength, c.strength);
        Set(CServerGUI::kSessionPasswordText, std::wstring(c.before));
        gui.UpdateSessionPassword(c.forceNew);
        const std::wstring text = Text();
        EXPECT_EQ(text.size(), c.length);
        EXPECT_EQ(text == c.before, c.keeps);
        EXPECT_EQ(text.empty() ? Record().empty() : RecordIsFor(text), true);
    }
}

TEST(CServerGUIPassword, GeneratedPasswordsHaveTheShapeOfTheirStrength)
{
    const std::wstring alphabet = CServerGUI::kPasswordAlphabet;
    ASSERT_EQ(alphabet.size(), 80u);
    const auto index = [&](wchar_t c) { return alphabet.find(c); };
    for (int round = 0; round < 200; ++round) {
        const std::wstring six = CServerGUI::GeneratePassword(1);
        const std::wstring eight = CServerGUI::GeneratePassword(4);
        for (const auto& [text, digits] : {std::pair{six, 3u}, std::pair{eight, 4u}}) {
            ASSERT_EQ(text.size(), 2 * digits) << round;
            unsigned counted = 0;
            for (const wchar_t c : text) {
                const std::size_t i = index(c);
                ASSERT_TRUE(i >= 1 && i <= 33) << int(c);
                counted += i <= 9;
            }
            EXPECT_EQ(counted, digits);
        }
        const std::wstring ten = CServerGUI::GeneratePassword(2);
        ASSERT_EQ(ten.size(), 10u);
        for (const wchar_t c : ten)
            ASSERT_TRUE(index(c) >= 1 && index(c) != std::wstring::npos) << int(c);
        const std::wstring four = CServerGUI::GeneratePassword(0);
        ASSERT_EQ(four.size(), 4u);
        EXPECT_NE(four[0], L'0');
        for (const wchar_t c : four)
            ASSERT_TRUE(std::iswdigit(c));
    }
}

} // namespace
} // namespace cserverguitest

namespace cserverguidisplaytest {
namespace {

// The controlling sessions the display state looks in.
class FixedClients : public rdgui::SessionManagerClient {
public:
    std::shared_ptr<rdgui::CClient> GetClientBySessionID(uint32_t sessionId) override
    {
        const auto found = clients.find(sessionId);
        return found != clients.end() ? found->second : nullptr;
    }
    std::map<uint32_t, std::shared_ptr<rdgui::CClient>> clients;
};

std::shared_ptr<rdgui::CClient> Client(uint32_t sessionId, uint32_t mode)
{
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = sessionId;
    params->SetConnectionMode(mode);
    return rdgui::CClient::Create(params);
}

TEST(CServerGUIDisplayState, TheFirstStateOneOfAMeetingActivatesItsDisplayAndLaterOnesDoNot)
{
    rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
    const auto manager = std::make_shared<FixedClients>();
    const auto meeting = Client(61, rdshared::CConnectParam::ModeMeeting);
    const auto remote = Client(62, rdshared::CConnectParam::ModeRemoteControl);
    manager->clients = {{61, meeting}, {62, remote}};
    rdgui::SessionManagerClient::SetInstance(manager);
    rdgui::CServerGUI server{std::weak_ptr<rdhelper::ISettings>()};

    // Another mode, or no session, leaves the flag as it is.
    server.HandleDisplayState(62, 0);
    server.HandleDisplayState(99, 0);
    EXPECT_FALSE(remote->IsRemoteDisplayActive());
    EXPECT_TRUE(server.GetDisplayStateFlag());

    server.HandleDisplayState(61, 1);
    EXPECT_TRUE(meeting->IsRemoteDisplayActive());
    EXPECT_EQ(meeting->GetDisplayState(), 1);
    EXPECT_FALSE(server.GetDisplayStateFlag());
    server.HandleDisplayState(61, 2);
    EXPECT_FALSE(meeting->IsRemoteDisplayActive());
    server.HandleDisplayState(61, 1);
    EXPECT_FALSE(meeting->IsRemoteDisplayActive()) << "a second state 1 does not activate";
    server.HandleDisplayState(61, 7);
    EXPECT_EQ(meeting->GetDisplayState(), 7);
    EXPECT_FALSE(meeting->IsRemoteDisplayActive());
    server.HandleDisplayState(61, 0);
    EXPECT_TRUE(meeting->IsRemoteDisplayActive());

    // A direction change sets the flag again.
    server.HandleDisplayState(61, 2);
    server.SetDisplayStateFlag(true);
    server.HandleDisplayState(61, 1);
    EXPECT_TRUE(meeting->IsRemoteDisplayActive());

    rdgui::SessionManagerClient::SetInstance(nullptr);
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace cserverguidisplaytest

namespace cserverguipartnerstest {
namespace {

using rdgui::CServerGUI;
using rdhelper::BCommand;

TEST(CServerGUIPartners, AnOperatingSystemSessionEventReachesTheControllingSessionsPartner)
{
    constexpr uint32_t kSession = 8151;
    const auto link = std::make_shared<rdtest::PseudoSocketPairLink>();
    rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
    rdshared::InterProcessSharedInstance.Set(link);
    rdshared::WindowsSessionStateManager::getInstance()->SetLoginSessionSource({});
    const auto manager = rdgui::SessionManagerClient::Create();
    rdgui::SessionManagerClient::SetInstance(manager);
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(manager->CreateClient(rdshared::CPseudoSocket::GetOrCreate(kSession), params, false));

    // The start-up makes the multiple-session manager before the server GUI object.
    ASSERT_TRUE(rdgui::MultipleSessionManager::getInstance());
    const auto server = CServerGUI::Create(std::weak_ptr<rdhelper::ISettings>(), nullptr);
    const auto event = std::make_shared<BCommand>(CServerGUI::kTypeSessionEvent, BCommand::ClassIpcControl);
    event->SetParamU32(1, rdshared::WindowsSessionStateManager::EventUnlock);
    EXPECT_TRUE(server->HandleIpcCommand(event));

    int found = 0;
    for (const auto& sent : link->SentCommands())
        if (sent.command.GetType() == CServerGUI::kTypePartnerSessionEvent &&
            sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession) {
            ++found;
            EXPECT_EQ(sent.command.GetParamU32(rdshared::CPseudoSocket::ParamSessionID).value, kSession);
            EXPECT_EQ(sent.command.GetParamU32(rdshared::CPseudoSocket::ParamSendClass).value,
                      rdshared::CPseudoSocket::SendClassSession);
            EXPECT_EQ(sent.command.GetParamU32(1).value, 8u);
        }
    EXPECT_EQ(found, 1);

    rdgui::SessionManagerClient::Shutdown();
    manager->StopAll();
    if (const auto socket = rdshared::CPseudoSocket::Find(kSession))
        socket->Close(true);
    rdshared::WindowsSessionStateManager::getInstance()->SetLoginSessionSource(&rdplatform::LoginSessionHint::Read);
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
}

TEST(CServerGUIPartners, OnlyTheServiceTellsTheOperatingSystemSessionsEvents)
{
    rdtest::ScriptedGuiService service;
    const auto state = rdshared::WindowsSessionStateManager::getInstance();
    state->SetLoginSessionSource({});
    state->setLocalWindowsSessionInfo(rdshared::WindowsSessionStateManager::EventUnlock);
    const auto server = CServerGUI::Create(std::make_shared<rdtest::TestUserSettings>(), service.link);
    std::vector<BCommand> partners;
    server->SetPartnerSender([&](BCommand& command) { partners.push_back(command); });
    service.Initialize();
    const auto lock = [&](std::optional<uint32_t> sender) {
        BCommand event = rdtest::MakeCommand(BCommand::ClassIpcControl, CServerGUI::kTypeSessionEvent, sender);
        event.SetParamU32(1, rdshared::WindowsSessionStateManager::EventLock);
        service.Deliver(event);
    };

    lock(rdinterprocessbase::InterProcessBase::ProcessTypeDesktop);
    EXPECT_NE(state->getWindowsSessionLocked(), rdshared::WindowsSessionStateManager::Locked);
    EXPECT_TRUE(partners.empty());
    lock(std::nullopt);
    EXPECT_EQ(state->getWindowsSessionLocked(), rdshared::WindowsSessionStateManager::Locked);
    EXPECT_EQ(partners.size(), 1u);

    state->setLocalWindowsSessionInfo(rdshared::WindowsSessionStateManager::EventUnlock);
    state->SetLoginSessionSource(&rdplatform::LoginSessionHint::Read);
}

} // namespace
} // namespace cserverguipartnerstest

namespace cserverguihostcontroltest {
namespace {

using rdgui::CServerControl;
using rdgui::CServerGUI;
using rdgui::MultipleSessionManager;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdinterprocessbase::InterProcessBase;

// A link on which another process announces itself.
class GreetingLink : public rdtest::FakeInterProcess {
public:
    void Announce(uint32_t type)
    {
        BCommand command = rdinterprocessbase::MakeIpcControl(rdinterprocessbase::IpcControl::InitIPC);
        command.SetParamU32(rdinterprocessbase::InitIpcParam::ProcessType, type);
        ReceivedInitIpc(command);
    }
};

// The host control is the process's one: a test that runs alone starts without it and sees it made.
TEST(CServerGUIHostControl, TheDesktopProcessGreetingMakesTheHostControl)
{
    const bool madeBefore = CServerControl::GetInstanceIfCreated() != nullptr;
    const auto link = std::make_shared<GreetingLink>();
    const auto server = CServerGUI::Create(std::make_shared<rdtest::TestUserSettings>(), link);
    link->Announce(InterProcessBase::ProcessTypeDesktop);
    server->Init();
    link->Announce(InterProcessBase::ProcessTypeService);
    if (!madeBefore) {
        EXPECT_FALSE(CServerControl::GetInstanceIfCreated()) << "not before Init, not for another process";
    }

    rdtest::LogCapture log;
    link->Announce(InterProcessBase::ProcessTypeDesktop);
    const auto control = CServerControl::GetInstanceIfCreated();
    ASSERT_TRUE(control);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CServerControl: the host control is made"), madeBefore ? 0 : 1);
    // A desktop process started again for the next partner finds the same control.
    link->Announce(InterProcessBase::ProcessTypeDesktop);
    EXPECT_EQ(CServerControl::GetInstanceIfCreated(), control);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CServerControl: the host control is made"), madeBefore ? 0 : 1);
}

// The panel goes on the meeting's black list as it shows, which is before the presentation's
// desktop process links: that process, and one started again later, is told the list as it
// stands, so that the presented screen leaves the panel out.
TEST(CServerGUIHostControl, ADesktopProcessThatLinksLaterIsToldTheMeetingsBlackList)
{
    const auto link = std::make_shared<GreetingLink>();
    rdshared::InterProcessSharedInstance.Set(link);
    const auto server = CServerGUI::Create(std::make_shared<rdtest::TestUserSettings>(), link);
    server->Init();
    server->AddWindowToMeetingBlacklist(-7);
    server->AddWindowToMeetingBlacklist(41);
    server->AddWindowToMeetingBlacklist(41);
    server->AddWindowToMeetingBlacklist(9);
    server->RemoveWindowFromMeetingBlacklist(-7);
    const auto added = [&](std::size_t from) {
        std::vector<int64_t> windows;
        for (std::size_t at = from; at < link->sent.size(); ++at) {
            const BCommand& command = link->sent[at].command;
            if (command.GetType() != CServerGUI::kTypeMeetingBlacklist)
                continue;
            EXPECT_EQ(link->sent[at].destinationMask, InterProcessBase::ProcessTypeDesktop);
            EXPECT_EQ(command.GetParamU32(CServerGUI::kParamBlacklistAction).value, CServerGUI::kBlacklistAdd);
            windows.push_back(command.GetParamInt64(CServerGUI::kParamBlacklistWindow).value);
        }
        return windows;
    };
    for (const auto type : {InterProcessBase::ProcessTypeService, InterProcessBase::ProcessTypeDesktop}) {
        const std::size_t from = link->sent.size();
        link->Announce(type);
        EXPECT_EQ(added(from), type == InterProcessBase::ProcessTypeDesktop ? std::vector<int64_t>({41, 9})
                                                                           : std::vector<int64_t>())
            << "process type " << type;
    }
    server->RemoveWindowFromMeetingBlacklist(41);
    server->RemoveWindowFromMeetingBlacklist(9);
    const std::size_t from = link->sent.size();
    link->Announce(InterProcessBase::ProcessTypeDesktop);
    EXPECT_EQ(added(from), std::vector<int64_t>()) << "an empty list sends nothing";
    rdshared::InterProcessSharedInstance.Reset();
}

TEST(CServerGUIHostControl, ParticipantMarkersComeFromTheHostControlAndAreHiddenAndShownTogether)
{
    // The test's thread is the main thread: the markers are made at once.
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    CServerGUI server{std::weak_ptr<rdhelper::ISettings>()};
    if (!CServerControl::GetInstanceIfCreated()) {
        EXPECT_FALSE(server.GetParticipantMarker(ParticipantIdentifier(7301, 1))) << "no host control, no marker";
        server.SetControlItemsFlag(true);
    }
    const auto control = CServerControl::GetInstance();
    const auto first = server.GetParticipantMarker(ParticipantIdentifier(7301, 1));
    const auto second = server.GetParticipantMarker(ParticipantIdentifier(7301, 2));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(server.GetParticipantMarker(ParticipantIdentifier(7301, 1)), first);
    EXPECT_EQ(control->GetMarker(ParticipantIdentifier(7301, 2)), second);

    server.SetControlItemsFlag(true);
    EXPECT_TRUE(first->IsHidden());
    EXPECT_TRUE(second->IsHidden());
    server.SetControlItemsFlag(false);
    EXPECT_FALSE(first->IsHidden());
    EXPECT_FALSE(second->IsHidden());
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

TEST(CServerGUIShutdown, TheShutdownReleasesTheMultipleSessionManagerAndNothingMakesItAgainOnTheWayOut)
{
    const auto state = rdshared::WindowsSessionStateManager::getInstance();
    state->SetLoginSessionSource({});
    const auto before = MultipleSessionManager::getInstance();
    ASSERT_TRUE(before);
    const auto server = CServerGUI::Create(std::weak_ptr<rdhelper::ISettings>(), nullptr);
    server->Shutdown();
    EXPECT_FALSE(MultipleSessionManager::FindInstance());

    // The partners of all sessions are looked up, not made, for an event that comes late.
    const auto event = std::make_shared<BCommand>(CServerGUI::kTypeSessionEvent, BCommand::ClassIpcControl);
    event->SetParamU32(1, rdshared::WindowsSessionStateManager::EventUnlock);
    EXPECT_TRUE(server->HandleIpcCommand(event));
    EXPECT_FALSE(MultipleSessionManager::FindInstance());

    // A later start-up in the same process (the tests') makes a manager of its own.
    const auto next = MultipleSessionManager::getInstance();
    EXPECT_TRUE(next);
    EXPECT_NE(next, before);
    state->SetLoginSessionSource(&rdplatform::LoginSessionHint::Read);
}

} // namespace
} // namespace cserverguihostcontroltest
