// The account server's commands about the account itself, its messages to this client and the
// requests it has this client make: the record's fields and black list, one box per kind of
// notice, the mirror check with and without the company's right, pending entries for the
// requests made in the account's name, and entry lists of any shape.
#include "gui/shell/LocalizedStrings.h"
#include "gui/buddy/CBuddyClientAccountCommands.h"

#include "core/BCommand.h"
#include "core/InstantSupportData.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/AccountOptions.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/MessageParameters.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientSettingsKeys.h"
#include "session/ParamListWriters.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListTree.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace cbuddyclientaccountcommandstest {
namespace {

using rdgui::CBListRoot;
using rdgui::CBuddyClientReceive;
using rdgui::CBuddyClientSend;
using rdhelper::BCommand;
namespace CK = rdclientbase::ClientSettingsKeys;

std::shared_ptr<BCommand> Command(uint8_t type)
{
    return std::make_shared<BCommand>(type, BCommand::ClassAccount);
}

std::shared_ptr<BCommand> Message(uint32_t messageType)
{
    auto command = Command(31);
    command->SetParamU32(7, messageType);
    return command;
}

class AccountCommandsTest : public testing::Test {
protected:
    AccountCommandsTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ListRootInstance.Set(root);
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::MessageBoxHandlerInstance.Set(boxes);
        settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, true, false, rdhelper::ChangedByLogic);
        root->SetLoggedInAccount(4711, 0, 0, L"account");
        rdtest::EnsureGroup(*root, 1, L"Friends");
        rdtest::AddComputer(*root, 1, 10, 300000001, L"Printer");
        connection = rdgui::s_BuddyCommandReceived.connect(
            [this](CBuddyClientReceive::eCmd event, void* payload) { Record(event, payload); });
    }
    ~AccountCommandsTest() override
    {
        connection.disconnect();
        rdgui::SetAddToListQuestion({});
        CBuddyClientReceive::ResetPendingChanges();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdgui::MessageBoxHandlerInstance.Reset();
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void Record(CBuddyClientReceive::eCmd event, void* payload)
    {
        if (event == CBuddyClientReceive::eWaitForResponse)
            return;
        events.push_back(event);
        if (event == CBuddyClientReceive::eRemoveBuddy || event == CBuddyClientReceive::eCompanyRightsUpdate)
            values.push_back(*static_cast<uint32_t*>(payload));
        if (event == CBuddyClientReceive::eRename)
            renamed.push_back(*static_cast<CBListRoot::RenameRecord*>(payload));
        if (event == CBuddyClientReceive::eEntryList || event == CBuddyClientReceive::eEntryList2)
            lists.push_back(*static_cast<rdbuddytypes::EntryList*>(payload));
        if (event == CBuddyClientReceive::eInstantSupportData)
            values.push_back(uint32_t(static_cast<rdhelper::InstantSupportData*>(payload)->GetNumber()));
    }

    // What went to the network process; the settings' own commands to the peers are left out.
    std::vector<BCommand> Requests() const
    {
        std::vector<BCommand> requests;
        for (const auto& sent : link->sent)
            if (sent.destinationMask == CBuddyClientSend::kMaskNetwork &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassAccount)
                requests.push_back(sent.command);
        return requests;
    }

    std::vector<uint8_t> SentTypes() const
    {
        std::vector<uint8_t> types;
        for (const auto& sent : link->sent)
            if (sent.destinationMask == CBuddyClientSend::kMaskNetwork &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassAccount)
                types.push_back(sent.command.GetType());
        return types;
    }

    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    void Process(const std::shared_ptr<BCommand>& command) { CBuddyClientReceive::ProcessCommand(command); }

    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
    rdtest::ScopedDialogViews views;
    // Holds the boxes shown, as the program's handler does; gone before the views.
    std::shared_ptr<rdgui::CRDMessageBoxHandlerGUI> boxes = std::make_shared<rdgui::CRDMessageBoxHandlerGUI>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    boost::signals2::connection connection;
    std::vector<CBuddyClientReceive::eCmd> events;
    std::vector<uint32_t> values;
    std::vector<CBListRoot::RenameRecord> renamed;
    std::vector<rdbuddytypes::EntryList> lists;
};

TEST_F(AccountCommandsTest, TheAccountsOwnDataChangesOnlyTheFieldsItCarries)
{
    rdbuddytypes::tAccountProperties account = root->GetAccountData();
    account.displayName = L"Anna";
    account.eMailAccount = L"anna@example.org";
    account.accountFlags = 5;
    account.blackList = {L"x", L"a", L"x", L"m"};
    root->SetAccountData(account, false);

    auto change = Command(16);
    change->SetParamString(33, L"Anna B.");
    change->SetParamU32(38, 0x21);
    change->SetParamByteString(114, "https://pictures.example.org/anna.png");
    // The same text removed and added: every copy goes, one comes back.
    rdshared::SetParamVectorOfString(*change, 42, {L"x", L"not listed"});
    rdshared::SetParamVectorOfString(*change, 41, {L"x", L"c", L"b"});
    Process(change);

    const rdbuddytypes::tAccountProperties changed = root->GetAccountData();
    EXPECT_EQ(changed.displayName, L"Anna B.");
    EXPECT_EQ(changed.eMailAccount, L"anna@example.org");
    EXPECT_EQ(changed.accountFlags, 5u);
    EXPECT_EQ(changed.accountOptions->GetFlags(false), 0x21u);
    EXPECT_FALSE(changed.accountOptions->IsModified());
    EXPECT_EQ(changed.accountPictureUrl, "https://pictures.example.org/anna.png");
    EXPECT_EQ(changed.blackList, (std::vector<std::wstring>{L"a", L"b", L"c", L"m", L"x"}));

    auto flags = Command(16);
    flags->SetParamU32(104, 1);
    flags->SetParamString(23, L"");
    Process(flags);
    EXPECT_EQ(root->GetAccountData().accountFlags, 1u);
    EXPECT_EQ(root->GetAccountData().eMailAccount, L"") << "an empty text is still a text";
    EXPECT_EQ(root->GetAccountData().displayName, L"Anna B.");
    EXPECT_TRUE(events.empty()) << "the record changes without an event";
    EXPECT_TRUE(link->sent.empty()) << "nothing goes back to the server";
}

TEST_F(AccountCommandsTest, CompanyRightsAreReportedWithTheOldMaskAndALostSessionSignsInAgain)
{
    rdbuddytypes::tAccountProperties account = root->GetAccountData();
    account.companyRights = 0x100;
    root->SetAccountData(account, false);
    uint32_t heldDuringEvent = 0;
    boost::signals2::scoped_connection during =
        rdgui::s_BuddyCommandReceived.connect([&](CBuddyClientReceive::eCmd event, void*) {
            if (event == CBuddyClientReceive::eCompanyRightsUpdate)
                heldDuringEvent = root->GetAccountData().companyRights;
        });
    auto rights = Command(90);
    rights->SetParamU32(84, 0x300);
    Process(rights);
    Process(Command(90));
    EXPECT_EQ(root->GetAccountData().companyRights, 0x300u);
    EXPECT_EQ(heldDuringEvent, 0x300u);
    EXPECT_EQ(values, (std::vector<uint32_t>{0x100}));

    Process(Command(82));
    EXPECT_EQ(Logged("Relogin because SessionID not found"), 0) << "nothing waits: nothing was lost";
    CBuddyClientReceive::AddPendingChange(int32_t(BCommand::NextRequestId()), 13, true, 10, nullptr);
    Process(Command(82));
    EXPECT_EQ(Logged("CBuddyClientReceive::ReceivedAccountSessionIdNotFound: Relogin because SessionID not found"), 1);
}

// A push about the account's data that arrives after the sign-out must not be kept for the next
// account, whose sign-in keeps what it does not carry (the company's rights among them).
TEST_F(AccountCommandsTest, TheAccountsDataIsNotChangedWhileNoAccountIsSignedIn)
{
    root->SetAccountData(rdbuddytypes::tAccountProperties{}, false);
    auto rights = Command(90);
    rights->SetParamU32(84, 512);
    Process(rights);
    auto data = Command(16);
    data->SetParamString(33, L"Someone else");
    data->SetParamU32(104, 1);
    rdshared::SetParamVectorOfString(*data, 41, {L"blocked"});
    Process(data);
    const rdbuddytypes::tAccountProperties account = root->GetAccountData();
    EXPECT_EQ(account.companyRights, 0u);
    EXPECT_EQ(account.displayName, L"");
    EXPECT_EQ(account.accountFlags, 0u);
    EXPECT_TRUE(account.blackList.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Logged("no account signed in, dropped"), 2);
}

TEST_F(AccountCommandsTest, MessagesOfEachKind)
{
    for (const uint32_t silent : {1u, 2u, 3u, 4u, 7u, 8u})
        Process(Message(silent));
    EXPECT_EQ(Logged("ReceivedMessageToClient"), 0);
    Process(Message(5));
    EXPECT_EQ(Logged("BuddyClientReceive.ReceivedMessageToClient: unknown message type 5"), 1);
    EXPECT_TRUE(views->boxes.empty()) << "a message of an unknown kind is not shown";

    // Someone blocked this account: one box, and a newer notice replaces the one still open.
    auto blocked = Message(10);
    blocked->SetParamString(12, L"Bert");
    Process(blocked);
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, L"Bert has added you to his blacklist.");
    EXPECT_EQ(views->boxes[0].title, L"Info");
    EXPECT_EQ(views->closedBoxes, 0);
    blocked->SetParamString(12, L"Carla");
    Process(blocked);
    ASSERT_EQ(views->boxes.size(), 2u);
    EXPECT_EQ(views->boxes[1].message, L"Carla has added you to his blacklist.");
    EXPECT_EQ(views->closedBoxes, 1);

    // A partner came online: handed to the session restore after the command at hand.
    auto online = Message(15);
    online->SetParamU32(3, 300000042);
    online->SetParamBool(37, true);
    Process(online);
    EXPECT_EQ(Logged("online notification from RD-Id: 300000042"), 0);
    loop->RunPending();
    EXPECT_EQ(Logged("Received unexpected online notification from RD-Id: 300000042"), 1);
    Process(Message(15));
    EXPECT_EQ(Logged("Received Online Notification: HalvornID of the sender is zero !"), 1);
    EXPECT_EQ(loop->RunPending(), 0u);
}

TEST_F(AccountCommandsTest, AnAddedToListNoticeAsksWhenItNamesSomeoneAndSaysSomething)
{
    std::vector<std::tuple<uint32_t, uint32_t, std::wstring, std::wstring>> asked;
    rdgui::SetAddToListQuestion([&](uint32_t account, uint32_t partner, const std::wstring& name,
                                    const std::wstring& extra) { asked.emplace_back(account, partner, name, extra); });
    const auto notice = [](uint32_t type, std::optional<uint32_t> account, std::optional<uint32_t> partner,
                           const std::wstring& name) {
        auto command = Message(type);
        if (account)
            command->SetParamU32(1, *account);
        if (partner)
            command->SetParamU32(3, *partner);
        if (!name.empty())
            command->SetParamString(17, name);
        command->SetParamString(18, L"extra");
        return command;
    };
    Process(notice(9, 77, 300000005, L"Dora"));
    Process(notice(9, std::nullopt, 300000006, L"Emil"));
    Process(notice(9, 78, std::nullopt, L"Fritz"));
    Process(notice(9, 79, 300000007, L""));
    Process(notice(9, 0, 0, L"Nobody"));
    Process(notice(8, 80, 300000008, L"History only"));
    using Asked = std::tuple<uint32_t, uint32_t, std::wstring, std::wstring>;
    EXPECT_EQ(asked, (std::vector<Asked>{{77, 300000005, L"Dora", L"extra"},
                                         {0, 300000006, L"Emil", L"extra"},
                                         {78, 0, L"Fritz", L"extra"}}));
}

TEST_F(AccountCommandsTest, MasterMessagesAreStoredOrShownByTheirMode)
{
    rdgui::CMessageLayer::ResetForTesting();
    const auto master = [](std::optional<uint32_t> mode, uint32_t id, const std::wstring& text) {
        auto command = Message(6);
        if (mode)
            command->SetParamU32(rdgui::CMessageLayer::kParamMode, *mode);
        command->SetParamU32(rdgui::CMessageLayer::kParamMessageId, id);
        command->SetParamU32(rdgui::CMessageLayer::kParamDisplayType, rdgui::MessageParameters::MessageBox);
        command->SetParamString(rdgui::CMessageLayer::kParamText, text);
        return command;
    };
    Process(master(1, 7, L"Stored for later"));
    EXPECT_EQ(rdgui::CMessageLayer::GetMessageText(7), L"Stored for later");
    EXPECT_TRUE(views->boxes.empty());
    Process(master(2, 8, L"Shown now"));
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, L"Shown now");
    EXPECT_FALSE(rdgui::CMessageLayer::IsMessageAvailable(8));
    Process(master(std::nullopt, 9, L"No mode"));
    Process(master(3, 9, L"Bad mode"));
    EXPECT_EQ(Logged("No mode info in MasterMessage."), 1);
    EXPECT_EQ(Logged("Invalid mode (3) in MasterMessage."), 1);
    EXPECT_FALSE(rdgui::CMessageLayer::IsMessageAvailable(9));
    rdgui::CMessageLayer::ResetForTesting();
}

TEST_F(AccountCommandsTest, AJoinAnswerIsUnpackedForTheInvitation)
{
    BCommand answer(73, BCommand::ClassAccount);
    answer.SetParamU32(1, 31);
    auto message = Message(16);
    message->SetParamBuffer(34, answer.Serialize());
    Process(message);
    EXPECT_EQ(Logged("ReceivedPelloquinAnswer(): Received unknown requestID 31"), 1);

    const uint8_t garbage[] = {0xff, 0xff, 0xff, 0x7f, 1};
    message->SetParam(34, garbage, sizeof garbage);
    Process(message);
    EXPECT_EQ(Logged("BuddyClientReceive.ReceivedMessageToClient: deserialize Pelloquin command"), 1);
    EXPECT_EQ(Logged("ReceivedPelloquinAnswer()"), 1);
}

TEST_F(AccountCommandsTest, TheMirrorNeedsAConnectedServiceAndTheCompanysRight)
{
    struct Case {
        bool enabled;
        bool serviceConnected;
        uint32_t companyId;
        uint32_t rights;
        bool enabledAfter;
        bool listRequested;
        bool boxShown;
    };
    const uint32_t service = rdinterprocessbase::InterProcessBase::ProcessTypeMonitoringService;
    for (const Case& c : {Case{true, true, 7, 0, true, false, false},
                          Case{false, false, 7, 512, false, false, false},
                          Case{false, true, 0, 0, true, true, false},
                          Case{false, true, 7, 512 | 1, true, true, false},
                          Case{false, true, 7, 256, false, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.serviceConnected << c.companyId << " " << c.rights);
        link->sent.clear();
        views->boxes.clear();
        link->initialised = c.serviceConnected ? service : 0;
        settings->SetProperty(CK::kExtCommunicationEnabled, c.enabled, false, rdhelper::ChangedByLogic);
        rdbuddytypes::tAccountProperties account = root->GetAccountData();
        account.companyId = c.companyId;
        account.companyRights = c.rights;
        root->SetAccountData(account, false);
        CBuddyClientReceive::CheckExtCommunication();
        EXPECT_EQ(settings->GetBool(CK::kExtCommunicationEnabled), c.enabledAfter);
        EXPECT_EQ(SentTypes(), c.listRequested ? std::vector<uint8_t>{CBuddyClientSend::kTypeBuddyList}
                                               : std::vector<uint8_t>{});
        ASSERT_EQ(views->boxes.size(), c.boxShown ? 1u : 0u);
        if (c.boxShown) {
            EXPECT_EQ(views->boxes[0].message, GetLocalizedWString(L"IDS_NO_SYNC_WITH_MANAGER"));
            EXPECT_EQ(views->boxes[0].title, GetLocalizedWString(L"IDS_ERROR"));
        }
    }
    // Without the right the box comes after every list update, but only the newest stays open.
    const int closed = views->closedBoxes;
    CBuddyClientReceive::CheckExtCommunication();
    EXPECT_EQ(views->boxes.size(), 2u);
    EXPECT_EQ(views->closedBoxes, closed + 1);
}

TEST_F(AccountCommandsTest, TheServerResetsTheMirrorOnlyWhileSignedIn)
{
    link->initialised = rdinterprocessbase::InterProcessBase::ProcessTypeMonitoringService;
    settings->SetProperty(CK::kExtCommunicationEnabled, true, false, rdhelper::ChangedByLogic);
    settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, false, false, rdhelper::ChangedByLogic);
    Process(Command(41));
    EXPECT_TRUE(settings->GetBool(CK::kExtCommunicationEnabled));
    EXPECT_TRUE(SentTypes().empty());

    settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, true, false, rdhelper::ChangedByLogic);
    Process(Command(41));
    EXPECT_TRUE(settings->GetBool(CK::kExtCommunicationEnabled)) << "turned off, then on again by the check";
    EXPECT_EQ(SentTypes(), (std::vector<uint8_t>{CBuddyClientSend::kTypeBuddyList}));
}

TEST_F(AccountCommandsTest, ChangesInTheAccountsNameAreSentAndWaitForTheirAnswers)
{
    rdbuddytypes::tAccountProperties account = root->GetAccountData();
    account.sessionId = 5150;
    root->SetAccountData(account, false);

    // Signed out, none of them is made.
    settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, false, false, rdhelper::ChangedByLogic);
    for (const uint8_t type : {43, 44, 45, 46, 47}) {
        auto command = Command(type);
        command->SetParamU32(18, 10);
        command->SetParamString(35, L"secret");
        Process(command);
    }
    EXPECT_TRUE(SentTypes().empty());
    EXPECT_TRUE(CBuddyClientReceive::GetPendingChanges().empty());
    settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, true, false, rdhelper::ChangedByLogic);

    auto remove = Command(45);
    remove->SetParamU32(18, 10);
    Process(remove);
    auto rename = Command(46);
    rename->SetParamU32(18, 10);
    rename->SetParamString(9, L"Plotter");
    Process(rename);
    auto password = Command(47);
    password->SetParamU32(18, 10);
    password->SetParamString(35, L"n3w");
    Process(password);

    ASSERT_EQ(SentTypes(), (std::vector<uint8_t>{7, 13, 25}));
    for (const auto& sent : link->sent)
        EXPECT_FALSE(sent.hadCallback) << "the answer must reach the buddy commands, not a reply";
    const std::vector<BCommand> requests = Requests();
    for (const BCommand& sent : requests) {
        EXPECT_EQ(sent.GetParamU32(6).value, 4711u);
        EXPECT_EQ(sent.GetParamU32(22).value, 5150u);
        EXPECT_EQ(sent.GetParamU8(254).value, 3u);
        EXPECT_EQ(sent.GetParamU32(18).value, 10u);
    }
    EXPECT_EQ(requests[1].GetParamString(9).value, L"Plotter");
    const BCommand& change = requests[2];
    EXPECT_EQ(change.GetParamU32(249).value, 1u);
    EXPECT_EQ(root->DecryptString(change.GetParam(35), 0), L"n3w") << "encrypted, never in the clear";

    const auto pending = CBuddyClientReceive::GetPendingChanges();
    std::vector<std::tuple<uint32_t, uint8_t, bool, uint32_t>> entries;
    for (const auto& [number, entry] : pending)
        entries.emplace_back(number, entry.commandType, entry.showBox, entry.itemId);
    using Entry = std::tuple<uint32_t, uint8_t, bool, uint32_t>;
    const auto number = [&](std::size_t i) { return requests[i].GetParamU32(255).value; };
    EXPECT_EQ(entries, (std::vector<Entry>{{number(0), 7, true, 10}, {number(1), 13, true, 10}, {number(2), 25, true, 10}}));

    EXPECT_EQ(events, (std::vector<CBuddyClientReceive::eCmd>{CBuddyClientReceive::eRemoveBuddy,
                                                              CBuddyClientReceive::eRename,
                                                              CBuddyClientReceive::eChangeProperties}));
    EXPECT_EQ(values, (std::vector<uint32_t>{10}));
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].id, 10u);
    EXPECT_EQ(renamed[0].name, L"Plotter");
    EXPECT_EQ(renamed[0].type, CBListRoot::kRenameBuddy);
}

// The server can ask for changes faster than it answers them: once the pending table is full, a
// change in the account's name is neither sent untracked nor reported as made.
TEST_F(AccountCommandsTest, AChangeInTheAccountsNameThatCannotWaitIsNotSent)
{
    // Numbers the requests made here do not take.
    const int32_t first = 0x70000000;
    for (std::size_t i = 0; i < CBuddyClientReceive::kMaxPendingChanges; ++i)
        ASSERT_TRUE(CBuddyClientReceive::AddPendingChange(first + int32_t(i), 18, false, 0, nullptr));
    for (const uint8_t type : {45, 46, 47}) {
        auto command = Command(type);
        command->SetParamU32(18, 10);
        command->SetParamString(9, L"Plotter");
        command->SetParamString(35, L"n3w");
        Process(command);
    }
    EXPECT_TRUE(SentTypes().empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(CBuddyClientReceive::GetPendingChanges().size(), CBuddyClientReceive::kMaxPendingChanges);

    // With room again the request goes, registered under the number it was sent with.
    ASSERT_TRUE(CBuddyClientReceive::TakePendingChange(first));
    auto remove = Command(45);
    remove->SetParamU32(18, 10);
    Process(remove);
    const std::vector<BCommand> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(CBuddyClientReceive::GetPendingChanges().count(int32_t(requests[0].GetParamU32(255).value)), 1u);
    EXPECT_EQ(events, (std::vector<CBuddyClientReceive::eCmd>{CBuddyClientReceive::eRemoveBuddy}));
}

TEST_F(AccountCommandsTest, AddsInTheAccountsNameAndTheirEncryption)
{
    auto addBuddy = Command(43);
    addBuddy->SetParamString(9, L"Laptop");
    addBuddy->SetParamU32(20, 1);
    addBuddy->SetParamU32(7, 300000009);
    addBuddy->SetParamString(35, L"pw");
    Process(addBuddy);
    auto addGroup = Command(44);
    addGroup->SetParamString(10, L"Office");
    Process(addGroup);
    ASSERT_EQ(SentTypes(), (std::vector<uint8_t>{6, 10}));
    const std::vector<BCommand> requests = Requests();
    const BCommand& buddy = requests[0];
    EXPECT_EQ(buddy.GetParamString(9).value, L"Laptop");
    EXPECT_EQ(buddy.GetParamU32(17).value, 1u);
    EXPECT_EQ(buddy.GetParamU32(7).value, 300000009u);
    EXPECT_EQ(buddy.GetParamU32(249).value, 3u);
    EXPECT_EQ(root->DecryptString(buddy.GetParam(35), 1), L"pw");
    EXPECT_EQ(requests[1].GetParamString(10).value, L"Office");
    EXPECT_FALSE(requests[1].HasParam(89)) << "no group keys: no key";
    for (const auto& [number, entry] : CBuddyClientReceive::GetPendingChanges())
        EXPECT_FALSE(entry.showBox) << int(entry.commandType);
    EXPECT_EQ(CBuddyClientReceive::GetPendingChanges().size(), 2u);

    // With group keys but no encryption object nothing is sent: neither would carry its secret.
    root->SetLoggedInAccount(4711, 0, CBListRoot::kAccountFlagGroupKeys, L"account");
    link->sent.clear();
    Process(addBuddy);
    Process(addGroup);
    auto password = Command(47);
    password->SetParamU32(18, 10);
    password->SetParamString(35, L"n3w");
    Process(password);
    EXPECT_TRUE(SentTypes().empty());
    EXPECT_EQ(Logged("ReceivedRequestChangeBuddyPassword: encryption failed, not sent"), 1);

    // With the encryption object a new group gets a fresh key, which its answer will import.
    const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"pw", 0);
    auto encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"pw");
    encryption->SetAccountKey(keys.accountKeyByPassword);
    root->SetEncryption(encryption);
    link->sent.clear();
    Process(addGroup);
    ASSERT_EQ(SentTypes(), (std::vector<uint8_t>{10}));
    const BCommand group = Requests()[0];
    EXPECT_GT(group.GetParam(89).length, 0u);
    const auto pending = CBuddyClientReceive::GetPendingChanges();
    const auto entry = pending.find(int32_t(group.GetParamU32(255).value));
    ASSERT_NE(entry, pending.end());
    ASSERT_TRUE(entry->second.handler);
    EXPECT_EQ(static_cast<rdhelper::ByteArrayTuple*>(entry->second.handler.get())->length,
              group.GetParam(89).length);

    // A group without its key: the encryption fails, and nothing goes without the password.
    link->sent.clear();
    Process(addBuddy);
    EXPECT_TRUE(SentTypes().empty());
    EXPECT_EQ(Logged("BuddyClientReceive.ReceivedRequestAddBuddy: encryption error"), 1);
    // With the key both the new computer's and the changed password go encrypted for the group.
    encryption->CreateGroupKey(1);
    Process(addBuddy);
    Process(password);
    ASSERT_EQ(SentTypes(), (std::vector<uint8_t>{6, 25}));
    EXPECT_EQ(root->DecryptString(Requests()[0].GetParam(35), 1), L"pw");
    EXPECT_EQ(root->DecryptString(Requests()[1].GetParam(35), 1), L"n3w");
    EXPECT_EQ(root->DecryptString(root->FindComputerByBuddyID(10)->GetPassword(), 1), L"n3w") << "and kept in the list";
}

TEST_F(AccountCommandsTest, EntryListsAreReadToTheShortestList)
{
    const auto u32s = [](BCommand& command, uint8_t id, const std::vector<uint32_t>& values) {
        std::vector<uint8_t> bytes;
        for (const uint32_t v : values)
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(uint8_t(v >> shift));
        command.SetParam(id, bytes.data(), int32_t(bytes.size()));
    };
    const auto list = [&](uint8_t type, uint8_t first, std::vector<uint32_t> ids, std::vector<uint32_t> values,
                          std::vector<uint8_t> flags, std::vector<std::wstring> names) {
        auto command = Command(type);
        command->SetParamU32(type == 85 ? 17 : 200, 99);
        u32s(*command, first, ids);
        u32s(*command, uint8_t(first + 1), values);
        command->SetParam(uint8_t(first + 2), flags.data(), int32_t(flags.size()));
        rdshared::SetParamVectorOfString(*command, uint8_t(first + 3), names);
        return command;
    };
    using E = rdbuddytypes::EntryList::Entry;
    Process(list(85, 75, {1, 2}, {10, 20}, {0, 5}, {L"one", L"two"}));
    Process(list(120, 201, {1, 2, 3}, {10, 20, 30}, {1, 0, 1}, {L"one", L"two"}));
    Process(list(85, 75, {1}, {10, 20}, {1, 1}, {L"one", L"two"}));
    auto malformedValues = list(120, 201, {1, 2}, {}, {1, 1}, {L"one", L"two"});
    const uint8_t six[6] = {7, 0, 0, 0, 8, 0};
    malformedValues->SetParam(202, six, sizeof six);
    Process(malformedValues);
    Process(Command(85));

    ASSERT_EQ(lists.size(), 5u);
    EXPECT_EQ(events, (std::vector<CBuddyClientReceive::eCmd>{
                          CBuddyClientReceive::eEntryList, CBuddyClientReceive::eEntryList2,
                          CBuddyClientReceive::eEntryList, CBuddyClientReceive::eEntryList2,
                          CBuddyClientReceive::eEntryList}));
    EXPECT_EQ(lists[0].key, 99u);
    EXPECT_EQ(lists[0].entries, (std::vector<E>{{1, 10, L"one", false}, {2, 20, L"two", true}}));
    EXPECT_EQ(lists[1].entries, (std::vector<E>{{1, 10, L"one", true}, {2, 20, L"two", false}}));
    EXPECT_EQ(lists[2].entries, (std::vector<E>{{1, 10, L"one", true}}));
    EXPECT_EQ(lists[3].entries, (std::vector<E>{{1, 7, L"one", true}})) << "a remainder of 2 bytes is ignored";
    EXPECT_TRUE(lists[4].entries.empty());
    EXPECT_EQ(Logged("BuddyClientReceive.ReceivedEntryList2: lists of unequal length (3, 3, 3, 2), read 2 entries"), 1);
    EXPECT_EQ(Logged("BuddyClientReceive.ReceivedEntryList: lists of unequal length (1, 2, 2, 2), read 1 entries"), 1);
    EXPECT_EQ(Logged("lists of unequal length"), 3);
}

TEST_F(AccountCommandsTest, InstantSupportDataReachesItsListenersWithoutAList)
{
    rdgui::ListRootInstance.Reset();
    auto data = Command(141);
    data->SetParamU32(rdhelper::InstantSupportData::ParamSessionNumber, 123456);
    Process(data);
    EXPECT_EQ(events, (std::vector<CBuddyClientReceive::eCmd>{CBuddyClientReceive::eInstantSupportData}));
    EXPECT_EQ(values, (std::vector<uint32_t>{123456}));
}

} // namespace
} // namespace cbuddyclientaccountcommandstest
