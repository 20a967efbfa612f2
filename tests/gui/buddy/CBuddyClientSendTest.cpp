// Our own requests to the account server: numbered, registered as pending before they leave,
// dropped together by one time-out 10 s after the newest, which asks for the list again while an
// account is signed in; protected texts never leave unencrypted; an upgrade holds the requests
// that would write protected data.
#include "gui/buddy/CBuddyClientSend.h"

#include "gui/shell/LocalizedStrings.h"
#include "core/BCommand.h"
#include "core/InstantSupportData.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/AccountOptions.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/UpgradeAccount.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/ClientSettingsKeys.h"
#include "session/ParamListWriters.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/BuddyListFixture.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/BuddyListTree.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace cbuddyclientsendtest {
namespace {

using rdgui::CBListRoot;
using rdgui::CBuddyClientReceive;
using rdgui::CBuddyClientSend;

// Runs the sender and the receiver together against a fake link, a small buddy tree and a message
// loop pumped by hand. A request goes out through the sender, is entered in the receiver's table
// under its number and lands in the link's sent list; an answer passed to ProcessCommand, or a
// time-out, takes it out again. The fixture installs its objects in process-wide singletons and
// removes them afterwards, so each test starts signed in to account 4711 with one group and one
// computer. Tests that need the time-out call Initialize and Shutdown themselves.
class BuddyRequestTest : public testing::Test {
protected:
    BuddyRequestTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ListRootInstance.Set(root);
        // Work handed to the main thread waits in this loop until a test calls RunPending, so a
        // time-out takes effect at a point the test chooses.
        rdgui::CMainThreadCall::SetLoop(loop);
        SetBool(rdshared::UserSettingsKeys::BuddyLoginState, true);
        root->SetLoggedInAccount(4711, 0, 0, L"account");
        rdtest::EnsureGroup(*root, 1, L"Friends");
        rdtest::AddComputer(*root, 1, 10, 300000001, L"Printer");
        events = rdgui::s_BuddyCommandReceived.connect([this](CBuddyClientReceive::eCmd event, void* payload) {
            // The payload is a bool for this event alone, so the event is checked before the cast.
            // The vector keeps the order of the changes: true when waiting begins, false when it
            // ends.
            if (event == CBuddyClientReceive::eWaitForResponse)
                waiting.push_back(*static_cast<bool*>(payload));
        });
    }
    ~BuddyRequestTest() override
    {
        // The table belongs to the receiver and not to the fixture, so entries left by one test
        // would be counted by the next.
        CBuddyClientReceive::ResetPendingChanges();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void SetBool(const std::wstring& key, bool value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }

    // Compares the whole destination mask, so copies meant for the monitoring service do not show
    // up among the network requests. The types come back in the order of sending, which the
    // time-out tests rely on.
    std::vector<uint8_t> SentTypes(uint32_t mask = CBuddyClientSend::kMaskNetwork) const
    {
        std::vector<uint8_t> types;
        for (const auto& sent : link->sent)
            if (sent.destinationMask == mask)
                types.push_back(sent.command.GetType());
        return types;
    }

    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    // Gives tests a way to put the link into its Initialized state. Until Initialise is called the
    // link counts as not initialised, even when a peer's bit is set in its mask.
    struct Link : rdtest::FakeInterProcess {
        void Initialise() { SetState(Initialized); }
    };
    std::shared_ptr<Link> link = std::make_shared<Link>();
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    boost::signals2::scoped_connection events;
    std::vector<bool> waiting;
};

// Follows one request from the sender to its answer. The account ID, session ID and token come
// from the account data in the list root, so they are set there first.
TEST_F(BuddyRequestTest, ARequestIsNumberedRegisteredAndSentToTheNetworkProcess)
{
    rdbuddytypes::tAccountProperties account = root->GetAccountData();
    account.sessionId = 5150;
    account.commandToken = rdtest::TupleFromHex("00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff");
    root->SetAccountData(account);
    const uint32_t number = CBuddyClientSend::RequestRenameBuddy(10, L"Plotter");
    ASSERT_NE(number, 0u);
    ASSERT_EQ(link->sent.size(), 1u);
    const rdhelper::BCommand& sent = link->sent[0].command;
    EXPECT_EQ(link->sent[0].destinationMask, CBuddyClientSend::kMaskNetwork);
    EXPECT_EQ(sent.GetType(), CBuddyClientSend::kTypeRenameBuddy);
    EXPECT_EQ(sent.GetParamU32(rdhelper::BCommand::ParamRequestId).value, number);
    EXPECT_EQ(sent.GetParamU32(CBuddyClientSend::kParamDeliveryMode).value, 3u);
    EXPECT_EQ(sent.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, 3u);
    EXPECT_EQ(sent.GetParamU32(CBuddyClientSend::kParamAccountId).value, 4711u);
    EXPECT_EQ(sent.GetParamU32(CBuddyClientSend::kParamSessionId).value, 5150u);
    EXPECT_EQ(rdtest::ToHex(sent.GetParam(CBuddyClientSend::kParamToken)), "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff");
    EXPECT_EQ(sent.GetParamString(CBuddyClientSend::kParamName).value, L"Plotter");

    const auto pending = CBuddyClientReceive::GetPendingChanges();
    // The table's key is signed while the sender returns an unsigned number, hence the cast at
    // each lookup. Both hold the same 32 bits.
    ASSERT_EQ(pending.count(int32_t(number)), 1u);
    EXPECT_EQ(pending.at(int32_t(number)).commandType, CBuddyClientSend::kTypeRenameBuddy);
    EXPECT_EQ(pending.at(int32_t(number)).itemId, 10u);
    EXPECT_TRUE(pending.at(int32_t(number)).showBox);

    // The answer empties the table and ends the waiting state.
    EXPECT_TRUE(CBuddyClientReceive::TakePendingChange(int32_t(number)));
    EXPECT_FALSE(CBuddyClientReceive::TakePendingChange(int32_t(number))) << "only our own requests are matched";
    EXPECT_TRUE(CBuddyClientReceive::GetPendingChanges().empty());
    // One true from the request and one false from the answer. The second take finds no entry and
    // must not report the end of waiting again.
    EXPECT_EQ(waiting, (std::vector<bool>{true, false}));
}

// The requests leave at 0, 4 and 8 s, and each one restarts the single time-out. At 17.9 s nothing
// may have expired, though the first request is 17.9 s old; at 18.0 s all three go together.
TEST_F(BuddyRequestTest, ThreeRequestsWithinTenSecondsTimeOutOnceTenSecondsAfterTheThird)
{
    rdplatform::ScopedManualClock clock;
    CBuddyClientReceive::Initialize();
    CBuddyClientSend::RequestRenameBuddy(10, L"a");
    rdplatform::MonotonicClock::AdvanceManual(4000);
    CBuddyClientSend::RequestChangeSmartAccessIn(10, 6);
    rdplatform::MonotonicClock::AdvanceManual(4000);
    CBuddyClientSend::RequestSetHadConnection(10, true);

    // 9.9 s after the third the first two are long past their own 10 s: still nothing.
    rdplatform::MonotonicClock::AdvanceManual(9900);
    loop->RunPending();
    EXPECT_EQ(CBuddyClientReceive::GetPendingChanges().size(), 3u);
    EXPECT_EQ(Logged("Response timeout reached"), 0);

    rdplatform::MonotonicClock::AdvanceManual(100);
    // The manual clock only makes the time-out due; its work may reach the loop a moment later. So
    // the loop is pumped again and again until the line is there, where a single RunPending could
    // come too early.
    ASSERT_TRUE(rdtest::Eventually([&] {
        loop->RunPending();
        return Logged("Response timeout reached") > 0;
    }));
    // Smart access and the had-connection mark both travel as type 25, so that number appears
    // twice. The list follows the order of sending.
    EXPECT_EQ(Logged("BuddyList: Response timeout reached. Missing responses (3): 13, 25, 25, "), 1);
    EXPECT_EQ(SentTypes(), (std::vector<uint8_t>{13, 25, 25, 18})) << "the list is requested again";
    const auto pending = CBuddyClientReceive::GetPendingChanges();
    // The old entries go before the list is requested again. In the other order the new request
    // would be thrown out with them.
    ASSERT_EQ(pending.size(), 1u) << "only the new list request waits";
    EXPECT_EQ(pending.begin()->second.commandType, CBuddyClientSend::kTypeBuddyList);
    // Adds up two possible traces of a box, its text ID and the name of the call, and expects
    // exactly one between them.
    EXPECT_EQ(Logged("IDS_BUDDY_RESPONSE_TIMEOUT") + Logged("ShowOkMessageBox"), 1) << "one box";
    // Releases the timer while the loop, the root and the link are still installed.
    CBuddyClientReceive::Shutdown();
}

// A server that sends a group without its key every few seconds has us send a key for each, and
// each request restarts the one time-out: the table of waiting requests must not grow with it.
TEST_F(BuddyRequestTest, TheWaitingRequestsAreBoundedWhateverTheServerProvokes)
{
    rdplatform::ScopedManualClock clock;
    CBuddyClientReceive::Initialize();
    const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"account password", 0);
    auto encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    // The account key lets the encryption object make group keys. Without it the receiver could
    // not answer a group that came without a key, and there would be no flood of requests to
    // bound.
    encryption->SetAccountKey(keys.accountKeyByPassword);
    root->SetLoggedInAccount(4711, 0, CBListRoot::kAccountFlagGroupKeys, L"account");
    root->SetEncryption(encryption);
    constexpr uint32_t kPerList = 1500;
    // The IDs run on across the lists, from 100 to 6099, so each of the 6000 groups is new and
    // calls for a key of its own.
    uint32_t groupId = 100;
    for (int list = 0; list < 4; ++list) {
        rdtest::BuddyListWriter writer;
        for (uint32_t i = 0; i < kPerList; ++i) {
            rdgui::tGroupRecord group;
            group.groupId = groupId++;
            group.name = L"G";
            writer.Group(group);
        }
        CBuddyClientReceive::ProcessCommand(rdtest::BuddyListWriter::ListCommand(6, 4711, writer.Data()));
        // Five seconds is half the time-out, so a list that brings new requests restarts it before
        // it is due, and the table can only grow until its limit stops it.
        rdplatform::MonotonicClock::AdvanceManual(5000);
        loop->RunPending();
    }
    const std::size_t held = CBuddyClientReceive::GetPendingChanges().size();
    EXPECT_LE(held, CBuddyClientReceive::kMaxPendingChanges);
    // No answer arrives in this test, so each command sent must still have its entry. A larger
    // sent count would mean a request left without being registered.
    EXPECT_EQ(SentTypes().size(), held) << "what cannot be waited for is not sent";
    EXPECT_GE(Logged("requests wait for their answers"), 1);

    // Ten seconds after the last one that was taken, the table empties as ever.
    rdplatform::MonotonicClock::AdvanceManual(5000);
    ASSERT_TRUE(rdtest::Eventually([&] {
        loop->RunPending();
        return Logged("Response timeout reached") > 0;
    }));
    EXPECT_EQ(CBuddyClientReceive::GetPendingChanges().size(), 1u) << "only the new list request";
    CBuddyClientReceive::Shutdown();
}

// The newest covered request decides first: if it is a list request (18) or of type 138, neither a
// new list request nor a box follows, even when an older request was flagged. Otherwise a
// signed-in account gets its list requested again, and a box appears if a request had its flag
// set. Signed out, neither happens.
TEST_F(BuddyRequestTest, TheTimeOutRuleForTheBoxAndTheNewListRequest)
{
    struct Case {
        const char* name;
        bool loggedIn;
        std::vector<std::pair<uint8_t, bool>> requests; // type, show-box flag; the last is the newest
        bool listAgain;
        bool box;
    };
    const std::vector<Case> cases = {
        {"flagged request", true, {{13, true}}, true, true},
        {"no request flagged", true, {{25, false}, {13, false}}, true, false},
        {"newest is a list request", true, {{13, true}, {18, false}}, false, false},
        {"newest is type 138", true, {{13, true}, {138, true}}, false, false},
        {"signed out", false, {{13, true}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case leaves its later request behind, and some leave a new list request too; both
        // would count as waiting in the next case.
        CBuddyClientReceive::ResetPendingChanges();
        link->sent.clear();
        // The captured log grows over all cases, so the checks compare with the counts taken
        // before this one.
        const int before = Logged("Response timeout reached");
        const int boxesBefore = Logged("ShowOkMessageBox");
        SetBool(rdshared::UserSettingsKeys::BuddyLoginState, c.loggedIn);
        int32_t last = 0;
        for (const auto& [type, flag] : c.requests) {
            last = int32_t(rdhelper::BCommand::NextRequestId());
            CBuddyClientReceive::AddPendingChange(last, type, flag, 0, nullptr);
        }
        // A request made after the timer fired stays.
        const int32_t later = int32_t(rdhelper::BCommand::NextRequestId());
        CBuddyClientReceive::AddPendingChange(later, 13, true, 0, nullptr);

        // Called directly, without timer or clock. The argument is the number of the newest
        // request the time-out covers, so the entry made after it must survive.
        CBuddyClientReceive::ResponseTimeout(last);
        EXPECT_EQ(Logged("Response timeout reached"), before + 1);
        // The whole list of sent types is compared: a repeat means exactly one command, of type
        // 18, and anything else counts as no repeat.
        EXPECT_EQ(SentTypes() == std::vector<uint8_t>{18}, c.listAgain);
        EXPECT_EQ(Logged("ShowOkMessageBox") > boxesBefore, c.box);
        EXPECT_EQ(CBuddyClientReceive::GetPendingChanges().count(later), 1u);
    }
}

// Request numbers count on through the sign of the table's key (a process's first number depends on
// its ID): the requests sent before the newest expire with it, whatever their sign.
TEST_F(BuddyRequestTest, ATimeOutCoversTheRequestsSentBeforeTheNewestAcrossTheSignOfTheirNumbers)
{
    // Signed out, the time-out requests no new list, so the table holds nothing but what this test
    // put in.
    SetBool(rdshared::UserSettingsKeys::BuddyLoginState, false);
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // Seen as unsigned, the numbers run on from 2147483646 to 2147483650; as signed keys they jump
    // from the largest value to the smallest. A plain signed comparison with kMin + 1 would keep
    // the two oldest requests, which are in fact the most overdue.
    for (const int32_t number : {kMax - 1, kMax, kMin, kMin + 1, kMin + 2})
        ASSERT_TRUE(CBuddyClientReceive::AddPendingChange(number, 13, true, 0, nullptr));
    CBuddyClientReceive::ResponseTimeout(kMin + 1);
    const auto pending = CBuddyClientReceive::GetPendingChanges();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.begin()->first, kMin + 2) << "only the request made after the newest one covered";
    // The figure in brackets is the size of the table when the time-out struck, the surviving
    // request included; the types after it are those of the four that expire.
    EXPECT_EQ(Logged("Missing responses (5): 13, 13, 13, 13, "), 1);
}

// The end of waiting is reported even when there is nothing to expire, so a display still showing
// the waiting state is released.
TEST_F(BuddyRequestTest, AnEmptyTableTimesOutToTheEndOfTheWaitingStateOnly)
{
    CBuddyClientReceive::ResponseTimeout(12345);
    EXPECT_EQ(Logged("Response timeout reached"), 0);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_EQ(waiting, (std::vector<bool>{false}));
}

// The upgrade object in the root is what holds these requests. Each returns 0, the sender's sign
// that nothing was sent, and no entry may be left in the table to time out later.
TEST_F(BuddyRequestTest, ARunningUpgradeHoldsTheRequestsThatWriteProtectedData)
{
    root->SetUpgradeAccount(std::make_shared<rdgui::UpgradeAccount>(4711, nullptr, 0));
    EXPECT_EQ(CBuddyClientSend::RequestAddGroup({0, L"New", 0, {}}), 0u);
    CBuddyClientSend::BuddyAddData data;
    data.password = L"secret";
    EXPECT_EQ(CBuddyClientSend::RequestAddBuddy(321, L"", 0, L"a", L"", 1, data, false), 0u);
    EXPECT_EQ(CBuddyClientSend::RequestChangeBuddyPassword(10, L"secret"), 0u);
    EXPECT_EQ(CBuddyClientSend::RequestChangeBuddyNote(10, L"note"), 0u);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(CBuddyClientReceive::GetPendingChanges().empty());
    EXPECT_NE(CBuddyClientSend::RequestRenameBuddy(10, L"x"), 0u) << "a rename is no protected data";
}

// Both ways of encrypting are covered: the per-account form, which needs just the account ID to
// decrypt, and group keys, which need a key for the buddy's group.
TEST_F(BuddyRequestTest, AProtectedTextLeavesEncryptedOrNotAtAll)
{
    // Without group keys the older per-account form encrypts.
    const uint32_t number = CBuddyClientSend::RequestChangeBuddyNote(10, L"the note");
    ASSERT_NE(number, 0u);
    const rdhelper::ByteArrayTuple cipher = link->sent.at(0).command.GetParam(CBuddyClientSend::kParamNote);
    ASSERT_GT(cipher.length, 0u);
    EXPECT_EQ(CBListRoot::DecryptStringFromByteArray(cipher, 4711), L"the note");
    // The text is encrypted for the buddy's group, so a buddy that is in no group cannot be served
    // and the request ends with 0.
    EXPECT_EQ(CBuddyClientSend::RequestChangeBuddyNote(99, L"x"), 0u) << "no group holds buddy 99";

    // Group keys without a key for the group: the failure is logged and nothing is sent.
    link->sent.clear();
    // Switches group keys on without installing an encryption object, so the password cannot be
    // encrypted. The request must stop there and not fall back to the older form.
    root->SetLoggedInAccount(4711, 0, CBListRoot::kAccountFlagGroupKeys, L"account");
    EXPECT_EQ(CBuddyClientSend::RequestChangeBuddyPassword(10, L"secret"), 0u);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_EQ(Logged("RequestChangeBuddyPassword: encryption failed, not sent"), 1);
    // Even the failure line must not quote the password.
    EXPECT_EQ(Logged("secret"), 0);
}

// Three conditions have to hold at once: the setting, the peer's bit in the link's mask and the
// link's own state. They are met one after another, and the copy may leave only when the last one
// holds.
TEST_F(BuddyRequestTest, AChangedPasswordReachesOnlyAnInitialisedMonitoringService)
{
    SetBool(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled, true);
    CBuddyClientSend::RequestChangeBuddyPassword(10, L"secret");
    EXPECT_TRUE(SentTypes(CBuddyClientSend::kMaskMonitoring).empty()) << "no monitoring peer initialised";

    link->initialised = CBuddyClientSend::kMaskMonitoring;
    CBuddyClientSend::RequestChangeBuddyPassword(10, L"secret");
    EXPECT_TRUE(SentTypes(CBuddyClientSend::kMaskMonitoring).empty()) << "the link itself is not initialised";

    link->Initialise();
    CBuddyClientSend::RequestChangeBuddyPassword(10, L"secret");
    ASSERT_EQ(SentTypes(CBuddyClientSend::kMaskMonitoring), (std::vector<uint8_t>{6}));
    const rdhelper::BCommand& mirror = link->sent.back().command;
    // The copy names the computer by its Halvorn ID, 300000001, and not by buddy ID 10, and it
    // carries the password as text where the network request carries it encrypted.
    EXPECT_EQ(mirror.GetParamU32(CBuddyClientSend::kParamHalvornId).value, 300000001u);
    EXPECT_EQ(mirror.GetParamU32(CBuddyClientSend::kParamGroupId).value, 1u);
    EXPECT_EQ(mirror.GetParamString(CBuddyClientSend::kParamPassword).value, L"secret");
    EXPECT_EQ(Logged("secret"), 0);

    SetBool(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled, false);
    CBuddyClientSend::RequestChangeBuddyPassword(10, L"secret");
    // The log of sent commands is not cleared, so a count of 1 is the earlier copy and nothing
    // new.
    EXPECT_EQ(SentTypes(CBuddyClientSend::kMaskMonitoring).size(), 1u);
}

TEST_F(BuddyRequestTest, ListsAndGroupsAsTheServerReadsThem)
{
    rdhelper::BCommand command(1, rdhelper::BCommand::ClassAccount);
    rdshared::SetParamVectorOfUInt(command, 66, {1, 0xfffffffe});
    rdshared::SetParamVectorOfString(command, 41, {L"a", L"bé"});
    rdshared::SetParamVectorOfUInt(command, 67, {});
    const rdhelper::ByteArrayTuple bytes = command.GetParam(66);
    ASSERT_EQ(bytes.length, 16u);
    // Each number is preceded by its own length in bytes, 4, and both are little-endian: two
    // numbers take 2 x (4 + 4) = 16 bytes, and 0xfffffffe is stored as fe ff ff ff.
    const uint8_t expected[16] = {4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::vector<uint8_t>(bytes.data.get(), bytes.data.get() + 16),
              std::vector<uint8_t>(expected, expected + 16));
    EXPECT_EQ(command.GetParamVectorOfString(41).value, (std::vector<std::wstring>{L"a", L"bé"}));
    EXPECT_EQ(command.GetParam(67).length, 0u) << "an empty list is left out";

    CBuddyClientSend::GroupAddData group{0, L"New", 2, {}};
    // The first connection property travels as parameter 57, so the 5 set here must come back
    // under that ID.
    group.connectionProperties.values[0] = 5;
    CBuddyClientSend::RequestAddGroup(group);
    group.kind = 0;
    CBuddyClientSend::RequestAddGroup(group);
    ASSERT_EQ(link->sent.size(), 2u);
    EXPECT_EQ(link->sent[0].command.GetParamU32(57).value, 5u);
    // A group of kind 2 leaves the kind out, while kind 0 is sent as a four-byte 0. The length is
    // checked because the value alone might not tell a missing number from a sent zero.
    EXPECT_EQ(link->sent[0].command.GetParamU32(CBuddyClientSend::kParamGroupKind).length, 0u);
    EXPECT_EQ(link->sent[1].command.GetParamU32(CBuddyClientSend::kParamGroupKind).length, 4u);
    EXPECT_EQ(link->sent[1].command.GetParam(CBuddyClientSend::kParamGroupKey).length, 0u)
        << "no key without group keys";
}

// A null pointer means the field is not to be changed, and its parameter is left out altogether.
// An empty value in its place could be taken for a wish to clear the field.
TEST_F(BuddyRequestTest, AccountDataSendsOnlyTheGivenFieldsAndTakesTheOptionsAsStored)
{
    auto options = std::make_shared<rdbuddytypes::AccountOptions>();
    options->SetBits(rdbuddytypes::AccountOptions::kNoNotifyOnMessage);
    const std::vector<std::wstring> added = {L"300000009"};
    const std::wstring name = L"Anna";
    ASSERT_NE(CBuddyClientSend::RequestChangeAccountData(&name, nullptr, &options, &added, nullptr, nullptr), 0u);
    const rdhelper::BCommand& sent = link->sent.at(0).command;
    EXPECT_EQ(sent.GetType(), CBuddyClientSend::kTypeChangeAccount);
    EXPECT_EQ(sent.GetParamString(CBuddyClientSend::kParamDisplayName).value, name);
    EXPECT_EQ(sent.GetParamU32(CBuddyClientSend::kParamOptions).value, rdbuddytypes::AccountOptions::kNoNotifyOnMessage);
    EXPECT_EQ(sent.GetParamVectorOfString(CBuddyClientSend::kParamAddedEntries).value, added);
    for (const uint8_t absent : {CBuddyClientSend::kParamEMail, CBuddyClientSend::kParamRemovedEntries,
                                 CBuddyClientSend::kParamPictureUrl})
        EXPECT_EQ(sent.GetParam(absent).length, 0u) << int(absent);
    // The options count as stored as soon as the request has been made; no answer has come in at
    // this point.
    EXPECT_FALSE(options->IsModified());
}

// The own ID comes from the settings and is missing at first, so the login returns 0 and sends
// nothing. Once it is 777 it also serves as the display name, because no name is given.
TEST_F(BuddyRequestTest, TheTemporaryPartnerSessionWaitsForTheOwnIdAndNamesItByIdWithoutAName)
{
    EXPECT_EQ(CBuddyClientSend::OrvatineAccountLogin(), 0u);
    EXPECT_EQ(Logged("BuddyClientSend.OrvatineAccountLogin: Halvorn ID is 0"), 1);
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(777), false,
                          rdhelper::ChangedByLogic);
    ASSERT_NE(CBuddyClientSend::OrvatineAccountLogin(), 0u);
    const rdhelper::BCommand& sent = link->sent.at(0).command;
    EXPECT_EQ(sent.GetType(), CBuddyClientSend::kTypeTemporaryLogin);
    EXPECT_EQ(sent.GetParamU32(CBuddyClientSend::kParamHalvornId).value, 777u);
    EXPECT_EQ(sent.GetParamString(CBuddyClientSend::kParamDisplayName).value, L"777");
    // The account ID, which RequestRenameBuddy sends with its request, is missing here because
    // there may be no account to name.
    EXPECT_EQ(sent.GetParam(CBuddyClientSend::kParamAccountId).length, 0u) << "a bare command";

    // Logging out with zeros still sends an account ID, namely 0, and takes the own ID 777 from
    // the settings.
    CBuddyClientSend::OrvatineAccountLogout(0, 0);
    EXPECT_EQ(link->sent.at(1).command.GetParamU32(CBuddyClientSend::kParamAccountId).value, 0u);
    EXPECT_EQ(link->sent.at(1).command.GetParamU32(CBuddyClientSend::kParamHalvornId).value, 777u);
}

// With a Halvorn ID the buddy is named by parameters 7 and 50, without one by 8 and 24. A known
// group goes by its ID in 17, whether given as ID 1 or found as FRIENDS; an unknown name goes out
// as text in 10 for a group yet to be made. Parameter 89, the group key, stays out because the
// account has no group keys.
TEST_F(BuddyRequestTest, AddingABuddyNamesItsGroupAndWhoIsAdded)
{
    struct Case {
        const char* name;
        uint32_t halvornId;
        std::wstring groupName;
        uint32_t groupId;
        std::vector<uint8_t> present;
        std::vector<uint8_t> absent;
    };
    const std::vector<Case> cases = {
        {"computer in a known group", 321, L"", 1, {9, 17, 7, 50, 28, 36, 35}, {8, 24, 10, 89}},
        {"group found by name, case-blind", 321, L"FRIENDS", 0, {17}, {10, 89}},
        {"contact into a new group", 0, L"Unknown", 0, {8, 24, 10}, {7, 50, 17, 89}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link->sent.clear();
        // Made afresh for each case, since the request empties the password in the caller's data
        // and a reused object would send the next buddy without one.
        CBuddyClientSend::BuddyAddData data;
        data.password = L"pw";
        data.note = L"note";
        ASSERT_NE(CBuddyClientSend::RequestAddBuddy(c.halvornId, L"anna", 77, L"alias", c.groupName, c.groupId, data,
                                                    false),
                  0u);
        EXPECT_TRUE(data.password.empty()) << "the caller keeps no password once it is handled";
        ASSERT_EQ(link->sent.size(), 1u);
        const rdhelper::BCommand& sent = link->sent[0].command;
        EXPECT_EQ(sent.GetType(), CBuddyClientSend::kTypeAddBuddy);
        for (const uint8_t id : c.present)
            EXPECT_GT(sent.GetParam(id).length, 0u) << int(id);
        for (const uint8_t id : c.absent)
            EXPECT_EQ(sent.GetParam(id).length, 0u) << int(id);
    }
}

// Two failures are told apart by their log lines: no encryption object at all, and an object that
// has no key for the group. Neither may leave an entry in the table, as no answer could ever
// remove it.
TEST_F(BuddyRequestTest, AddingABuddyWithGroupKeysSendsNothingItCannotEncrypt)
{
    root->SetLoggedInAccount(4711, 0, CBListRoot::kAccountFlagGroupKeys, L"account");
    CBuddyClientSend::BuddyAddData data;
    data.password = L"pw";
    EXPECT_EQ(CBuddyClientSend::RequestAddBuddy(321, L"", 0, L"a", L"", 0, data, false), 0u);
    EXPECT_EQ(Logged("CBuddyClientSend::RequestAddBuddy: encryption is NULL!"), 1);

    // An encryption object without a key for group 0.
    root->SetEncryption(std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password"));
    EXPECT_EQ(CBuddyClientSend::RequestAddBuddy(321, L"", 0, L"a", L"", 0, data, false), 0u);
    EXPECT_EQ(Logged("CBuddyClientSend::RequestAddBuddy: encryption error"), 1);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(CBuddyClientReceive::GetPendingChanges().empty());
}

// The contact's ID comes first and wins: 7 and 300 report contact 7 only, 0 and 300 report
// computer 300, and two zeros report nothing.
TEST_F(BuddyRequestTest, TheHandlersHelpersReportDeletedItemsAndConnectionProperties)
{
    std::vector<std::pair<CBuddyClientReceive::eCmd, uint32_t>> deleted;
    boost::signals2::scoped_connection watch =
        rdgui::s_BuddyCommandReceived.connect([&](CBuddyClientReceive::eCmd event, void* payload) {
            if (event == CBuddyClientReceive::eContactDeleted || event == CBuddyClientReceive::eComputerDeleted)
                deleted.emplace_back(event, *static_cast<uint32_t*>(payload));
        });
    CBuddyClientReceive::NotifyItemDeleted(7, 300);
    CBuddyClientReceive::NotifyItemDeleted(0, 300);
    CBuddyClientReceive::NotifyItemDeleted(0, 0);
    EXPECT_EQ(deleted, (std::vector<std::pair<CBuddyClientReceive::eCmd, uint32_t>>{
                           {CBuddyClientReceive::eContactDeleted, 7}, {CBuddyClientReceive::eComputerDeleted, 300}}));

    rdhelper::BCommand command(25, rdhelper::BCommand::ClassAccount);
    command.SetParamU32(58, 9);
    command.SetParamU32(64, 4);
    // Lies just past the connection properties, to check that the range ends at 64.
    command.SetParamU32(65, 1); // not a connection property
    CBListRoot::ConnectionProperty target;
    target.key.buddyId = 10;
    CBuddyClientReceive::ApplyConnectionProperties(command, target);
    const auto computer = root->FindBuddy(10);
    rdgui::tConnectionProperties expected;
    expected.values[std::size_t(rdgui::tConnectionProperties::IndexOf(58))] = 9;
    expected.values[std::size_t(rdgui::tConnectionProperties::IndexOf(64))] = 4;
    // The whole set is compared, so this also shows that the slots of parameters missing from the
    // command stay as they were.
    EXPECT_EQ(computer->GetConnectionProperties(), expected);
}

// The account server's answer to request `number`.
std::shared_ptr<rdhelper::BCommand> Answer(uint32_t number, uint32_t errorId, std::optional<uint32_t> message = {},
                                           const std::wstring& text = L"")
{
    auto answer = std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassAccount);
    answer->SetParamU32(1, number);
    answer->SetParamU32(2, errorId);
    // Left out, not sent as 0, because the receiver treats a missing message number and a number
    // differently.
    if (message)
        answer->SetParamU32(3, *message);
    if (!text.empty())
        answer->SetParamString(14, text);
    return answer;
}

// Three requests of different types wait at the same time and are answered out of order, so the
// number alone can tell which entry an answer belongs to. The entry's type then decides what
// happens.
TEST_F(BuddyRequestTest, AnswersAreMatchedByTheirNumberAndActByTheRequestsType)
{
    rdtest::ScopedDialogViews dialogs;
    std::size_t sentWhenBoxShown = 0;
    // Notes how many commands had left when the box came up. A box can hold up the code that shows
    // it, so the list must have been requested before, not after.
    dialogs.views->onShown = [&](const rdtest::ShownBox&) { sentWhenBoxShown = link->sent.size(); };
    std::vector<std::pair<uint8_t, uint32_t>> answered; // request type, error
    boost::signals2::scoped_connection watch =
        rdgui::s_BuddyCommandReceived.connect([&](CBuddyClientReceive::eCmd event, void* payload) {
            if (event == CBuddyClientReceive::eAccountResponse) {
                const auto& response = *static_cast<rdbuddytypes::BuddyResponse*>(payload);
                answered.emplace_back(response.commandType, response.errorId);
            }
        });

    std::vector<bool> keyAnswers;
    const uint32_t rename = CBuddyClientSend::RequestRenameBuddy(10, L"Plotter");
    const uint32_t key = CBuddyClientSend::RequestSetGroupKey(1, rdtest::TupleFromHex("0102"),
                                                              [&](bool ok) { keyAnswers.push_back(ok); });
    const uint32_t group = CBuddyClientSend::RequestAddGroup({0, L"New", 0, {}});
    ASSERT_EQ(CBuddyClientReceive::GetPendingChanges().size(), 3u);

    // An answer to nobody's request, or to one of the account sender's, is only logged.
    CBuddyClientReceive::ProcessCommand(Answer(rename + 1000, 0));
    EXPECT_EQ(Logged("request ID " + std::to_string(rename + 1000) + " not found in m_pendingchanges"), 1);
    EXPECT_EQ(CBuddyClientReceive::GetPendingChanges().size(), 3u);

    CBuddyClientReceive::ProcessCommand(Answer(key, 0));
    EXPECT_EQ(keyAnswers, (std::vector<bool>{true}));
    EXPECT_TRUE(answered.empty()) << "a group key's answer goes to its handler only";

    auto made = Answer(group, 0);
    // The new group gets its ID from the server's answer, here 77; until then the tree has no such
    // group.
    made->SetParamU32(17, 77);
    made->SetParamString(10, L"New");
    CBuddyClientReceive::ProcessCommand(made);
    ASSERT_TRUE(root->FindGroup(77));
    EXPECT_EQ(root->FindGroup(77)->GetName(), L"New");

    // A refusal asks for the list again, then shows the local text of the server's message.
    const std::size_t before = link->sent.size();
    CBuddyClientReceive::ProcessCommand(Answer(rename, 7, 56, L"server text"));
    ASSERT_EQ(dialogs.views->boxes.size(), 1u);
    // Message 56 has a local text, which replaces the one the server sent along.
    EXPECT_EQ(dialogs.views->boxes[0].message, GetLocalizedWString(L"IDS_PWD_CONFIRM_OLD_NOT_CORRECT"));
    EXPECT_EQ(dialogs.views->boxes[0].title, GetLocalizedWString(L"IDS_ERROR"));
    EXPECT_EQ(sentWhenBoxShown, before + 1);
    EXPECT_EQ(link->sent.back().command.GetType(), CBuddyClientSend::kTypeBuddyList);
    EXPECT_EQ(Logged("RequestFailed: request type: 13 requestId: " + std::to_string(rename) + " errorID: 7"), 1);
    // The refused rename and the group key are both missing here: this event goes neither to a
    // failure nor to a request that has its own handler.
    EXPECT_EQ(answered, (std::vector<std::pair<uint8_t, uint32_t>>{{CBuddyClientSend::kTypeAddGroup, 0}}));

    // A late answer, after the entry went, changes nothing.
    CBuddyClientReceive::ProcessCommand(Answer(rename, 0));
    EXPECT_EQ(answered.size(), 1u);
    // Only the new list request still waits.
    ASSERT_EQ(CBuddyClientReceive::GetPendingChanges().size(), 1u);
    EXPECT_EQ(CBuddyClientReceive::GetPendingChanges().begin()->second.commandType, CBuddyClientSend::kTypeBuddyList);
}

// The server's error text reaches the log on the failure's own line: cut short, and with its line
// breaks written out, so that it cannot add lines of its own.
TEST_F(BuddyRequestTest, AServersErrorTextStaysOnItsOwnShortLine)
{
    const uint32_t rename = CBuddyClientSend::RequestRenameBuddy(10, L"Plotter");
    const std::size_t before = log.Lines().size();
    CBuddyClientReceive::ProcessCommand(
        Answer(rename, 7, std::nullopt, L"refused\n2026-12-30 00:00:00 Critical forged line" + std::wstring(100000, L'x')));
    const auto lines = log.Lines();
    std::size_t failures = 0;
    // Only lines written since the answer are looked at. Wherever the planted words turn up, the
    // failure's own marker must stand on the same line.
    for (std::size_t i = before; i < lines.size(); ++i) {
        if (lines[i].find("forged line") != std::string::npos) {
            EXPECT_NE(lines[i].find("RequestFailed"), std::string::npos) << "a line of its own: " << lines[i];
        }
        EXPECT_LT(lines[i].size(), 2000u);
        failures += lines[i].find("RequestFailed") != std::string::npos;
    }
    EXPECT_EQ(failures, 1u);
}

// A new buddy has no ID until the server assigns one. The answer therefore carries a full record
// in the same form as a list, with the request's number and error added, and the receiver enters
// buddy 12 from that record.
TEST_F(BuddyRequestTest, AnAddedBuddysAnswerCarriesItIntoTheList)
{
    CBuddyClientSend::BuddyAddData data;
    const uint32_t number = CBuddyClientSend::RequestAddBuddy(300000009, L"", 0, L"Laptop", L"", 1, data, false);
    ASSERT_NE(number, 0u);
    rdgui::tBuddyRecord laptop;
    laptop.BuddyId = 12;
    laptop.GroupId = 1;
    laptop.HalvornId = 300000009;
    laptop.BuddyAlias = L"Laptop";
    auto answer = rdtest::BuddyListWriter::ListCommand(1, 4711, rdtest::BuddyListWriter().Buddy(laptop).Data());
    answer->SetParamU32(1, number);
    answer->SetParamU32(2, 0);
    CBuddyClientReceive::ProcessCommand(answer);
    ASSERT_TRUE(root->FindComputerByBuddyID(12));
    EXPECT_EQ(root->FindComputerByBuddyID(12)->GetName(), L"Laptop");
    EXPECT_TRUE(CBuddyClientReceive::GetPendingChanges().empty());
}

// Message numbers 1 and 82 are the outermost ones tested that get a local text; 0 and 83 keep the
// server's wording. Some numbers, such as 31 and 63, share the text of message 1.
TEST(BuddyResponseTest, TheServersMessageNumberChoosesTheLocalText)
{
    struct Case {
        std::optional<uint32_t> number;
        std::wstring text;
    };
    for (const Case& c : {Case{56, L"IDS_PWD_CONFIRM_OLD_NOT_CORRECT"}, Case{31, L"IDS_BUDDY_SERVERERROR_1"},
                          Case{63, L"IDS_BUDDY_SERVERERROR_1"}, Case{1, L"IDS_BUDDY_SERVERERROR_1"},
                          Case{82, ServerErrorText(82)}, Case{83, L"server"}, Case{0, L"server"},
                          Case{std::nullopt, L"server"}}) {
        rdbuddytypes::BuddyResponse response;
        response.errorText = L"server";
        response.messageNumber = c.number.value_or(0);
        // The flag says whether the server sent a number at all, since a missing one and a real 0
        // both leave messageNumber at 0.
        CBuddyClientReceive::ApplyServerMessageText(response, c.number.has_value());
        // The expected text goes through the same lookup as the string IDs, so the rows that keep
        // the server's wording rely on the lookup returning "server" unchanged.
        EXPECT_EQ(response.errorText, GetLocalizedWString(c.text)) << (c.number ? std::to_string(*c.number) : "none");
    }
}

// The parameters a request carries beyond those every request has.
std::set<unsigned> OwnParams(const rdhelper::BCommand& command)
{
    std::set<unsigned> ids;
    for (unsigned id = 0; id < 256; ++id)
        if (command.HasParam(uint8_t(id)))
            ids.insert(id);
    for (unsigned common : {6u, 22u, 93u, 249u, 254u, 255u})
        ids.erase(common);
    return ids;
}

// Builds a support case by way of a command, the form in which the server delivers one: case ID in
// 200, group 1 in 202, a name and one further field. Tests that declare their own local Case
// struct hide this function.
std::shared_ptr<rdhelper::InstantSupportData> Case(uint32_t caseId)
{
    rdhelper::BCommand fields(132, rdhelper::BCommand::ClassAccount);
    fields.SetParamU32(200, caseId);
    fields.SetParamU32(202, 1);
    fields.SetParamString(204, L"name");
    fields.SetParamU8(223, 1);
    return rdhelper::InstantSupportData::FromBCommand(fields);
}

// Each call in the first block lacks something it needs: a case or group ID of 0, an empty change
// mask or a null pointer. All return 0 and must leave neither a command nor a table entry.
TEST_F(BuddyRequestTest, InstantSupportRequestsCarryTheirCaseOrAreNotSent)
{
    EXPECT_EQ(CBuddyClientSend::QueryInstantSupport(0, {}), 0u);
    EXPECT_EQ(CBuddyClientSend::RequestCreateInstantSupport(0, true, {}), 0u);
    EXPECT_EQ(CBuddyClientSend::ModifyInstantSupport(*Case(0), 8), 0u);
    EXPECT_EQ(CBuddyClientSend::ModifyInstantSupport(*Case(5), 0), 0u);
    EXPECT_EQ(CBuddyClientSend::RequestWakeOnLan(nullptr, 4711, 1), 0u);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(CBuddyClientReceive::GetPendingChanges().empty());

    struct Modify {
        uint32_t mask;
        std::set<unsigned> params;
    };
    // The mask, not the content of the case, decides what is sent: 0x10 sends 205 although the
    // case never had that field set. Bit 0x8 stands for the name in 204 and 0x800 for 223; 0x2
    // brings the group in 202 together with 230, the parameter that holds the encrypted secret
    // when a case is created. The case ID in 200 is in each of them.
    for (const Modify& m : {Modify{8, {200, 204}}, Modify{0x2 | 0x800, {200, 202, 223, 230}},
                            Modify{0x10, {200, 205}}, Modify{0x4 | 0x20 | 0x100, {200, 203, 206, 218}}}) {
        link->sent.clear();
        ASSERT_NE(CBuddyClientSend::ModifyInstantSupport(*Case(5), m.mask), 0u) << m.mask;
        const rdhelper::BCommand& sent = link->sent.at(0).command;
        EXPECT_EQ(sent.GetType(), CBuddyClientSend::kTypeModifyInstantSupport);
        EXPECT_EQ(OwnParams(sent), m.params) << m.mask;
        EXPECT_EQ(sent.GetParamU32(200).value, 5u);
    }
    link->sent.clear();
    ASSERT_NE(CBuddyClientSend::ModifyInstantSupport(*Case(5), 0x8 | 0x800), 0u);
    EXPECT_EQ(link->sent.at(0).command.GetParamString(204).value, L"name");
    EXPECT_EQ(link->sent.at(0).command.GetParamU8(223).value, 1u);

    // A new case: a fresh secret each time, in the clear and encrypted for its group.
    settings->SetProperty(L"Version", std::wstring(L"15.2 FV"), false, rdhelper::ChangedByLogic);
    link->sent.clear();
    ASSERT_NE(CBuddyClientSend::RequestCreateInstantSupport(1, true, {}), 0u);
    ASSERT_NE(CBuddyClientSend::RequestCreateInstantSupport(1, false, {}), 0u);
    ASSERT_EQ(link->sent.size(), 2u);
    const rdhelper::BCommand& mine = link->sent[0].command;
    const std::wstring secret = mine.GetParamString(201).value;
    EXPECT_EQ(secret.size(), 12u);
    // Without group keys the older per-account form applies, so the account ID is enough to read
    // the secret back and compare it with the plain one in 201.
    EXPECT_EQ(CBListRoot::DecryptStringFromByteArray(mine.GetParam(230), 4711), secret);
    EXPECT_EQ(mine.GetParamU32(202).value, 1u);
    EXPECT_EQ(mine.GetParamU32(218).value, 4711u);
    EXPECT_EQ(mine.GetParamString(232).value, L"15.2 FV");
    // The flag passed as true for the first case puts the own account ID into 218; with false the
    // parameter is left out.
    EXPECT_FALSE(link->sent[1].command.HasParam(218));
    EXPECT_NE(link->sent[1].command.GetParamString(201).value, secret);

    // Group keys without the group's key: no case with a secret the group cannot read.
    link->sent.clear();
    // Group keys are on but no encryption object is installed, so the secret cannot be encrypted
    // for the group.
    root->SetLoggedInAccount(4711, 0, CBListRoot::kAccountFlagGroupKeys, L"account");
    EXPECT_EQ(CBuddyClientSend::RequestCreateInstantSupport(1, false, {}), 0u);
    EXPECT_TRUE(link->sent.empty());

    const uint32_t asked = CBuddyClientSend::RequestGroupInfoForGroupName(L"Support", {});
    ASSERT_NE(asked, 0u);
    const rdhelper::BCommand& info = link->sent.at(0).command;
    EXPECT_EQ(info.GetType(), CBuddyClientSend::kTypeGroupInfoForGroupName);
    EXPECT_EQ(info.GetParamString(200).value, L"Support");
    EXPECT_FALSE(CBuddyClientReceive::GetPendingChanges().at(int32_t(asked)).showBox) << "its loss shows no box";
}

// Callbacks get the error together with the result, so they run on failure too. The captured
// vectors are local, which is why each request is answered before the test ends.
TEST_F(BuddyRequestTest, InstantSupportAnswersReachTheirCallbacks)
{
    std::vector<std::pair<uint32_t, unsigned>> created; // error, case
    const auto create = [&] {
        return CBuddyClientSend::RequestCreateInstantSupport(
            1, false, [&](const rdbuddytypes::BuddyResponse& r, unsigned id) { created.emplace_back(r.errorId, id); });
    };
    auto made = Answer(create(), 0);
    made->SetParamU32(200, 4242);
    CBuddyClientReceive::ProcessCommand(made);
    auto refused = Answer(create(), 9, std::nullopt, L"no room");
    refused->SetParamU32(200, 4243);
    CBuddyClientReceive::ProcessCommand(refused);
    // The refused answer carried case 4243, yet the callback sees 0: after an error the case ID is
    // not passed on.
    EXPECT_EQ(created, (std::vector<std::pair<uint32_t, unsigned>>{{0, 4242}, {9, 0}}));
    EXPECT_EQ(Logged("ReceivedCreateInstantSupportResponse: failed with error 9 ('no room')"), 1);

    std::vector<std::pair<uint32_t, int32_t>> queried; // error, case
    const auto onCase = [&](const rdbuddytypes::BuddyResponse& r, const rdhelper::InstantSupportData& data) {
        queried.emplace_back(r.errorId, data.GetNumber());
    };
    auto found = Answer(CBuddyClientSend::QueryInstantSupport(77, onCase), 0);
    found->SetParamU32(200, 77);
    CBuddyClientReceive::ProcessCommand(found);
    CBuddyClientReceive::ProcessCommand(Answer(CBuddyClientSend::QueryInstantSupport(78, onCase), 3));
    // A failed query still hands its callback a case object, an empty one whose number is 0.
    EXPECT_EQ(queried, (std::vector<std::pair<uint32_t, int32_t>>{{0, 77}, {3, 0}}));
    // Without a callback the case is announced to every listener.
    std::vector<int32_t> announced;
    boost::signals2::scoped_connection watch =
        rdgui::s_BuddyCommandReceived.connect([&](CBuddyClientReceive::eCmd event, void* payload) {
            if (event == CBuddyClientReceive::eInstantSupportData)
                announced.push_back(static_cast<rdhelper::InstantSupportData*>(payload)->GetNumber());
        });
    found = Answer(CBuddyClientSend::QueryInstantSupport(79, {}), 0);
    found->SetParamU32(200, 79);
    CBuddyClientReceive::ProcessCommand(found);
    EXPECT_EQ(announced, (std::vector<int32_t>{79}));

    const uint32_t modify = CBuddyClientSend::ModifyInstantSupport(*Case(5), 8);
    CBuddyClientReceive::ProcessCommand(Answer(modify, 4, std::nullopt, L"gone"));
    EXPECT_EQ(Logged("ModifyInstantSupport failed with error 4 ('gone')"), 1);
    EXPECT_TRUE(CBuddyClientReceive::GetPendingChanges().empty());
}

// The callback's flag tells whether the group's key can be used. An error, a group ID of 0 or no
// encryption object each lead straight to a call with false; only a key that has to be made first
// delays the call until the server has confirmed it.
TEST_F(BuddyRequestTest, AGroupFoundByNameHasItsKeyImportedOrMadeBeforeItsCallback)
{
    std::vector<std::pair<uint32_t, bool>> infos; // group, key at hand
    const auto ask = [&] {
        return CBuddyClientSend::RequestGroupInfoForGroupName(
            L"Support", [&](const rdbuddytypes::BuddyResponse&, const CBuddyClientSend::GroupInfoForGroupName& info,
                            bool keyAtHand) { infos.emplace_back(info.groupId, keyAtHand); });
    };
    const auto answer = [&](uint32_t number, uint32_t errorId, uint32_t groupId,
                            const rdhelper::ByteBuffer* key = nullptr) {
        auto command = Answer(number, errorId);
        command->SetParamU32(200, groupId);
        if (key)
            command->SetParamBuffer(201, rdhelper::ByteArrayTuple(key->GetLength(), key->GetData()));
        CBuddyClientReceive::ProcessCommand(command);
    };
    answer(ask(), 5, 0);
    answer(ask(), 0, 0);
    answer(ask(), 0, 30); // no encryption object
    EXPECT_EQ(infos, (std::vector<std::pair<uint32_t, bool>>{{0, false}, {0, false}, {30, false}}));
    EXPECT_EQ(Logged("ReceivedGroupInformationForGroupNameResponse: failed with error 5"), 1);

    const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"account password", 0);
    auto server = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    // Both sides get the same account key, so a group key wrapped by one can be opened by the
    // other. Without this the import below would fail even for a good key.
    server->SetAccountKey(keys.accountKeyByPassword);
    auto client = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    client->SetAccountKey(keys.accountKeyByPassword);
    root->SetEncryption(client);
    infos.clear();

    // The server sends the group's key: imported, and the group's texts are readable here.
    const rdhelper::ByteBuffer wrapped = server->CreateGroupKey(31);
    answer(ask(), 0, 31, &wrapped);
    EXPECT_EQ(client->DecryptString(31, server->EncryptString(31, L"case secret")), L"case secret");
    const std::vector<uint8_t> junkBytes(48, 7);
    const rdhelper::ByteBuffer junk(junkBytes.data(), uint32_t(junkBytes.size()));
    // Forty-eight equal bytes are no wrapped key, so the import fails, the failure is logged and
    // the callback gets false for group 33.
    answer(ask(), 0, 33, &junk);
    EXPECT_EQ(Logged("ReceivedGroupInformationForGroupNameResponse: "), 2) << "the failure above, then the bad key";

    // Without a key one is made and sent; the server's answer to that completes the callback.
    const uint32_t lastAsk = ask();
    // Cleared after asking and before answering, so that the key request is the only command left
    // to look at.
    link->sent.clear();
    answer(lastAsk, 0, 32);
    // Group 32 is not here yet. Its key has been made and sent, but the callback waits for the
    // server to accept it.
    EXPECT_EQ(infos, (std::vector<std::pair<uint32_t, bool>>{{31, true}, {33, false}}));
    ASSERT_EQ(SentTypes(), (std::vector<uint8_t>{CBuddyClientSend::kTypeSetGroupKey}));
    const rdhelper::BCommand& setKey = link->sent[0].command;
    EXPECT_EQ(setKey.GetParamU32(17).value, 32u);
    // Plays the server's part: it takes the key from the request and then reads a text the client
    // encrypted, which proves that the key sent is the key in use.
    server->SetGroupKey(32, rdhelper::ByteBuffer(setKey.GetParam(89).data, setKey.GetParam(89).length, true));
    EXPECT_EQ(server->DecryptString(32, client->EncryptString(32, L"x")), L"x");
    // Parameter 255 holds the request's own number, so this answers the key request and not the
    // earlier question about the group.
    CBuddyClientReceive::ProcessCommand(Answer(setKey.GetParamU32(255).value, 0));
    EXPECT_EQ(infos.back(), (std::pair<uint32_t, bool>{32, true}));
}

// All four combinations of account and session ID are tried, and only the one with both set may
// send. The others log which of the two is missing; the texts differ, so each is expected exactly
// once though the log is kept across the cases.
TEST_F(BuddyRequestTest, ExpansionStatesLeaveOnlyForASignedInSession)
{
    const auto group = root->FindGroup(1);
    group->SetMasterExpandState(2);
    group->SetExpanded(true);
    struct Case {
        uint32_t accountId;
        uint32_t sessionId;
        const char* logged; // empty when sent
    };
    for (const Case& c : {Case{0, 0, "m_accountID is 0, m_sessionID is 0"}, Case{4711, 0, "m_accountID not 0, m_sessionID is 0"},
                          Case{0, 5150, "m_accountID is 0, m_sessionID not 0"}, Case{4711, 5150, ""}}) {
        link->sent.clear();
        rdbuddytypes::tAccountProperties account;
        account.accountId = c.accountId;
        account.sessionId = c.sessionId;
        // Replaces the account the fixture signed in, so the IDs of the case are the ones the
        // check sees.
        root->SetAccountData(account);
        static_cast<rdguibackend::Detail::ILegacyBuddyList&>(*root).UpdateExpandedGroupsOnMaster();
        // An empty text marks the case in which the command is sent; the others end here.
        if (*c.logged) {
            EXPECT_EQ(Logged(c.logged), 1) << c.logged;
            EXPECT_TRUE(link->sent.empty());
            continue;
        }
        ASSERT_EQ(SentTypes(), (std::vector<uint8_t>{CBuddyClientSend::kTypeExpandedGroups}));
        EXPECT_GT(link->sent[0].command.GetParam(CBuddyClientSend::kParamExpanded).length, 0u);
    }
}

} // namespace
} // namespace cbuddyclientsendtest
