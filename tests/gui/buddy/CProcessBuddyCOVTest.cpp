// The customised edition's temporary account session: asked for once the program is on the
// network with a known ID, dropped with the network, answered with the session's IDs; the main
// window's chat follows the partner's machines; the display name reaches the session, the account
// record and the chat with exactly the partner; Stop signs off; a repeated start connects once.
#include "gui/buddy/CProcessBuddyCOV.h"

#include "core/BCommand.h"
#include "core/InstantSupportData.h"
#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/ChatManager.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListFixture.h"
#include "support/BuddyListTree.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/SilentMainWindowController.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/IMainWindowController.h"
#include "ui/shell/MainWindowControllerServices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cprocessbuddycovtest {
namespace {

using rdgui::CBuddyClientReceive;
using rdgui::CBuddyClientSend;
using rdgui::CProcessBuddyCOV;
using rdgui::IMainWindowController;
using rdhelper::BCommand;
using ChatLogic::ChatManager;
using ChatLogic::ChatManagerTypes::ChatRecipient;
namespace CK = rdclientbase::ClientSettingsKeys;
namespace UK = rdshared::UserSettingsKeys;

constexpr uint32_t kPartnerAccount = 5000;

// Records only the chat switch of what the main window logic posts.
class ChatSwitches : public rdtest::SilentMainWindowController {
public:
    void PostNotification(const std::wstring& name, const std::wstring&, const UserInfo&) override
    {
        if (name == kEnableChat || name == kDisableChat)
            posted.push_back(name == kEnableChat ? "on" : "off");
    }
    std::vector<std::string> posted;
};

class PartnerSessionTest : public testing::Test {
protected:
    PartnerSessionTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ListRootInstance.Set(root);
        rdgui::CMainThreadCall::SetLoop(loop);
        window->SetMainWindowController(&chat);
        rdgui::MainWindowInstance.Set(window);
        Set(UK::CM_PartnerAccountID, int32_t(kPartnerAccount));
        Set(UK::COV_ChatInitAllowed, true);
    }
    ~PartnerSessionTest() override
    {
        CProcessBuddyCOV::Reset();
        CBuddyClientReceive::ResetPendingChanges();
        window->SetMainWindowController(nullptr);
        rdgui::MainWindowInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }

    // On the network with that ID.
    void Online(int32_t ownId)
    {
        Set(CK::kClientIdOfSession, ownId);
        Set(CK::kIs_Logged_In, true);
    }

    std::vector<const BCommand*> Sent(uint8_t type) const
    {
        std::vector<const BCommand*> sent;
        for (const auto& entry : link->sent)
            if (entry.command.GetType() == type)
                sent.push_back(&entry.command);
        return sent;
    }

    static void Machine(CBuddyClientReceive::eCmd event, uint32_t sessionId)
    {
        rdgui::tMachineRecord record;
        record.BuddySessionId = sessionId;
        CBuddyClientReceive::Raise(event, &record);
    }

    // The server's answer to the session request: its IDs and the partner's list, a contact with
    // one machine online.
    void AnswerSessionRequest(uint32_t accountId, uint32_t sessionId, uint32_t partnerBuddyId)
    {
        const std::vector<const BCommand*> requests = Sent(CBuddyClientSend::kTypeTemporaryLogin);
        ASSERT_EQ(requests.size(), 1u);
        rdtest::BuddyListWriter list;
        rdgui::tGroupRecord group;
        group.groupId = 1;
        group.name = L"Supporters";
        rdgui::tBuddyRecord partner;
        partner.BuddyId = partnerBuddyId;
        partner.GroupId = 1;
        partner.AccountId = kPartnerAccount;
        partner.BuddyAlias = L"Helpdesk";
        rdgui::tMachineRecord machine;
        machine.BuddyId = partnerBuddyId;
        machine.HalvornId = 300000009;
        machine.BuddySessionId = 61;
        machine.OnlineState = 1;
        list.Group(group).Buddy(partner).Machine(machine);
        auto answer = rdtest::BuddyListWriter::ListCommand(1, accountId, list.Data());
        answer->SetParamU32(1, requests[0]->GetParamU32(BCommand::ParamRequestId).value);
        answer->SetParamU32(2, 0);
        answer->SetParamU32(CBuddyClientSend::kParamSessionId, sessionId);
        answer->SetParamU32(CBuddyClientSend::kParamBuddyId, partnerBuddyId);
        CBuddyClientReceive::ProcessCommand(answer);
    }

    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdgui::CMainWindow> window = rdgui::CMainWindow::Create();
    ChatSwitches chat;
};

TEST_F(PartnerSessionTest, TheSessionIsAskedForOnceTheOwnIdIsKnown)
{
    Online(0);
    CProcessBuddyCOV::Start();
    EXPECT_TRUE(Sent(CBuddyClientSend::kTypeTemporaryLogin).empty()) << "nothing while the ID is 0";
    EXPECT_TRUE(CProcessBuddyCOV::GetState().waitingForOwnId);

    Set(CK::kClientIdOfSession, int32_t(777));
    const auto requests = Sent(CBuddyClientSend::kTypeTemporaryLogin);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->GetParamU32(CBuddyClientSend::kParamHalvornId).value, 777u);
    EXPECT_EQ(requests[0]->GetParamString(CBuddyClientSend::kParamDisplayName).value, L"777");
    EXPECT_FALSE(CProcessBuddyCOV::GetState().waitingForOwnId);

    // A later change of the ID, no longer awaited, asks for nothing.
    Set(CK::kClientIdOfSession, int32_t(778));
    EXPECT_EQ(Sent(CBuddyClientSend::kTypeTemporaryLogin).size(), 1u);
    // Each return to the network asks again.
    Set(CK::kIs_Logged_In, false);
    Set(CK::kIs_Logged_In, true);
    EXPECT_EQ(Sent(CBuddyClientSend::kTypeTemporaryLogin).size(), 2u);
}

TEST_F(PartnerSessionTest, TheAnswerGivesTheSessionAndLosingTheNetworkDropsIt)
{
    Online(777);
    CProcessBuddyCOV::Start();
    AnswerSessionRequest(9100, 9200, 42);

    const CProcessBuddyCOV::State answered = CProcessBuddyCOV::GetState();
    EXPECT_EQ(answered.temporaryAccountId, 9100u);
    EXPECT_EQ(answered.temporarySessionId, 9200u);
    EXPECT_EQ(answered.partnerBuddyId, 42u);
    EXPECT_EQ(answered.onlineSessions, (std::set<uint32_t>{61}));
    EXPECT_EQ(chat.posted, (std::vector<std::string>{"on"})) << "the partner's machine came with the list";
    // Without a chosen name the record names this computer by its ID.
    EXPECT_EQ(root->GetAccountData().accountId, 9100u);
    EXPECT_EQ(root->GetAccountData().displayName, L"777");
    EXPECT_EQ(Logged("Received answer for TemporaryPartnerForAccount request. AccountID=9100 SessionID=9200 "
                     "PartnerBuddyID=42"),
              1);
    ASSERT_NE(root->FindMachineBySessionID(61), nullptr);

    Set(CK::kIs_Logged_In, false);
    const CProcessBuddyCOV::State dropped = CProcessBuddyCOV::GetState();
    EXPECT_EQ(dropped.temporaryAccountId, 0u);
    EXPECT_EQ(dropped.temporarySessionId, 0u);
    EXPECT_EQ(dropped.partnerBuddyId, 0u);
    EXPECT_EQ(root->GetChildCount(), 0u);
    EXPECT_EQ(dropped.onlineSessions, answered.onlineSessions) << "the machines' own events keep the set";
}

TEST_F(PartnerSessionTest, TheChatFollowsThePartnersMachines)
{
    CProcessBuddyCOV::Start();
    Machine(CBuddyClientReceive::eAddMachine, 1);
    Machine(CBuddyClientReceive::eAddMachine, 2);
    Machine(CBuddyClientReceive::eRemoveMachine, 1);
    EXPECT_EQ(chat.posted, (std::vector<std::string>{"on", "on", "on"}));
    EXPECT_EQ(Logged("PartnerAccount is offline"), 0);
    Machine(CBuddyClientReceive::eRemoveMachine, 2);
    EXPECT_EQ(chat.posted.back(), "off");
    EXPECT_EQ(Logged("CProcessBuddyCOV::ReceiveBuddyCmd(): PartnerAccount is offline"), 1);
    // A session that never came still has the state judged.
    Machine(CBuddyClientReceive::eRemoveMachine, 99);
    EXPECT_EQ(chat.posted, (std::vector<std::string>{"on", "on", "on", "off", "off"}));

    // Not allowed to start a chat: online is only logged.
    Set(UK::COV_ChatInitAllowed, false);
    chat.posted.clear();
    const int onlineBefore = Logged("CProcessBuddyCOV::ReceiveBuddyCmd(): PartnerAccount is online");
    Machine(CBuddyClientReceive::eAddMachine, 3);
    EXPECT_TRUE(chat.posted.empty());
    EXPECT_EQ(Logged("CProcessBuddyCOV::ReceiveBuddyCmd(): PartnerAccount is online"), onlineBefore + 1);

    rdgui::CBListRoot::MachineState state{3, 2};
    CBuddyClientReceive::Raise(CBuddyClientReceive::eMachineState, &state);
    EXPECT_EQ(Logged("CProcessBuddyCOV::ReceiveBuddyCmd(): Machine state of session 3 changed to 2"), 1);
}

TEST_F(PartnerSessionTest, TheDisplayNameReachesTheSessionTheRecordAndTheChatWithExactlyThePartner)
{
    Online(777);
    CProcessBuddyCOV::Start();
    AnswerSessionRequest(9100, 9200, 42);
    const ChatRecipient own(9100, 0, 0, L"777", L"");
    const ChatRecipient partner(kPartnerAccount, 0, 0, L"", L"");
    const ChatRecipient third(6000, 0, 0, L"Third", L"");
    const auto chats = ChatManager::GetInstance();
    const uint32_t pair = chats->CreateChat({own, partner}, 0);
    const uint32_t group = chats->CreateChat({own, partner, third}, 0);

    Set(UK::COV_DisplayName, std::wstring(L"Reception desk"));
    const auto updates = Sent(CBuddyClientSend::kTypeTemporaryDisplayName);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]->GetParamString(CBuddyClientSend::kParamDisplayName).value, L"Reception desk");
    EXPECT_EQ(updates[0]->GetParamU32(CBuddyClientSend::kParamAccountId).value, 9100u);
    EXPECT_EQ(updates[0]->GetParamU32(CBuddyClientSend::kParamBuddyId).value, 42u);
    EXPECT_EQ(root->GetAccountData().displayName, L"Reception desk");
    EXPECT_EQ(chats->GetRecipientSet(pair).find(own)->displayName, L"Reception desk");
    EXPECT_EQ(chats->GetRecipientSet(group).find(own)->displayName, L"777") << "not the chat with a third";

    // Emptied, the name falls back to the ID everywhere.
    Set(UK::COV_DisplayName, std::wstring());
    EXPECT_EQ(Sent(CBuddyClientSend::kTypeTemporaryDisplayName).back()->GetParamString(
                  CBuddyClientSend::kParamDisplayName).value,
              L"777");
    EXPECT_EQ(root->GetAccountData().displayName, L"777");
    EXPECT_EQ(chats->GetRecipientSet(pair).find(own)->displayName, L"777");
    chats->RemoveChat(pair);
    chats->RemoveChat(group);
}

TEST_F(PartnerSessionTest, StopSignsOffWithTheIdsAsTheyStandAndListensNoMore)
{
    Online(777);
    CProcessBuddyCOV::Start();
    CProcessBuddyCOV::Stop();
    const auto logouts = Sent(CBuddyClientSend::kTypeTemporaryLogout);
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0]->GetParamU32(CBuddyClientSend::kParamAccountId).value, 0u);
    EXPECT_EQ(logouts[0]->GetParamU32(CBuddyClientSend::kParamSessionId).value, 0u);

    const std::size_t sent = link->sent.size();
    Machine(CBuddyClientReceive::eAddMachine, 1);
    Set(UK::COV_DisplayName, std::wstring(L"Later"));
    Set(CK::kIs_Logged_In, false);
    Set(CK::kIs_Logged_In, true);
    EXPECT_TRUE(chat.posted.empty());
    EXPECT_EQ(link->sent.size(), sent);
}

// The settings report from their own thread, so their consequence waits for the main thread; one
// still waiting when Stop signs the session off must not sign it in again.
TEST_F(PartnerSessionTest, ASettingsChangeStillWaitingAtStopIsDropped)
{
    Online(0);
    CProcessBuddyCOV::Start();
    std::thread([&] {
        Set(CK::kClientIdOfSession, int32_t(777));
        Set(UK::COV_DisplayName, std::wstring(L"Desk"));
        Set(CK::kIs_Logged_In, true);
    }).join();
    CProcessBuddyCOV::Stop();
    loop->RunPending();
    EXPECT_TRUE(Sent(CBuddyClientSend::kTypeTemporaryLogin).empty());
    EXPECT_TRUE(Sent(CBuddyClientSend::kTypeTemporaryDisplayName).empty());
    EXPECT_EQ(Sent(CBuddyClientSend::kTypeTemporaryLogout).size(), 1u);

    // A new Start follows the settings again.
    CProcessBuddyCOV::Start();
    EXPECT_EQ(Sent(CBuddyClientSend::kTypeTemporaryLogin).size(), 1u);
    std::thread([&] { Set(UK::COV_DisplayName, std::wstring(L"Reception")); }).join();
    loop->RunPending();
    EXPECT_EQ(Sent(CBuddyClientSend::kTypeTemporaryDisplayName).size(), 1u);
}

TEST_F(PartnerSessionTest, ARepeatedStartConnectsOnce)
{
    Online(0);
    CProcessBuddyCOV::Start();
    CProcessBuddyCOV::Start();
    CProcessBuddyCOV::ConnectReceiver();
    Set(CK::kClientIdOfSession, int32_t(777));
    EXPECT_EQ(Sent(CBuddyClientSend::kTypeTemporaryLogin).size(), 1u);
    Machine(CBuddyClientReceive::eAddMachine, 1);
    EXPECT_EQ(chat.posted.size(), 1u);
    Set(UK::COV_DisplayName, std::wstring(L"Desk"));
    EXPECT_EQ(Sent(CBuddyClientSend::kTypeTemporaryDisplayName).size(), 1u);
}

TEST_F(PartnerSessionTest, TheQuickSupportWindowsPartnerLoginStartsTheSession)
{
    Online(777);
    const auto services = rdgui::WithBackEndOVServices({}, {});
    ASSERT_TRUE(services.startCustomOrvatineBuddyLogin);
    services.startCustomOrvatineBuddyLogin();
    EXPECT_EQ(Sent(CBuddyClientSend::kTypeTemporaryLogin).size(), 1u);
}

TEST_F(PartnerSessionTest, TheServiceQueueHearsOnlyTheListAndItsInstantSupportData)
{
    CProcessBuddyCOV::ConnectReceiver();
    Set(CK::kClientIdOfSession, int32_t(777));
    Set(CK::kIs_Logged_In, true);
    EXPECT_TRUE(link->sent.empty()) << "no session is asked for";

    rdhelper::InstantSupportData data;
    CBuddyClientReceive::Raise(CBuddyClientReceive::eInstantSupportData, &data);
    std::vector<int32_t> handled;
    CProcessBuddyCOV::SetInstantSupportDataHandler(
        [&](const rdhelper::InstantSupportData& record) { handled.push_back(record.GetNumber()); });
    CBuddyClientReceive::Raise(CBuddyClientReceive::eInstantSupportData, nullptr);
    EXPECT_TRUE(handled.empty());
    data = rdhelper::InstantSupportData();
    auto command = std::make_shared<BCommand>(141, BCommand::ClassAccount);
    command->SetParamU32(rdhelper::InstantSupportData::ParamSessionNumber, 123456);
    CBuddyClientReceive::ProcessCommand(command);
    EXPECT_EQ(handled, (std::vector<int32_t>{123456}));
}

} // namespace
} // namespace cprocessbuddycovtest
