// The account server's answers to the list's requests: matched by number to their pending entry,
// each request type acting on success and on refusal, and the answers that carry keys, IDs or
// lists handed to the handlers their requests left.
#include "gui/buddy/CBuddyClientResponse.h"

#include "gui/shell/LocalizedStrings.h"
#include "core/BCommand.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/account/Account.h"
#include "gui/account/CommandResponseHandler.h"
#include "gui/account/LoginKey.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/UpgradeAccount.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListFixture.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/QueuedDispatcher.h"
#include "support/AccountServerAnswers.h"
#include "support/RecordingAccountSender.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace accountresponsetest {
namespace {

using rdgui::CBListRoot;
using rdgui::CBuddyClientReceive;
using rdgui::CBuddyClientSend;
using Cmd = CBuddyClientReceive::eCmd;

// The account server's answer to request `number`.
std::shared_ptr<rdhelper::BCommand> Answer(uint32_t number, uint32_t errorId, std::optional<uint32_t> message = {})
{
    auto answer = std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassAccount);
    answer->SetParamU32(1, number);
    answer->SetParamU32(2, errorId);
    if (message)
        answer->SetParamU32(3, *message);
    answer->SetParamString(14, L"refused");
    return answer;
}

std::string EventName(Cmd event, void* payload)
{
    switch (event) {
    case CBuddyClientReceive::eWaitForResponse: return *static_cast<bool*>(payload) ? "wait1" : "wait0";
    case CBuddyClientReceive::eAccountResponse:
        return "response" + std::to_string(static_cast<rdbuddytypes::BuddyResponse*>(payload)->commandType);
    case CBuddyClientReceive::eNotificationsChanged: return "notifications";
    case CBuddyClientReceive::eAccountPKReceived: return "publicKey";
    case CBuddyClientReceive::eContactDeleted: return "contact" + std::to_string(*static_cast<uint32_t*>(payload));
    case CBuddyClientReceive::eComputerDeleted: return "computer" + std::to_string(*static_cast<uint32_t*>(payload));
    default: return "event" + std::to_string(int(event));
    }
}

class AccountResponseTest : public testing::Test {
protected:
    AccountResponseTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ListRootInstance.Set(root);
        rdgui::CMainThreadCall::SetLoop(loop);
        root->SetLoggedInAccount(4711, 0, 0, L"account");
        events = rdgui::s_BuddyCommandReceived.connect(
            [this](Cmd event, void* payload) { raised.push_back(EventName(event, payload)); });
        dialogs.views->onShown = [this](const rdtest::ShownBox&) { sentWhenBoxShown = link->sent.size(); };
    }
    ~AccountResponseTest() override
    {
        CBuddyClientReceive::ResetPendingChanges();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // Registers a request of `type` as sent, with `handler` as what its answer gets.
    uint32_t Pending(uint8_t type, std::shared_ptr<void> handler = nullptr, bool showBox = false)
    {
        const uint32_t number = rdhelper::BCommand::NextRequestId();
        EXPECT_TRUE(CBuddyClientReceive::AddPendingChange(int32_t(number), type, showBox, 0, std::move(handler)));
        return number;
    }
    // Lines with `text` not followed by a digit, so that "type 8" does not count "type 84".
    int LoggedNumber(const std::string& text) const
    {
        int count = 0;
        for (const std::string& line : log.Lines()) {
            const std::size_t at = line.find(text);
            count += at != std::string::npos &&
                     (at + text.size() == line.size() || !std::isdigit(static_cast<unsigned char>(line[at + text.size()])));
        }
        return count;
    }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
    rdtest::ScopedDialogViews dialogs;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    boost::signals2::scoped_connection events;
    std::vector<std::string> raised;
    std::size_t sentWhenBoxShown = 0;
};

TEST_F(AccountResponseTest, EachRequestTypeActsOnItsSuccessAndItsRefusal)
{
    struct Case {
        uint8_t type;
        uint32_t error;
        std::vector<std::string> events; // after the end of the waiting state
        std::wstring box;                // empty: none
        bool resync = false;             // the list is asked for again before the box
        bool unknown = false;            // the unknown-type line
        bool showBox = false;            // the pending entry's flag
        std::optional<uint32_t> message = {};
    };
    const std::wstring signInAgain = L"refused\n\n" + GetLocalizedWString(L"IDS_BUDDY_SIGNINAGAIN");
    const std::vector<Case> cases = {
        {4, 0, {}, L"", false, true},
        {4, 9, {}, L"", false, true},
        {5, 0, {}, L"", false, true},
        {6, 9, {}, L"refused"},
        {7, 9, {}, L"refused", true},
        {8, 0, {}, L"", false, true},
        {8, 9, {"response8"}, signInAgain},
        {10, 9, {}, L"refused"},
        {11, 0, {}, L""},
        {11, 9, {}, L"refused", true},
        {11, 9, {}, L"IDS_BUDDY_SERVERERROR_1", true, false, false, 63},
        {12, 0, {}, L""},
        {12, 9, {}, L"refused", true},
        {13, 0, {"response13"}, L""},
        {13, 9, {}, L"refused", true},
        {14, 0, {}, L""},
        {14, 9, {}, L"refused", true},
        {16, 0, {"response16", "wait0"}, L""},
        {16, 9, {"response16"}, L"refused"},
        {18, 0, {}, L""},
        {18, 9, {}, L"", false, true},
        {25, 0, {"response25"}, L""},
        {25, 9, {}, L"refused", true},
        {31, 0, {"response31"}, L""},
        {31, 9, {}, L""},
        {31, 9, {"response31"}, L"", false, false, true},
        {54, 0, {"response54"}, L""},
        {54, 9, {"response54"}, L"refused"},
        {55, 0, {"response55"}, L""},
        {55, 9, {"response55"}, L"refused"},
        {56, 9, {}, L"", false, true},
        {58, 0, {"response58"}, L""},
        {58, 9, {}, L"", false, true},
        {70, 0, {}, L""},
        {70, 9, {}, L"refused", true},
        {78, 0, {"notifications"}, L""},
        {78, 9, {}, L"", false, true},
        {83, 0, {}, L""},
        {83, 9, {}, L"refused", true, false, false, 83},
        {84, 0, {}, L""},
        {84, 9, {}, L"", false, true},
        {85, 9, {}, L"refused", true},
        {87, 0, {}, L""},
        {87, 9, {}, L"refused"},
        {94, 0, {"publicKey"}, L""},
        {94, 9, {}, L""},
        {120, 9, {}, L"refused", true},
        {200, 0, {}, L"", false, true},
        {200, 9, {}, L"", false, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.type) + " error " + std::to_string(c.error);
        CBuddyClientReceive::ResetPendingChanges();
        link->sent.clear();
        dialogs.views->boxes.clear();
        const int unknownBefore = LoggedNumber((c.error == 0 ? "HandleResponse.OK: unknown request type "
                                                            : "HandleResponse.Error: unknown request type ") +
                                              std::to_string(c.type));
        const int failedBefore = Logged("RequestFailed: request type: " + std::to_string(c.type) + " ");
        const uint32_t number = Pending(c.type, nullptr, c.showBox);
        raised.clear();

        CBuddyClientReceive::ProcessCommand(Answer(number, c.error, c.message));

        // The last entry taken ends the waiting state before the answer's own events; a new list
        // request starts it again.
        ASSERT_FALSE(raised.empty()) << name;
        EXPECT_EQ(raised.front(), "wait0") << name;
        std::vector<std::string> own;
        for (std::size_t i = 1; i < raised.size(); ++i)
            if (raised[i] != "wait1")
                own.push_back(raised[i]);
        EXPECT_EQ(own, c.events) << name;
        if (c.box.empty()) {
            EXPECT_TRUE(dialogs.views->boxes.empty()) << name;
        } else {
            ASSERT_EQ(dialogs.views->boxes.size(), 1u) << name;
            EXPECT_EQ(dialogs.views->boxes[0].message, GetLocalizedWString(c.box)) << name;
            EXPECT_EQ(dialogs.views->boxes[0].title, GetLocalizedWString(L"IDS_ERROR")) << name;
            EXPECT_EQ(sentWhenBoxShown, c.resync ? 1u : 0u) << name;
        }
        std::vector<uint8_t> sent;
        for (const auto& request : link->sent)
            sent.push_back(request.command.GetType());
        EXPECT_EQ(sent, c.resync ? std::vector<uint8_t>{CBuddyClientSend::kTypeBuddyList} : std::vector<uint8_t>{})
            << name;
        EXPECT_EQ(LoggedNumber((c.error == 0 ? "HandleResponse.OK: unknown request type "
                                            : "HandleResponse.Error: unknown request type ") +
                              std::to_string(c.type)) -
                      unknownBefore,
                  c.unknown ? 1 : 0)
            << name;
        EXPECT_EQ(Logged("RequestFailed: request type: " + std::to_string(c.type) + " ") - failedBefore,
                  c.error != 0 ? 1 : 0)
            << name;
        EXPECT_EQ(CBuddyClientReceive::GetPendingChanges().count(int32_t(number)), 0u) << name;
    }
}

// While another request still waits, a renamed group's success raises nothing at all.
TEST_F(AccountResponseTest, ARenamedGroupsSuccessRaisesNoEvent)
{
    const uint32_t rename = Pending(12);
    Pending(13);
    raised.clear();
    CBuddyClientReceive::ProcessCommand(Answer(rename, 0));
    EXPECT_TRUE(raised.empty());
    EXPECT_TRUE(dialogs.views->boxes.empty());
    EXPECT_TRUE(link->sent.empty());
    EXPECT_EQ(CBuddyClientReceive::GetPendingChanges().size(), 1u);
}

// The server has this client make changes and refuses them as often as it likes: one refusal box
// is open at a time, the newest; each refusal still puts the list back.
TEST_F(AccountResponseTest, ANewerRefusalReplacesTheBoxStillOpen)
{
    struct Handler {
        Handler() { rdgui::MessageBoxHandlerInstance.Set(std::make_shared<rdgui::CRDMessageBoxHandlerGUI>()); }
        ~Handler() { rdgui::MessageBoxHandlerInstance.Reset(); }
    } handler;
    for (const uint8_t type : {7, 13, 25, 6})
        CBuddyClientReceive::ProcessCommand(Answer(Pending(type, nullptr, true), 1));
    EXPECT_EQ(dialogs.views->boxes.size(), 4u);
    EXPECT_EQ(dialogs.views->closedBoxes, 3);
    std::size_t listRequests = 0;
    for (const auto& sent : link->sent)
        listRequests += sent.command.GetType() == CBuddyClientSend::kTypeBuddyList;
    EXPECT_EQ(listRequests, 3u);
}

TEST_F(AccountResponseTest, ADeletedBuddysAnswerNamesTheContactOrTheComputer)
{
    using Holder = rdgui::DeletedBuddyHolder;
    struct Case {
        std::shared_ptr<void> holder;
        std::vector<std::string> events;
    };
    for (const Case& c : {Case{std::make_shared<Holder>(Holder{7, 300}), {"contact7", "response7"}},
                          Case{std::make_shared<Holder>(Holder{0, 300}), {"computer300", "response7"}},
                          Case{std::make_shared<Holder>(Holder{0, 0}), {"response7"}},
                          Case{nullptr, {"response7"}}}) {
        const uint32_t number = Pending(7, c.holder);
        raised.clear();
        CBuddyClientReceive::ProcessCommand(Answer(number, 0));
        raised.erase(raised.begin()); // the end of the waiting state
        EXPECT_EQ(raised, c.events);
    }
}

TEST_F(AccountResponseTest, CompanyKeysReachTheirCallbacksOnlyWhenTheyPairUp)
{
    std::vector<std::tuple<bool, uint32_t, std::string>> companyKeys;
    const auto companyKey = std::make_shared<rdgui::CompanyPublicKeyCallback>(
        [&](bool ok, uint32_t id, const rdhelper::ByteBuffer& key) {
            companyKeys.emplace_back(ok, id, rdtest::ToHex(key.GetTuple()));
        });
    auto found = Answer(Pending(108, companyKey), 0);
    found->SetParamU32(202, 66);
    found->SetParam(201, "\x0a\x0b", 2);
    CBuddyClientReceive::ProcessCommand(found);
    CBuddyClientReceive::ProcessCommand(Answer(Pending(108, companyKey), 4));
    EXPECT_EQ(companyKeys, (std::vector<std::tuple<bool, uint32_t, std::string>>{{true, 66, "0a 0b"}, {false, 0, ""}}));
    EXPECT_EQ(Logged("CompanyRequestPublicKey failed with error 4 ('refused')"), 1);

    std::vector<std::pair<bool, std::vector<std::pair<uint32_t, std::string>>>> memberKeys;
    const auto members = std::make_shared<rdgui::CompanyMemberKeysCallback>(
        [&](bool ok, const std::vector<rdgui::MemberPublicKey>& keys) {
            std::vector<std::pair<uint32_t, std::string>> got;
            for (const auto& key : keys)
                got.emplace_back(key.id, rdtest::ToHex(key.key.GetTuple()));
            memberKeys.emplace_back(ok, got);
        });
    const auto answerMembers = [&](const char* ids, int idBytes, std::vector<std::vector<uint8_t>> keys) {
        auto answer = Answer(Pending(128, members), 0);
        answer->SetParam(201, ids, idBytes);
        answer->AddParamVector(202, keys, [](const std::vector<uint8_t>& key) {
            auto bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(key.size()));
            std::copy(key.begin(), key.end(), bytes.data.get());
            return bytes;
        });
        CBuddyClientReceive::ProcessCommand(answer);
    };
    // Three members and two keys: nothing can be paired safely.
    answerMembers("\x01\0\0\0\x02\0\0\0\x03\0\0\0", 12, {{0xaa}, {0xbb}});
    // The bytes past the last whole ID are not an ID.
    answerMembers("\x01\0\0\0\x02\x01\0\0\x07", 9, {{0xaa}, {0xbb, 0xcc}});
    CBuddyClientReceive::ProcessCommand(Answer(Pending(128, members), 5));
    using Got = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(memberKeys, (std::vector<std::pair<bool, Got>>{
                              {false, {}}, {true, Got{{1, "aa"}, {258, "bb cc"}}}, {false, {}}}));
    EXPECT_EQ(Logged("CompanyRequestMemberPublicKeys failed with error 5 ('refused')"), 1);
}

TEST_F(AccountResponseTest, AnItemsIdsComeBackWithoutAFailureLine)
{
    std::vector<std::tuple<bool, uint32_t, uint32_t>> ids;
    const auto callback = std::make_shared<rdgui::ItemIdsCallback>(
        [&](bool ok, const std::pair<uint32_t, uint32_t>& got) { ids.emplace_back(ok, got.first, got.second); });
    for (uint32_t error : {0u, 3u}) {
        auto answer = Answer(Pending(149, callback), error);
        answer->SetParamU32(18, 12);
        answer->SetParamU32(17, 5);
        CBuddyClientReceive::ProcessCommand(answer);
    }
    EXPECT_EQ(ids, (std::vector<std::tuple<bool, uint32_t, uint32_t>>{{true, 12, 5}, {false, 0, 0}}));
    EXPECT_EQ(Logged("RequestFailed"), 0);
}

TEST_F(AccountResponseTest, AnAccountsPublicKeyIsImportedAndAnnouncedAndABadOneOnlyLogged)
{
    const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"account password", 0);
    const auto answerKey = [&](const rdhelper::ByteBuffer& key) {
        auto answer = Answer(Pending(94), 0);
        answer->SetParamU32(200, 900);
        answer->SetParamBuffer(201, key.GetTuple());
        raised.clear();
        CBuddyClientReceive::ProcessCommand(answer);
        return raised.back();
    };
    // Without the account's encryption there is nothing to import into.
    EXPECT_EQ(answerKey(keys.publicKey), "publicKey");
    root->SetEncryption(std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password"));
    EXPECT_EQ(answerKey(keys.publicKey), "publicKey");
    EXPECT_EQ(Logged("import public key: "), 0);
    const std::vector<uint8_t> junk(40, 3);
    EXPECT_EQ(answerKey(rdhelper::ByteBuffer(junk.data(), uint32_t(junk.size()))), "publicKey");
    EXPECT_EQ(Logged("CBuddyClientReceive::ReceivedAccountPublicKey: import public key:  exception: "), 1);
}

TEST_F(AccountResponseTest, UpgradeAnswersGoToTheRunningUpgradeOnly)
{
    CBuddyClientReceive::ProcessCommand(Answer(Pending(102), 0)); // no upgrade runs: dropped
    const auto upgrade = std::make_shared<rdgui::UpgradeAccount>(4711, nullptr, 1);
    int answered = 0;
    upgrade->SetSendFunction([&](rdhelper::BCommand& command) { return Pending(command.GetType()); }, nullptr);
    root->SetUpgradeAccount(upgrade);
    upgrade->Start();
    for (int i = 0; i < 3; ++i)
        upgrade->AddBuddy(uint32_t(20 + i), 1, L"", L"");
    upgrade->Finish();
    // Each answer lets the next request leave; the error stops the job before the closing one.
    for (const uint32_t error : {0u, 0u, 6u}) {
        const auto pending = CBuddyClientReceive::GetPendingChanges();
        ASSERT_EQ(pending.size(), 1u) << answered;
        CBuddyClientReceive::ProcessCommand(Answer(uint32_t(pending.begin()->first), error));
        ++answered;
    }
    EXPECT_TRUE(upgrade->IsStopped());
    EXPECT_TRUE(CBuddyClientReceive::GetPendingChanges().empty()) << "nothing after the error";
    EXPECT_EQ(Logged("UpgradeAccount::AnswerReceived: Error when upgrading: refused"), 1);
}

// An entry list that answers our request reaches the same handler as the one the server pushes.
TEST_F(AccountResponseTest, AnEntryListAnswerIsReadAsTheServersOwnList)
{
    for (const uint8_t type : {uint8_t(85), uint8_t(120)}) {
        const auto fill = [type](rdhelper::BCommand& command) {
            const uint8_t base = type == 85 ? 75 : 201;
            command.SetParamU32(type == 85 ? 17 : 200, 9);
            command.SetParam(base, "\x05\0\0\0", 4);
            command.SetParam(uint8_t(base + 1), "\x06\0\0\0", 4);
            command.SetParamU8(uint8_t(base + 2), 1);
        };
        auto push = std::make_shared<rdhelper::BCommand>(type, rdhelper::BCommand::ClassAccount);
        fill(*push);
        raised.clear();
        CBuddyClientReceive::ProcessCommand(push);
        const std::vector<std::string> pushed = raised;

        auto answer = Answer(Pending(type), 0);
        fill(*answer);
        raised.clear();
        CBuddyClientReceive::ProcessCommand(answer);
        ASSERT_FALSE(raised.empty());
        raised.erase(raised.begin()); // the end of the waiting state
        EXPECT_EQ(raised, pushed) << unsigned(type);
        EXPECT_TRUE(dialogs.views->boxes.empty());
        EXPECT_TRUE(link->sent.empty());
    }
}

// A refusal whose message number is 0 or unknown carries the server's own text: through every line
// that logs it, a line end, an escape or a long text reaches the log file neither as lines of its
// own nor at its length.
TEST_F(AccountResponseTest, TheServersRefusalTextNeverWritesTheLogFile)
{
    auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    auto sender = std::make_shared<rdtest::RecordingAccountSender>();
    rdguibackend::Detail::AccountLinks links;
    links.sender = sender;
    auto account = rdguibackend::Detail::Account::Create(dispatcher, dispatcher, root, links);

    const std::wstring forged = L"2014-01-02 10:30:00.000 GUI !!! forged";
    const std::wstring texts[] = {L"x\n" + forged, L"x\x1b[2Jy", std::wstring(100 * 1024, L'A')};
    const uint8_t types[] = {6, 108, CBuddyClientSend::kTypeGroupInfoForGroupName};
    for (const std::wstring& text : texts) {
        for (const std::optional<uint32_t> message : {std::optional<uint32_t>(), std::optional<uint32_t>(0)}) {
            for (const uint8_t type : types) {
                auto answer = Answer(Pending(type), 9, message);
                answer->SetParamString(14, text);
                CBuddyClientReceive::ProcessCommand(answer);
            }
            auto answer = Answer(0, 9, message);
            answer->SetParamString(14, text);
            const std::wstring refusal = rdguibackend::Detail::CommandResponseHandler::GetResponseText(*answer);
            ASSERT_EQ(refusal, text);
            // The deletion leaves the key without its token: each one asks with a new key.
            auto key = std::make_shared<rdguibackend::Detail::LoginKey>(false);
            key->SetToken({9, L"T0ken", L"S3cret"});
            account->DeleteLoginSecret(key);
            auto* request = sender->Pending(rdguibackend::Detail::Account::kRequestDeleteToken);
            ASSERT_TRUE(request);
            rdtest::RecordingAccountSender::Fail(*request, rdguibackend::ErrorCode(0, 2, refusal), answer);
            dispatcher->RunAll();
        }
    }
    EXPECT_EQ(Logged("Deleting token failed: "), 6);
    EXPECT_EQ(Logged("RequestFailed: request type: "), 12);
    EXPECT_EQ(Logged("failed with error 9 ("), 12);
    const std::string logged = log.Text();
    EXPECT_EQ(logged.find('\x1b'), std::string::npos);
    EXPECT_EQ(Logged("forged"), Logged("x 2014-01-02 10:30:00.000 GUI !!! forged")) << "never a line of its own";
    EXPECT_EQ(logged.find(std::string(rdguibackend::ErrorCode::kMaxLoggedMessageLength + 1, 'A')), std::string::npos);

    account->DisconnectAll();
    sender->Forget();
    dispatcher->RunAll();
}

// The server asks for a new sign-in through the answer to its request: the account ends its
// session, and signs in again once the server confirms.
TEST_F(AccountResponseTest, AReloginAnswerEndsTheSessionAndSignsInAgain)
{
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kIs_Logged_In, true, false, rdhelper::ChangedByLogic);
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(1234), false,
                          rdhelper::ChangedByLogic);
    auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    auto sender = std::make_shared<rdtest::RecordingAccountSender>();
    rdguibackend::Detail::AccountLinks links;
    links.sender = sender;
    auto account = rdguibackend::Detail::Account::Create(dispatcher, dispatcher, root, links);
    auto key = std::make_shared<rdguibackend::Detail::LoginKey>(true);
    key->SetLoginName(L"anna@example.org");
    key->SetPassword(L"pw");
    account->Login(key, std::make_shared<rdguibackend::Account::LoginCallback>());
    rdtest::AnswerSignIn(*sender, L"pw", {}, [&] { dispatcher->RunAll(); });
    ASSERT_EQ(account->GetLoginState(), rdguibackend::Account::LoggedIn);
    ASSERT_EQ(root->GetAccount(), account);

    CBuddyClientReceive::ProcessCommand(Answer(Pending(105), 0));
    dispatcher->RunAll();
    auto* logout = sender->Pending(rdguibackend::Detail::Account::kRequestLogout);
    ASSERT_TRUE(logout);
    rdtest::RecordingAccountSender::Succeed(*logout);
    dispatcher->RunAll();
    EXPECT_EQ(account->GetLoginState(), rdguibackend::Account::LoggingIn);
    EXPECT_TRUE(sender->PendingLogin(1));

    account->DisconnectAll();
    sender->Forget();
    dispatcher->RunAll();
}

} // namespace
} // namespace accountresponsetest
