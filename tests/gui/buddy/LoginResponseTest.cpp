// The login response on the list root: which fields it replaces and which it keeps, the upgrade of
// the account's data it calls for, the requests of the earlier session it forgets, the list it
// rebuilds from the same command, and the main thread it always runs on. The account password
// stays in the root alone and goes at sign-out.
#include "gui/buddy/LoginResponse.h"

#include "gui/account/Account.h"

#include "core/BCommand.h"
#include "core/BaseFeatureFlags.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/AccountOptions.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/UpgradeAccount.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/ParamListWriters.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListFixture.h"
#include "support/BuddyListTree.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/QueuedDispatcher.h"
#include "support/RecordingAccountSender.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace loginresponsetest {
namespace {

using namespace rdgui;
using P = LoginResponseParams;

constexpr uint32_t kAccountId = 4711;

// A list of one group with one computer.
std::vector<uint8_t> OneComputer()
{
    tGroupRecord group;
    group.groupId = 3;
    group.name = L"Office";
    tBuddyRecord computer;
    computer.BuddyId = 30;
    computer.GroupId = 3;
    computer.HalvornId = 300000003;
    computer.BuddyAlias = L"Printer";
    return rdtest::BuddyListWriter().Group(group).Buddy(computer).Data();
}

std::shared_ptr<rdhelper::BCommand> Response(uint32_t accountFlags)
{
    auto response = rdtest::BuddyListWriter::ListCommand(4, kAccountId, OneComputer());
    response->SetParamU32(P::kAccountFlags, accountFlags);
    response->SetParamU32(P::kSessionId, 5150);
    return response;
}

class LoginResponseTest : public testing::Test {
protected:
    LoginResponseTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        ListRootInstance.Set(root);
        events = s_BuddyCommandReceived.connect([this](CBuddyClientReceive::eCmd event, void* payload) {
            if (event == CBuddyClientReceive::eAccountProperty) {
                EXPECT_EQ(payload, nullptr);
                // The record is stored before the listeners hear of it, and the list comes after.
                seen.push_back("account " + std::to_string(root->GetLoggedInAccountID()) + " items " +
                               std::to_string(root->GetItemCount()));
            }
        });
    }
    ~LoginResponseTest() override
    {
        CBuddyClientReceive::ResetPendingChanges();
        CMainThreadCall::SetLoop(nullptr);
        ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
    boost::signals2::scoped_connection events;
    std::vector<std::string> seen;
};

TEST_F(LoginResponseTest, FieldsOfTheSessionAreReplacedTheOthersKeptUnlessSent)
{
    rdbuddytypes::tAccountProperties earlier;
    earlier.accountId = 1;
    earlier.sessionId = 2;
    earlier.displayName = L"Old display";
    earlier.eMailAccount = L"old@example.org";
    earlier.accountOptions->SetBits(0x04);
    earlier.blackList = {L"300000009"};
    earlier.accountName = L"anna@example.org";
    earlier.companyId = 77;
    earlier.accountFlags = 1;
    earlier.companyRights = 256;
    earlier.companyName = L"Anna Ltd";
    earlier.extraValue209 = 9;
    earlier.extraValue210 = 10;
    earlier.accountPictureUrl = "https://example.org/a.png";
    const auto options = earlier.accountOptions;

    // Nothing but the account name: the session's fields go to 0 or empty, the rest stays, and
    // the display name is the name just sent.
    root->SetAccountData(earlier);
    rdhelper::BCommand nameOnly(4, rdhelper::BCommand::ClassAccount);
    nameOnly.SetParamString(P::kAccountName, L"bert@example.org");
    nameOnly.SetParam(P::kAccountId, "\x01\x02", 2); // of the wrong length
    nameOnly.SetParam(P::kCompanyId, "\x01\x02", 2);
    CBuddyClientReceive::ReceivedLoginResponse(nameOnly);
    rdbuddytypes::tAccountProperties now = root->GetAccountData();
    EXPECT_EQ(now.accountId, 0u);
    EXPECT_EQ(now.sessionId, 0u);
    EXPECT_EQ(now.accountFlags, 0u);
    EXPECT_EQ(now.eMailAccount, L"");
    EXPECT_TRUE(now.blackList.empty());
    EXPECT_EQ(now.accountOptions, options) << "the shared options object takes the server's mask";
    EXPECT_EQ(options->GetFlags(false), 0u);
    EXPECT_FALSE(options->IsModified());
    EXPECT_EQ(now.accountName, L"bert@example.org");
    EXPECT_EQ(now.displayName, L"bert@example.org");
    EXPECT_EQ(now.companyId, 77u);
    EXPECT_EQ(now.companyRights, 256u);
    EXPECT_EQ(now.companyName, L"Anna Ltd");
    EXPECT_EQ(now.extraValue209, 9u);
    EXPECT_EQ(now.extraValue210, 10u);
    EXPECT_EQ(now.accountPictureUrl, "https://example.org/a.png");
    EXPECT_EQ(settings->GetString(rdshared::UserSettingsKeys::BuddyDisplayName), L"bert@example.org");

    // Neither 4 nor 33: the display name is the account name held before.
    CBuddyClientReceive::ReceivedLoginResponse(rdhelper::BCommand(4, rdhelper::BCommand::ClassAccount));
    EXPECT_EQ(root->GetAccountData().displayName, L"bert@example.org");

    // Everything sent.
    rdhelper::BCommand full(4, rdhelper::BCommand::ClassAccount);
    full.SetParamString(P::kAccountName, L"carl@example.org");
    full.SetParamU32(P::kAccountId, kAccountId);
    full.SetParamU32(P::kAccountFlags, 1);
    full.SetParamU32(P::kSessionId, 5150);
    full.SetParamString(P::kDisplayName, L"Carl");
    full.SetParamString(P::kEMail, L"carl@example.org");
    full.SetParamU32(P::kOptions, 0x21);
    rdshared::SetParamVectorOfString(full, P::kBlackList, std::vector<std::wstring>{L"z", L"a"});
    full.SetParamString(P::kCompanyName, L"Carl AG");
    full.SetParamU32(P::kCompanyRights, 512);
    full.SetParamU32(P::kCompanyId, 78);
    full.SetParamU32(P::kExtraValue209, 209);
    full.SetParamU32(P::kExtraValue210, 210);
    full.SetParamByteString(P::kPictureUrl, "https://example.org/c.png");
    CBuddyClientReceive::ReceivedLoginResponse(full);
    now = root->GetAccountData();
    EXPECT_EQ(now.accountId, kAccountId);
    EXPECT_EQ(now.accountFlags, 1u);
    EXPECT_EQ(now.sessionId, 5150u);
    EXPECT_EQ(now.accountName, L"carl@example.org");
    EXPECT_EQ(now.displayName, L"Carl");
    EXPECT_EQ(now.eMailAccount, L"carl@example.org");
    EXPECT_EQ(options->GetFlags(false), 0x21u);
    EXPECT_EQ(now.blackList, (std::vector<std::wstring>{L"a", L"z"}));
    EXPECT_EQ(now.companyName, L"Carl AG");
    EXPECT_EQ(now.companyRights, 512u);
    EXPECT_EQ(now.companyId, 78u);
    EXPECT_EQ(now.extraValue209, 209u);
    EXPECT_EQ(now.extraValue210, 210u);
    EXPECT_EQ(now.accountPictureUrl, "https://example.org/c.png");
    EXPECT_EQ(Logged("Account Login complete, inCompany = 1, with rights 512"), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"account 0 items 0", "account 0 items 0", "account 4711 items 0"}));
}

TEST(AccountUpgradeDecisionTest, TheClientFeatureAndTheAccountFlagsChooseTheJob)
{
    using K = AccountUpgradeKind;
    struct Case {
        uint32_t accountFlags;
        K withFeature;
    };
    for (const Case& c : {Case{0, K::WithPassword}, Case{1, K::None}, Case{2, K::WithoutPassword},
                          Case{3, K::WithoutPassword}}) {
        EXPECT_EQ(ChooseAccountUpgrade(0xFFFFFFFF, c.accountFlags), c.withFeature) << c.accountFlags;
        EXPECT_EQ(ChooseAccountUpgrade(kFeatureAccountUpgrade, c.accountFlags), c.withFeature) << c.accountFlags;
        EXPECT_EQ(ChooseAccountUpgrade(~kFeatureAccountUpgrade, c.accountFlags), K::None) << c.accountFlags;
    }
}

TEST_F(LoginResponseTest, TheResponseStartsTheUpgradeItCallsForAndLetsItSend)
{
    ASSERT_NE(rdhelper::GetBaseClientFeatureFlags() & kFeatureAccountUpgrade, 0u) << "every edition offers it";
    auto encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"pw");
    root->SetEncryption(encryption);
    rdbuddytypes::tAccountProperties signedIn;
    signedIn.commandToken = rdhelper::ByteArrayTuple::Allocate(16);
    signedIn.commandToken.data[0] = 0xAB;
    root->SetAccountData(signedIn);
    root->SetAccountPassword(L"account password");

    struct Case {
        uint32_t accountFlags;
        const char* line;
        bool createsKeys;
    };
    for (const Case& c : {Case{0, "Continue AccountUpgrade", true}, Case{2, "Start AccountUpgrade", false},
                          Case{3, "Start AccountUpgrade", false}}) {
        const int before = Logged(c.line);
        CBuddyClientReceive::ReceivedLoginResponse(*Response(c.accountFlags));
        const auto upgrade = root->GetUpgradeAccount();
        ASSERT_TRUE(upgrade) << c.accountFlags;
        EXPECT_EQ(Logged(c.line), before + 1) << c.accountFlags;
        EXPECT_EQ(upgrade->CreatesAccountKeys(), c.createsKeys) << c.accountFlags;
        EXPECT_EQ(upgrade->GetAccountID(), kAccountId);
        EXPECT_EQ(upgrade->GetSessionID(), 5150u);
        EXPECT_EQ(upgrade->GetEncryption(), encryption);
        EXPECT_EQ(upgrade->GetCommandToken(), signedIn.commandToken);
        // The list of the same command reaches the job as a whole list, and only then does its
        // first request leave: the new keys, or else the first group.
        const auto pending = CBuddyClientReceive::GetPendingChanges();
        ASSERT_EQ(pending.size(), 1u) << c.accountFlags;
        EXPECT_EQ(pending.begin()->second.commandType, c.createsKeys ? 102 : 104) << c.accountFlags;
        CBuddyClientReceive::ResetPendingChanges();
        root->SetUpgradeAccount(nullptr);
    }
    EXPECT_EQ(root->GetAccountPassword(), L"account password") << "the job does not take the holder's password";

    // An account whose data is already under group keys needs none; a job that still runs from
    // before is not replaced and goes on.
    root->SetEncryption(encryption);
    CBuddyClientReceive::ReceivedLoginResponse(*Response(1));
    EXPECT_FALSE(root->GetUpgradeAccount());
    auto running = std::make_shared<UpgradeAccount>(kAccountId, nullptr, 1);
    root->SetUpgradeAccount(running);
    CBuddyClientReceive::ReceivedLoginResponse(*Response(1));
    EXPECT_EQ(root->GetUpgradeAccount(), running);
    // It was started again: without encryption its groups are skipped, and its contact leaves.
    const auto pending = CBuddyClientReceive::GetPendingChanges();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.begin()->second.commandType, 103);
}

TEST_F(LoginResponseTest, TheListIsRebuiltFromTheResponseAndEarlierRequestsAreForgotten)
{
    rdplatform::ScopedManualClock clock;
    auto loop = std::make_shared<MainThreadLoop>();
    CMainThreadCall::SetLoop(loop);
    CBuddyClientReceive::Initialize();
    settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, true, false, rdhelper::ChangedByLogic);
    root->SetLoggedInAccount(kAccountId, 0, 0, L"anna");
    rdtest::AddContact(*root, 1, 900, L"Bert");
    auto handler = std::make_shared<int>(0);
    const std::weak_ptr<int> released = handler;
    ASSERT_TRUE(CBuddyClientReceive::AddPendingChange(int32_t(rdhelper::BCommand::NextRequestId()), 13, true, 0,
                                                      std::move(handler)));

    CBuddyClientReceive::ReceivedLoginResponse(*Response(2));
    // The job would hold back the list request that a time-out makes. Only its own first request
    // waits (without encryption, the contact's): it is answered here.
    root->SetUpgradeAccount(nullptr);
    const auto pending = CBuddyClientReceive::GetPendingChanges();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.begin()->second.commandType, 103);
    EXPECT_TRUE(CBuddyClientReceive::TakePendingChange(pending.begin()->first));
    link->sent.clear();
    EXPECT_TRUE(released.expired()) << "the answer handler goes unused";
    EXPECT_FALSE(root->FindGroup(1));
    EXPECT_FALSE(root->FindContact(900));
    ASSERT_TRUE(root->FindComputerByBuddyID(30));
    EXPECT_EQ(root->FindComputerByBuddyID(30)->GetParent(), root->FindGroup(3));
    EXPECT_EQ(root->GetItemCount(), 2u);

    // The earlier requests' time-out never comes: no box, no new list request.
    rdplatform::MonotonicClock::AdvanceManual(11000);
    for (int i = 0; i < 20; ++i) {
        loop->RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Logged("Response timeout reached"), 0);
    EXPECT_TRUE(link->sent.empty());
    CBuddyClientReceive::Shutdown();
}

TEST_F(LoginResponseTest, AResponseFromAWorkerThreadIsHandledOnceOnTheMainThread)
{
    auto loop = std::make_shared<MainThreadLoop>();
    CMainThreadCall::SetLoop(loop);
    rdtest::AddContact(*root, 1, 900, L"Bert");
    {
        auto response = Response(2);
        response->SetParamString(P::kDisplayName, L"Anna");
        std::thread worker([&] { CBuddyClientReceive::ReceivedLoginResponse(*response); });
        worker.join();
    }
    EXPECT_EQ(root->GetLoggedInAccountID(), 0u) << "nothing happens on the worker";
    EXPECT_TRUE(seen.empty());
    // The worker's command is gone: the main thread works on its copy.
    loop->RunPending();
    EXPECT_EQ(root->GetAccountDisplayText(), L"Anna");
    EXPECT_TRUE(root->FindComputerByBuddyID(30));
    EXPECT_FALSE(root->FindContact(900));
    EXPECT_EQ(seen, (std::vector<std::string>{"account 4711 items 2"}));
    EXPECT_EQ(loop->RunPending(), 0u);
}

TEST_F(LoginResponseTest, OnlyTheRootHoldsTheAccountPasswordUntilSignOut)
{
    rdguibackend::Detail::AccountLinks links;
    links.sender = std::make_shared<rdtest::RecordingAccountSender>();
    const auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    auto account = rdguibackend::Detail::Account::Create(dispatcher, dispatcher, nullptr, links);
    auto session = std::make_shared<rdguibackend::Detail::AccountSessionData>();
    session->accountId = kAccountId;
    session->sessionToken = rdhelper::ByteArrayTuple::Allocate(16);
    root->OnLoggedIn(*Response(0), account, session, L"account password");
    EXPECT_EQ(root->GetAccountPassword(), L"account password");
    ASSERT_TRUE(root->GetUpgradeAccount());
    EXPECT_TRUE(root->GetUpgradeAccount()->CreatesAccountKeys());
    EXPECT_EQ(root->GetUpgradeAccount()->GetCommandToken(), session->sessionToken);

    root->OnLoggedOut();
    EXPECT_EQ(root->GetAccountPassword(), L"");
    EXPECT_FALSE(root->GetUpgradeAccount());
}

} // namespace
} // namespace loginresponsetest
