// The instant-support case against a scripted account server and a fake account: where its code
// comes from, the provider registration, the support data it sends and when, the server's pushes,
// deletion, and the custom-account login gate with its queue.
#include "gui/support/InstantSupportCase.h"
#include "gui/support/InstantSupportIdFormatter.h"
#include "core/GenericSessionIdentifier.h"

#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/TestUserSettings.h"

#include "core/InstantSupportData.h"
#include "gui/account/LoginKey.h"
#include "session/ClientSettingsKeys.h"
#include "support/FakeAccountBackend.h"
#include "support/InstantSupportServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace instantsupportcasetest {
namespace {

using rdgui::InstantSupportCase;
using Send = rdgui::CBuddyClientSend;
namespace Keys = rdshared::UserSettingsKeys;
constexpr uint32_t kCustomAccount = 900100;

struct Registration {
    uint32_t action;
    uint32_t provider;
    int32_t number;
    bool operator==(const Registration&) const = default;
};

class InstantSupportCaseTest : public rdtest::InstantSupportServerTest {
protected:
    InstantSupportCaseTest()
    {
        SetSetting(Keys::CM_PartnerAccountID, int32_t(kCustomAccount));
        SetSetting(Keys::CM_PartnerTokenId, int32_t(17));
        SetSetting(Keys::CM_PartnerToken, std::wstring(L"partner-token-secret"));
        SetSetting(Keys::CM_PartnerInstantSupportGroupName, std::wstring(L"Support queue"));
        SetSetting(rdclientbase::ClientSettingsKeys::kIs_Logged_In, true);
    }

    std::shared_ptr<InstantSupportCase> MakeCase(int64_t bundleCode = 0)
    {
        InstantSupportCase::Links links;
        links.account = account;
        links.bundleSessionCode = bundleCode;
        links.sendToService = [this](rdhelper::BCommand& command) { service.push_back(command); };
        links.userName = [] { return std::wstring(L"Gecos Name"); };
        auto supportCase = std::make_shared<InstantSupportCase>(links);
        subscription = supportCase->ConnectChanged([this] { ++changes; });
        return supportCase;
    }

    std::vector<Registration> Registrations() const
    {
        std::vector<Registration> found;
        for (const auto& command : service) {
            EXPECT_EQ(command.GetType(), InstantSupportCase::kProviderRegistrationType);
            EXPECT_EQ(command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value,
                      rdhelper::BCommand::ClassIpcControl);
            rdhelper::BCommand data;
            const rdhelper::ByteArrayTuple bytes = command.GetParam(4);
            EXPECT_GT(data.TryDeserialize(bytes.data.get(), int32_t(bytes.length)), 0);
            EXPECT_EQ(data.GetType(), 1);
            EXPECT_EQ(data.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, 21);
            found.push_back({command.GetParamU32(1).value, command.GetParamU32(2).value,
                             int32_t(data.GetParamU32(1).value)});
        }
        return found;
    }

    // The support data sent: (mask as the fields sent, name, description).
    struct Modify {
        bool withDescription;
        std::wstring name;
        std::wstring description;
        bool operator==(const Modify&) const = default;
    };
    std::vector<Modify> Modifications() const
    {
        std::vector<Modify> found;
        for (const auto& command : SentOfType(Send::kTypeModifyInstantSupport))
            found.push_back({command.HasParam(206), command.GetParamString(204).value,
                             command.GetParamString(206).value});
        return found;
    }

    // Signs the fake account in as the custom account.
    void CompleteLogin()
    {
        ASSERT_FALSE(account->signIns.empty());
        account->accountId = kCustomAccount;
        account->Succeed();
    }

    std::shared_ptr<rdtest::FakeAccountBackend> account = std::make_shared<rdtest::FakeAccountBackend>();
    std::vector<rdhelper::BCommand> service;
    std::shared_ptr<void> subscription;
    int changes = 0;
};

TEST_F(InstantSupportCaseTest, TheCodeComesFromTheBundleElseFromTheLastSession)
{
    SetSetting(Keys::COV_LastInstantSupportSessionId, int32_t(4444));
    auto bundled = MakeCase(123456789);
    EXPECT_EQ(bundled->SessionIdentifier(), 123456789);
    EXPECT_TRUE(bundled->HasFixedSessionCode());
    auto stored = MakeCase();
    EXPECT_EQ(stored->SessionIdentifier(), 4444);
    EXPECT_FALSE(stored->HasFixedSessionCode());
    // A bundle code the identifier cannot hold is none.
    EXPECT_EQ(MakeCase(int64_t(1) << 40)->SessionIdentifier(), 4444);
}

TEST_F(InstantSupportCaseTest, AKnownCodeConnectsOnceTheProgramIsOnlineAndTakesTheServersRecord)
{
    SetSetting(rdclientbase::ClientSettingsKeys::kIs_Logged_In, false);
    SetSetting(Keys::COV_LastInstantSupportSessionId, int32_t(4444));
    auto supportCase = MakeCase();
    supportCase->SetName(L"Typed before");
    supportCase->Initialize({});
    EXPECT_TRUE(service.empty());
    EXPECT_TRUE(account->signIns.empty());

    SetSetting(rdclientbase::ClientSettingsKeys::kIs_Logged_In, true);
    SetSetting(rdclientbase::ClientSettingsKeys::kIs_Logged_In, false);
    SetSetting(rdclientbase::ClientSettingsKeys::kIs_Logged_In, true);
    EXPECT_EQ(Registrations(), (std::vector<Registration>{{0, 17, 4444}}));

    // The record is asked for under the custom account, signed in with the edition's token.
    ASSERT_EQ(account->signIns.size(), 1u);
    const auto* key = rdguibackend::Detail::AsLoginKey(account->signIns[0].key);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->IsTransient());
    EXPECT_EQ(key->GetAccountId(), kCustomAccount);
    EXPECT_EQ(key->GetToken().tokenId, 17u);
    EXPECT_EQ(key->GetToken().token, L"partner-token-secret");
    EXPECT_TRUE(Types().empty());
    CompleteLogin();
    Serve({.queryName = L"Server name", .queryDescription = L"Server text"});
    EXPECT_EQ(Types(), (std::vector<uint8_t>{Send::kTypeQueryInstantSupport}));
    EXPECT_EQ(supportCase->GetName(), L"Server name");
    EXPECT_EQ(supportCase->GetDescriptionText(), L"Server text");
    EXPECT_TRUE(supportCase->IsSessionActive());
    EXPECT_TRUE(Modifications().empty()) << "the server's own values are not sent back";
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Logged("partner-token-secret"), 0);
}

TEST_F(InstantSupportCaseTest, AnErrorAnswerToTheRecordQueryChangesNothing)
{
    SetSetting(Keys::COV_LastInstantSupportSessionId, int32_t(4444));
    auto supportCase = MakeCase();
    supportCase->SetNameAndDescriptionText(L"Mine", L"My text");
    supportCase->Initialize({});
    CompleteLogin();
    Serve({.queryError = 3});
    EXPECT_EQ(supportCase->GetName(), L"Mine");
    EXPECT_FALSE(supportCase->IsSessionActive());
    EXPECT_EQ(changes, 0);
}

TEST_F(InstantSupportCaseTest, ANewSessionIsRegisteredSendsTheStoredValuesAndIsRemembered)
{
    auto supportCase = MakeCase();
    supportCase->Initialize({});
    // Not active yet: stored, not sent.
    supportCase->SetNameAndDescriptionText(L"", L"Printer jams");
    supportCase->CreateNewSupportSession();
    EXPECT_TRUE(Types().empty()) << "waits for the custom account";
    CompleteLogin();
    Serve({});
    EXPECT_EQ(supportCase->SessionIdentifier(), 5551234);
    EXPECT_TRUE(supportCase->IsSessionActive());
    EXPECT_EQ(supportCase->GetName(), L"Gecos Name");
    EXPECT_EQ(Registrations(), (std::vector<Registration>{{0, 17, 5551234}}));
    ASSERT_FALSE(Modifications().empty());
    for (const Modify& sent : Modifications())
        EXPECT_EQ(sent, (Modify{true, L"Gecos Name", L"Printer jams"}));
    EXPECT_EQ(SentOfType(Send::kTypeModifyInstantSupport).at(0).GetParamU32(200).value, 5551234u);
    EXPECT_EQ(settings->GetInt(Keys::COV_LastInstantSupportSessionId), 5551234);
    EXPECT_EQ(changes, 1);

    // The setters send what changed, and only that.
    link->sent.clear();
    served = 0;
    supportCase->SetName(L"Gecos Name");
    supportCase->SetDescriptionText(L"Printer jams");
    EXPECT_TRUE(Types().empty());
    supportCase->SetName(L"Ann");
    supportCase->SetNameAndDescriptionText(L"Ann", L"Scanner too");
    supportCase->SetDescriptionText(L"Scanner only");
    EXPECT_EQ(Modifications(), (std::vector<Modify>{{false, L"Ann", L""},
                                                    {true, L"Ann", L"Scanner too"},
                                                    {true, L"Ann", L"Scanner only"}}));
}

TEST_F(InstantSupportCaseTest, AFailedRequestLogsOutAndShowsItsBoxOnce)
{
    SetSetting(Keys::COV_LastInstantSupportSessionId, int32_t(0));
    auto supportCase = MakeCase();
    supportCase->Initialize({});
    supportCase->CreateNewSupportSession();
    CompleteLogin();
    Serve({.createError = 5});
    EXPECT_EQ(supportCase->SessionIdentifier(), 0);
    EXPECT_EQ(account->logouts, 1);
    ASSERT_EQ(dialogs.views->boxes.size(), 1u);
    EXPECT_EQ(dialogs.views->boxes[0].message, L"IDS_COV_REQUEST_INSTANTSUPPORT_SESSION_FAILED");
    EXPECT_EQ(dialogs.views->boxes[0].title, L"IDS_RONDELMARK_OV_TITLE");
    EXPECT_EQ(dialogs.views->boxes[0].icon, 1);
    EXPECT_TRUE(dialogs.views->boxes[0].modal);
    EXPECT_EQ(settings->GetInt(Keys::COV_LastInstantSupportSessionId), 0);
    EXPECT_EQ(Logged("requesting the instant support session failed, exit Rondelmark"), 1);
    EXPECT_TRUE(service.empty());
}

// Only the newest request's answer is taken: one request in flight.
TEST_F(InstantSupportCaseTest, TheAnswerOfAReplacedRequestIsNotTaken)
{
    auto supportCase = MakeCase();
    supportCase->Initialize({});
    account->accountId = kCustomAccount;
    account->SetState(rdguibackend::Account::LoggedIn);
    supportCase->CreateNewSupportSession();
    rdtest::InstantSupportScript silentCreate{.silent = {Send::kTypeCreateInstantSupport}};
    Serve(silentCreate);
    const auto first = SentOfType(Send::kTypeCreateInstantSupport);
    ASSERT_EQ(first.size(), 1u);
    supportCase->CreateNewSupportSession();
    Serve({.createNumber = 6000});
    EXPECT_EQ(supportCase->SessionIdentifier(), 6000);
    auto late = Answer(first[0], 0);
    late->SetParamU32(200, 5000);
    rdgui::CBuddyClientReceive::ProcessCommand(late);
    EXPECT_EQ(supportCase->SessionIdentifier(), 6000);
    EXPECT_EQ(Registrations().size(), 1u);
}

TEST_F(InstantSupportCaseTest, DeletionKeepsTheNameAndUnregistersOnlyAnActiveSession)
{
    SetSetting(Keys::COV_LastInstantSupportSessionId, int32_t(4444));
    auto inactive = MakeCase(123456789);
    inactive->SetNameAndDescriptionText(L"Ann", L"Text");
    inactive->DeleteSession();
    EXPECT_EQ(inactive->SessionIdentifier(), 0);
    EXPECT_FALSE(inactive->HasFixedSessionCode());
    EXPECT_EQ(inactive->GetName(), L"Ann");
    EXPECT_EQ(inactive->GetDescriptionText(), L"");
    EXPECT_EQ(settings->GetInt(Keys::COV_LastInstantSupportSessionId), 0);
    EXPECT_TRUE(service.empty());
    EXPECT_EQ(changes, 1);

    auto active = MakeCase();
    active->Initialize({});
    active->CreateNewSupportSession();
    CompleteLogin();
    Serve({});
    service.clear();
    active->DeleteSession();
    EXPECT_EQ(Registrations(), (std::vector<Registration>{{1, 17, 5551234}}));
    EXPECT_FALSE(active->IsSessionActive());
}

TEST_F(InstantSupportCaseTest, ThePushedRecordOfItsOwnSessionIsTakenAndAnotherIgnored)
{
    auto supportCase = MakeCase();
    supportCase->Initialize({});
    supportCase->CreateNewSupportSession();
    CompleteLogin();
    Serve({});
    supportCase->SetNameAndDescriptionText(L"Ann", L"Text");
    const int before = changes;
    const std::size_t sentBefore = link->sent.size();

    const auto push = [&](int32_t number, bool ended) {
        auto command = std::make_shared<rdhelper::BCommand>(160, rdhelper::BCommand::ClassAccount);
        command->SetParamU32(200, uint32_t(number));
        command->SetParamString(204, L"Pushed name");
        command->SetParamString(206, L"Pushed text");
        if (ended)
            command->SetParamString(227, L"20270101T120000");
        rdgui::CProcessBuddyCOV::ReceiveBuddyCmd(rdgui::CBuddyClientReceive::eInstantSupportData,
                                                 rdhelper::InstantSupportData::FromBCommand(*command).get());
    };
    // Another session: neither renames nor ends this one.
    push(999, true);
    EXPECT_EQ(supportCase->GetName(), L"Ann");
    EXPECT_EQ(supportCase->SessionIdentifier(), 5551234);
    EXPECT_EQ(changes, before);
    EXPECT_EQ(account->logouts, 0);

    push(5551234, false);
    EXPECT_EQ(supportCase->GetName(), L"Pushed name");
    EXPECT_EQ(supportCase->GetDescriptionText(), L"Pushed text");
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(account->logouts, 1);
    EXPECT_EQ(link->sent.size(), sentBefore) << "not sent back";

    // Signed in again (as the next request would), the end of the session deletes it.
    account->logoutCallback->CallResult({});
    account->SetState(rdguibackend::Account::LoggedIn);
    push(5551234, true);
    EXPECT_EQ(supportCase->SessionIdentifier(), 0);
    EXPECT_EQ(Registrations().back(), (Registration{1, 17, 5551234}));
    EXPECT_EQ(account->logouts, 2);
}

TEST_F(InstantSupportCaseTest, TheLoginGateRunsEveryQueuedActionInOrder)
{
    auto supportCase = MakeCase();
    supportCase->Initialize({});
    // Signed in as someone else: out first, then in as the custom account.
    account->accountId = 4711;
    account->SetState(rdguibackend::Account::LoggedIn);
    supportCase->CreateNewSupportSession();
    EXPECT_EQ(account->logouts, 1);
    EXPECT_TRUE(account->signIns.empty());
    // Queued behind the logout.
    supportCase->CreateNewSupportSession();
    account->logoutCallback->CallResult({});
    ASSERT_EQ(account->signIns.size(), 1u);
    CompleteLogin();
    // Both requests ran, in order; the second replaced the first.
    EXPECT_EQ(SentOfType(Send::kTypeGroupInfoForGroupName).size(), 2u);
    Serve({});
    EXPECT_EQ(SentOfType(Send::kTypeCreateInstantSupport).size(), 1u);
    EXPECT_EQ(supportCase->SessionIdentifier(), 5551234);
}

TEST_F(InstantSupportCaseTest, TheQueueIsBoundedAndALimitedLoginRefusalHasItsBox)
{
    auto supportCase = MakeCase();
    supportCase->Initialize({});
    for (int i = 0; i < 20; ++i)
        supportCase->CreateNewSupportSession();
    EXPECT_EQ(Logged("too many actions wait for the login"), 4);
    account->Fail(rdguibackend::ErrorCode(24, 2));
    ASSERT_EQ(dialogs.views->boxes.size(), 1u);
    EXPECT_EQ(dialogs.views->boxes[0].message, L"IDS_COV_LIMITED_LOGIN_FAILED");
    EXPECT_EQ(dialogs.views->boxes[0].title, L"IDS_ERROR");
    EXPECT_TRUE(Types().empty());

    // Another refusal is silent; the actions went with the login either way.
    supportCase->CreateNewSupportSession();
    account->Fail(rdguibackend::ErrorCode(7, 2));
    EXPECT_EQ(dialogs.views->boxes.size(), 1u);
    supportCase->CreateNewSupportSession();
    CompleteLogin();
    EXPECT_EQ(SentOfType(Send::kTypeGroupInfoForGroupName).size(), 1u);
}

TEST_F(InstantSupportCaseTest, WithoutACustomAccountNothingReachesTheServer)
{
    SetSetting(Keys::CM_PartnerAccountID, int32_t(0));
    SetSetting(Keys::COV_LastInstantSupportSessionId, int32_t(4444));
    auto supportCase = MakeCase();
    supportCase->Initialize({});
    supportCase->CreateNewSupportSession();
    supportCase->SetName(L"Ann");
    EXPECT_TRUE(account->signIns.empty());
    EXPECT_TRUE(Types().empty());
    // The known code is still offered to the network side.
    EXPECT_EQ(Registrations(), (std::vector<Registration>{{0, 17, 4444}}));
}

} // namespace
} // namespace instantsupportcasetest

// At most three session-code deletions an hour: a fourth is refused with a message and not counted.
namespace rdgui {
namespace {

namespace Keys = rdshared::UserSettingsKeys;

TEST(SupportSessionDeletionTest, PrunesTheTimesOlderThanAnHour)
{
    const uint32_t now = 1'800'000'000;
    const struct {
        std::vector<uint32_t> times;
        std::vector<uint32_t> kept;
        bool allowed;
    } cases[] = {
        {{}, {}, true},
        {{now - 3601, now - 3600, now - 10}, {now - 3600, now - 10}, true}, // exactly an hour ago still counts
        {{now - 3000, now - 2000, now - 1000}, {now - 3000, now - 2000, now - 1000}, false},
        {{now - 4000, now - 3000, now - 2000, now - 1000}, {now - 3000, now - 2000, now - 1000}, false},
    };
    for (auto c : cases) {
        EXPECT_EQ(PruneDeletionTimes(c.times, now), c.allowed);
        EXPECT_EQ(c.times, c.kept);
    }
}

TEST(SupportSessionDeletionTest, TheFourthDeletionWithinAnHourIsRefusedAndNotCounted)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    rdtest::ScopedDialogViews views;
    const uint32_t now = 1'800'000'000;
    EXPECT_TRUE(DeleteSupportSession(nullptr, now - 4000));
    for (uint32_t at : {now - 1200, now - 600, now - 300})
        EXPECT_TRUE(DeleteSupportSession(nullptr, at));
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_FALSE(DeleteSupportSession(nullptr, now));
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].icon, 1);
    const auto stored = std::get<std::vector<int32_t>>(settings->GetValue(Keys::CM_SupportcaseLastDeleted));
    EXPECT_EQ(stored, (std::vector<int32_t>{int32_t(now - 1200), int32_t(now - 600), int32_t(now - 300)}))
        << "the old entry pruned, the refusal not counted";
    EXPECT_TRUE(DeleteSupportSession(nullptr, now - 1200 + 3601)) << "allowed again once the oldest is an hour old";
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace rdgui

// The session-code field: "s" and the digits, grouped as the code's text form shows them, so that
// what the field holds is read back as the same session.
namespace rdgui {
namespace {

std::wstring Typed(const std::wstring& typed)
{
    const InstantSupportIdFormatter formatter;
    std::wstring shown;
    for (wchar_t c : typed)
        shown = formatter.editedText(shown + c, shown).text;
    return shown;
}

TEST(InstantSupportIdFormatterTest, GroupsTypedAndPastedCodes)
{
    const InstantSupportIdFormatter formatter;
    const struct {
        const wchar_t* input;
        const wchar_t* typed;
    } cases[] = {
        {L"a1b2", L"s12-"},          // the separator comes with the group before it
        {L"1", L"s1"},
        {L"123456", L"s12-345-6"},   // ... and the second one too
        {L"12345678", L"s12-345-678"},
        {L"123456789", L"s123-456-789"},    // a ninth digit widens the first group, nothing is cut
        {L"2147483647", L"s2147-483-647"},
        {L"21474836479", L"s2147-483-647"}, // an eleventh digit is dropped
        {L"x-y", L"s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Typed(c.input), c.typed) << "typed " << testing::PrintToString(std::wstring(c.input));
        EXPECT_EQ(formatter.editedText(c.input, L"").text, c.typed)
            << "pasted " << testing::PrintToString(std::wstring(c.input));
    }
    EXPECT_EQ(formatter.editedText(L"", L"s1").text, L"") << "a cleared field stays empty";
}

TEST(InstantSupportIdFormatterTest, BackspaceAfterASeparatorTakesTheDigitBeforeIt)
{
    const InstantSupportIdFormatter formatter;
    const auto edit = formatter.editedText(L"s12", L"s12-");
    EXPECT_EQ(edit.text, L"s1");
    EXPECT_EQ(edit.cursor, 2u);
    EXPECT_EQ(formatter.editedText(L"s12-345-67", L"s12-345-678").text, L"s12-345-67");
    EXPECT_EQ(formatter.editedText(L"s123-456-78", L"s123-456-789").text, L"s12-345-678")
        << "back to eight digits, grouped from the left again";
}

TEST(InstantSupportIdFormatterTest, AFullCodeReadsBackAsTheSameSession)
{
    const InstantSupportIdFormatter formatter;
    for (const int32_t number : {12345678, 1, 99999999, 123456789, 2147483647}) {
        const std::wstring shown = formatter.editedText(std::to_wstring(number), L"").text;
        const rdhelper::SupportSessionIdentifier read(shown);
        EXPECT_EQ(read.GetNumber(), number) << testing::PrintToString(shown);
        if (number >= 10000000)
            EXPECT_EQ(shown, rdhelper::SupportSessionIdentifier(number).ToString());
    }
}

TEST(InstantSupportIdFormatterTest, ConfiguredCodeDigits)
{
    EXPECT_EQ(InstantSupportIdFormatter::CodeDigits(L" 123456789\n"), L"123456789");
    EXPECT_EQ(InstantSupportIdFormatter::CodeDigits(L"12 34"), L"");
    EXPECT_EQ(InstantSupportIdFormatter::CodeDigits(L"s12-345-678"), L"");
}

} // namespace
} // namespace rdgui
