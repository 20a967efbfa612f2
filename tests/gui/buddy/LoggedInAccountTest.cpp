// The signed-in account's record on the list root: company rights, display text, the stored
// record mirrored into the settings, and sign-in and sign-out as the account object reports
// them, with the scheduler's notices and the account held only weakly.
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/UpgradeAccount.h"

#include "gui/account/Account.h"
#include "gui/account/LoginKey.h"

#include "core/BCommand.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListFixture.h"
#include "support/BuddyListTree.h"
#include "support/ScratchFolder.h"
#include "support/FakeInterProcess.h"
#include "support/QueuedDispatcher.h"
#include "support/RecordingAccountSender.h"
#include "support/TestUserSettings.h"
#include "ui/meetings/CMeetingScheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace loggedinaccounttest {
namespace {

using namespace rdgui;
namespace Keys = rdshared::UserSettingsKeys;

class LoggedInAccountTest : public testing::Test {
protected:
    // An account object over a recording sender, not told to the list.
    std::shared_ptr<rdguibackend::Detail::Account> MakeAccount()
    {
        rdguibackend::Detail::AccountLinks links;
        links.sender = sender;
        return rdguibackend::Detail::Account::Create(dispatcher, dispatcher, nullptr, links);
    }

    LoggedInAccountTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        ListRootInstance.Set(root);
        SetAccountSessionNotices(
            {[this](const auto& data) { notices.push_back("in " + std::to_string(data->accountId)); },
             [this] { notices.push_back("out"); }});
    }
    ~LoggedInAccountTest() override
    {
        SetAccountSessionNotices({});
        ListRootInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
    std::vector<std::string> notices;
    std::shared_ptr<rdtest::QueuedDispatcher> dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<rdtest::RecordingAccountSender> sender = std::make_shared<rdtest::RecordingAccountSender>();
};

TEST_F(LoggedInAccountTest, TheStoredRecordAndWhatItAnswers)
{
    struct Case {
        uint32_t companyId;
        uint32_t rights;
        uint32_t mask;
        bool allowed;
    };
    for (const Case& c : {Case{0, 0, 256, true}, Case{7, 0, 256, false}, Case{7, 256 | 1, 256, true},
                          Case{7, 256, 256 | 1, false}}) {
        rdbuddytypes::tAccountProperties account;
        account.companyId = c.companyId;
        account.companyRights = c.rights;
        root->SetAccountData(account);
        EXPECT_EQ(root->HasCompanyPermission(c.mask), c.allowed) << c.companyId << " " << c.rights << " " << c.mask;
    }

    rdbuddytypes::tAccountProperties account;
    account.accountId = 4711;
    account.accountName = L"anna@example.org";
    account.blackList = {L"zed", L"ab", L"a", L"B"};
    EXPECT_FALSE(root->SetAccountData(account));
    EXPECT_EQ(root->GetAccountDisplayText(), L"anna@example.org");
    EXPECT_EQ(settings->GetString(Keys::BuddyDisplayName), L"anna@example.org");
    EXPECT_EQ(root->GetAccountData().blackList, (std::vector<std::wstring>{L"B", L"a", L"ab", L"zed"}));
    account.displayName = L"Anna";
    root->SetAccountData(account);
    EXPECT_EQ(settings->GetString(Keys::BuddyDisplayName), L"Anna");
    // Copies share the options object.
    EXPECT_EQ(root->GetAccountData().accountOptions, root->GetAccountData().accountOptions);
}

TEST_F(LoggedInAccountTest, SignInAndSignOut)
{
    // Signing in, so that a sign-out reaches the server.
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kIs_Logged_In, true, false, rdhelper::ChangedByLogic);
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(1234), false,
                          rdhelper::ChangedByLogic);
    auto account = MakeAccount();
    auto key = std::make_shared<rdguibackend::Detail::LoginKey>(true);
    key->SetLoginName(L"anna@example.org");
    key->SetPassword(L"pw");
    account->Login(key, std::make_shared<rdguibackend::Account::LoginCallback>());
    dispatcher->RunAll();
    ASSERT_EQ(account->GetLoginState(), rdguibackend::Account::LoggingIn);
    auto session = std::make_shared<rdguibackend::Detail::AccountSessionData>();
    session->accountId = 4711;
    session->sessionToken = rdhelper::ByteArrayTuple::Allocate(16);
    session->encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"pw");
    const rdhelper::BCommand response(4, rdhelper::BCommand::ClassAccount);

    // Without the account or its data nothing happens.
    root->OnLoggedIn(response, nullptr, session, L"pw");
    root->OnLoggedIn(response, account, nullptr, L"pw");
    EXPECT_FALSE(root->GetAccount());
    EXPECT_FALSE(IsAccountLoggedIn());
    EXPECT_TRUE(notices.empty());

    rdguibackend::Detail::ILegacyBuddyList& list = *root;
    list.OnLoggedIn(response, account, session, L"pw");
    EXPECT_EQ(root->GetAccount(), account);
    EXPECT_EQ(root->GetEncryption(), session->encryption);
    EXPECT_EQ(root->GetAccountData().commandToken.length, 16u);
    EXPECT_TRUE(IsAccountLoggedIn());
    EXPECT_EQ(notices, (std::vector<std::string>{"in 4711"}));

    // An account that needs group keys but lost its encryption is signed out by the list update.
    root->SetLoggedInAccount(4711, 0, CBListRoot::kAccountFlagGroupKeys, L"anna");
    root->SetEncryption(nullptr);
    CBuddyClientReceive::ProcessCommand(
        rdtest::BuddyListWriter::ListCommand(8, 4711, rdtest::BuddyListWriter().Group({}).Data()));
    const auto* logout = sender->Pending(rdguibackend::Detail::Account::kRequestLogout);
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->command.GetParamU8(200).value, 1) << "the token is kept";

    rdtest::AddContact(*root, 1, 900, L"Bert");
    root->SetUpgradeAccount(std::make_shared<UpgradeAccount>(4711, nullptr, 0));
    EXPECT_TRUE(list.IsUpgrading());
    CBuddyClientReceive::AddPendingChange(int32_t(rdhelper::BCommand::NextRequestId()), 13, true, 0, nullptr);
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled, true, false,
                          rdhelper::ChangedByLogic);
    list.OnLoggedOut();
    EXPECT_TRUE(CBuddyClientReceive::GetPendingChanges().empty()) << "the requests of the old session are dropped";
    EXPECT_FALSE(settings->GetBool(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled));
    EXPECT_EQ(root->GetLoggedInAccountID(), 0u);
    EXPECT_FALSE(list.IsUpgrading());
    EXPECT_FALSE(IsAccountLoggedIn());
    EXPECT_FALSE(root->GetAccount());
    EXPECT_FALSE(root->FindContact(900));
    EXPECT_FALSE(root->FindGroup(1));
    EXPECT_EQ(settings->GetString(Keys::BuddyDisplayName), L"");
    EXPECT_EQ(notices, (std::vector<std::string>{"in 4711", "out"}));

    // The list does not keep the account alive.
    dispatcher->RunAll();
    list.OnLoggedIn(response, account, session, L"pw");
    std::weak_ptr<rdguibackend::Detail::Account> weak = account;
    account.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(root->GetAccount());
}

std::shared_ptr<rdhelper::BCommand> Answer(uint32_t number, uint32_t errorId)
{
    auto answer = std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassAccount);
    answer->SetParamU32(1, number);
    answer->SetParamU32(2, errorId);
    return answer;
}

TEST_F(LoggedInAccountTest, AccountChangesAreStoredOnlyOnceTheServerConfirmsThem)
{
    auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    rdbuddytypes::tAccountProperties stored;
    stored.accountId = 4711;
    stored.displayName = L"Anna";
    stored.blackList = {L"300000002"};
    root->SetAccountData(stored);
    auto sentNumber = [&] { return link->sent.back().command.GetParamU32(rdhelper::BCommand::ParamRequestId).value; };

    EXPECT_FALSE(root->SetAccountData(root->GetAccountData(), true)) << "nothing changed";
    EXPECT_TRUE(link->sent.empty());

    rdbuddytypes::tAccountProperties blocked = root->GetAccountData();
    blocked.blackList.push_back(L"300000001");
    ASSERT_TRUE(root->SetAccountData(blocked, true));
    ASSERT_EQ(link->sent.size(), 1u);
    const rdhelper::BCommand& sent = link->sent[0].command;
    EXPECT_EQ(sent.GetType(), CBuddyClientSend::kTypeChangeAccount);
    EXPECT_EQ(sent.GetParamVectorOfString(CBuddyClientSend::kParamAddedEntries).value,
              (std::vector<std::wstring>{L"300000001"}));
    for (const uint8_t absent :
         {CBuddyClientSend::kParamRemovedEntries, CBuddyClientSend::kParamDisplayName, CBuddyClientSend::kParamEMail})
        EXPECT_EQ(sent.GetParam(absent).length, 0u) << int(absent);
    EXPECT_EQ(root->GetAccountData().blackList, (std::vector<std::wstring>{L"300000002"})) << "not stored before the answer";

    // A refusal drops the change, and the confirmation with it.
    CBuddyClientReceive::ProcessCommand(Answer(sentNumber(), 5));
    EXPECT_EQ(root->GetAccountData().blackList, (std::vector<std::wstring>{L"300000002"}));
    const std::wstring name = L"Other";
    CBuddyClientSend::RequestChangeAccountData(&name, nullptr, nullptr, nullptr, nullptr, nullptr);
    CBuddyClientReceive::ProcessCommand(Answer(sentNumber(), 0));
    EXPECT_EQ(root->GetAccountData().blackList, (std::vector<std::wstring>{L"300000002"}));

    // Of two changes in a row only the newer waits, and only its own answer stores it.
    rdbuddytypes::tAccountProperties renamed = root->GetAccountData();
    renamed.displayName = L"Anna B.";
    ASSERT_TRUE(root->SetAccountData(renamed, true));
    const uint32_t older = sentNumber();
    ASSERT_TRUE(root->SetAccountData(blocked, true));
    CBuddyClientReceive::ProcessCommand(Answer(older, 0));
    EXPECT_EQ(root->GetAccountData().blackList.size(), 1u);
    CBuddyClientReceive::ProcessCommand(Answer(sentNumber(), 0));
    EXPECT_EQ(root->GetAccountData().blackList, (std::vector<std::wstring>{L"300000002", L"300000001"}));
    EXPECT_EQ(settings->GetString(Keys::BuddyDisplayName), L"Anna");

    // Removing an entry sends only the removed list.
    rdbuddytypes::tAccountProperties unblocked = root->GetAccountData();
    unblocked.blackList = {L"300000001"};
    ASSERT_TRUE(root->SetAccountData(unblocked, true));
    EXPECT_EQ(link->sent.back().command.GetParamVectorOfString(CBuddyClientSend::kParamRemovedEntries).value,
              (std::vector<std::wstring>{L"300000002"}));
    EXPECT_EQ(link->sent.back().command.GetParam(CBuddyClientSend::kParamAddedEntries).length, 0u);

    CBuddyClientReceive::ResetPendingChanges();
    rdshared::InterProcessSharedInstance.Reset();
}

// The confirmation stores the fields the change sent, onto the record as it stands when the answer
// comes: what changed meanwhile (a new session token, the company's rights) stays.
TEST_F(LoggedInAccountTest, AConfirmedChangeKeepsWhatChangedWhileItWaited)
{
    auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    rdbuddytypes::tAccountProperties stored;
    stored.accountId = 4711;
    stored.displayName = L"Anna";
    stored.sessionId = 1;
    stored.companyRights = 0x1;
    root->SetAccountData(stored);

    rdbuddytypes::tAccountProperties renamed = root->GetAccountData();
    renamed.displayName = L"Anna B.";
    ASSERT_TRUE(root->SetAccountData(renamed, true));
    const uint32_t number = link->sent.back().command.GetParamU32(rdhelper::BCommand::ParamRequestId).value;

    rdbuddytypes::tAccountProperties renewed = root->GetAccountData();
    renewed.sessionId = 2;
    renewed.companyRights = 0x6;
    renewed.commandToken = rdhelper::ByteArrayTuple::Allocate(16);
    root->SetAccountData(renewed);
    CBuddyClientReceive::ProcessCommand(Answer(number, 0));

    const rdbuddytypes::tAccountProperties now = root->GetAccountData();
    EXPECT_EQ(now.displayName, L"Anna B.");
    EXPECT_EQ(now.sessionId, 2u);
    EXPECT_EQ(now.companyRights, 0x6u);
    EXPECT_EQ(now.commandToken.length, 16u);
    CBuddyClientReceive::ResetPendingChanges();
    rdshared::InterProcessSharedInstance.Reset();
}

TEST_F(LoggedInAccountTest, TheMeetingSchedulerFollowsTheAccountSession)
{
    CMeetingScheduler::ListenToAccountSessions();
    auto account = MakeAccount();
    auto session = std::make_shared<rdguibackend::Detail::AccountSessionData>();
    session->accountId = 4711;
    root->OnLoggedIn(rdhelper::BCommand(4, rdhelper::BCommand::ClassAccount), account, session, L"pw");
    EXPECT_EQ(CMeetingScheduler::GetInstance()->GetAccountSession(), session);
    root->OnLoggedOut();
    EXPECT_FALSE(CMeetingScheduler::GetInstance()->GetAccountSession());
}

} // namespace
} // namespace loggedinaccounttest
