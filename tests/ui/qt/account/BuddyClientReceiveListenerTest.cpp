// The contacts list's events as the interface hears them: each event posts its named notification
// with the payload's values under their keys (the texts are spelled out here, as observers match
// on them), account answers by the request's type with the error record on failure, changed
// properties by number with the value in the property's own form, and nothing once the listener
// is released.
#include "ui/qt/account/BuddyClientReceiveListener.h"
#include "ui/qt/TestApplication.h"

#include "core/BCommand.h"
#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/shell/AppDelegate.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/IApplicationShell.h"
#include "settings/RDUserDefaults.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListFixture.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/qt/account/AccountError.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/shell/QtAppDelegateBridge.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace buddyclientreceivelistenertest {
namespace {

using namespace rdgui;
using Receive = CBuddyClientReceive;

// A value with its type: "uint 5", "bool true", "QString Anna".
std::string Typed(const QVariant& value)
{
    // An AccountError is a type of the program's own, so its domain, code and suggestion are
    // joined by hand. With code 12 the text is "AccountError", the domain, "12" and the
    // suggestion, parted by blanks.
    if (value.metaType() == QMetaType::fromType<AccountError>()) {
        const auto error = value.value<AccountError>();
        return "AccountError " + error.domain.toStdString() + " " + std::to_string(error.code) + " " +
               error.recoverySuggestion.toStdString();
    }
    // A one-byte number reads as a character in text.
    if (value.metaType() == QMetaType::fromType<uchar>())
        return "uchar " + std::to_string(value.toUInt());
    // The type's name is part of the text, so a value posted as int instead of uint fails the
    // comparison even when the number is right.
    return std::string(value.typeName()) + " " + value.toString().toStdString();
}

// A notification as one line: its name, then each key with its typed value, in key order.
std::string Line(const QString& name, const QVariantMap& userInfo)
{
    std::string line = name.toStdString();
    // QVariantMap iterates in key order, whatever order the sender filled it in. That is why
    // SupportedFeatures2Key comes before SupportedFeaturesKey in the expected lines: "2" sorts
    // before "K".
    for (auto it = userInfo.begin(); it != userInfo.end(); ++it)
        line += " | " + it.key().toStdString() + "=" + Typed(it.value());
    return line;
}

// Turns the notifications into lines of text that can be compared as a whole. A test raises an
// event, the listener posts to the default center, the observer here writes the line into a list,
// and Take empties that list. Comparing whole lines also catches a key too many or too few.
class BuddyClientReceiveListenerTest : public testing::Test {
protected:
    BuddyClientReceiveListenerTest()
    {
        // The observer captures this fixture, so it has to be removed before the fixture is gone.
        // The prefix keeps notifications of other parts out of the list.
        m_observer = NamedNotificationCenter::defaultCenter().addObserver(
            QString(), [this](const QString& name, const QVariantMap& userInfo) {
                if (name.startsWith(QStringLiteral("BuddyClientReceive")))
                    posted.push_back(Line(name, userInfo));
            });
    }
    ~BuddyClientReceiveListenerTest() override { NamedNotificationCenter::defaultCenter().removeObserver(m_observer); }

    // Swapping with an empty list hands out the lines and clears the store in one step, so the
    // next call returns only what was posted in between.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(posted);
        return taken;
    }
    // What one event posts.
    std::vector<std::string> Posts(Receive::eCmd event, void* payload)
    {
        // Drops lines left from an earlier step, so the result belongs to this event alone.
        Take();
        // The payload travels as void* without a mark of its type, so the test must pass exactly
        // the type that the event's receiver reads. The lines are taken right after this call, so
        // the posting has to happen inside it.
        Receive::Raise(event, payload);
        return Take();
    }
    // Counts over the whole capture and not since the last call, so expected counts add up within
    // a test.
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    // Declared before the listener, so it is there when the listener is made and still there when
    // it is destroyed.
    rdtest::LogCapture log{0};
    // Held by pointer so that a test can release or replace it halfway.
    std::unique_ptr<BuddyClientReceiveListener> listener = std::make_unique<BuddyClientReceiveListener>();
    std::vector<std::string> posted;

private:
    NamedNotificationCenter::ObserverId m_observer = 0;
};

using Lines = std::vector<std::string>;

// Pairs an event and its payload with the lines it must post. An empty list means that the event
// posts nothing, be it one for others, a code without a name or one whose payload is missing.
TEST_F(BuddyClientReceiveListenerTest, ListEventsPostTheirNotificationsWithThePayloadsValues)
{
    tBuddyRecord buddy;
    // The fields get different values, so two that were mixed up would show in the line. 0x21
    // appears as 33, since numbers are written in decimal.
    buddy.BuddyId = 10;
    buddy.GroupId = 2;
    buddy.HalvornId = 300000001;
    buddy.AccountId = 900;
    buddy.BuddyAlias = L"Anna Ö";
    buddy.SupportedFeatures = 0x21;
    buddy.SupportedFeatures2 = 7;
    buddy.HadConnection = true;
    buddy.ClientType = 3;
    buddy.AccountType = 4;
    buddy.AccountFeatures = 5;
    // Only the id is set. The expected line still carries the full set of keys, with 0, false and
    // an empty text as their values.
    tBuddyRecord bare;
    bare.BuddyId = 11;
    tGroupRecord group;
    group.groupId = 2;
    // The same insert event is also raised with a bare number. As nothing in the call tells the
    // two payloads apart, the id must be readable in the same way from a group record and from a
    // plain uint32_t.
    uint32_t bareGroup = 8;
    tMachineRecord machine;
    machine.BuddyId = 10;
    machine.HalvornId = 300000002;
    machine.BuddySessionId = 77;
    machine.SupportedFeatures = 9;
    machine.ClientType = 6;
    machine.IsCompleteList = true;
    CBListRoot::ComputerState state{11, 2, 0x21, std::nullopt};
    // Without a value for the features the line leaves out their key; it does not post a 0.
    CBListRoot::ComputerState plainState{11, 1, std::nullopt, std::nullopt};
    uint32_t id = 42;
    Receive::MoveRecord move{10, 3};
    // The notification has one key for the id, so the renamed group's number 2 arrives under
    // BuddyIdKey. That the item is a group is not part of the line.
    CBListRoot::RenameRecord rename{2, L"Büro", CBListRoot::kRenameGroup};
    CBListRoot::MachineState machineState{77, 2};
    bool yes = true;
    bool no = false;
    // The order is account, session, buddy: 123, 456 and 789 arrive under AccountIdKey,
    // BuddySessionIdKey and BuddyIdKey.
    Receive::TemporaryPartnerForAccount partner{123, 456, 789};

    // The common start of the key names. The notifications' own names are written out in full,
    // because some differ from the event's name, as UpdateStatusText does for eWaitForResponse.
    const std::string k = "BuddyClientReceiveNotification";
    struct Case {
        Receive::eCmd event;
        void* payload;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {Receive::eInsertBuddy, &buddy,
         {"BuddyClientReceiveInsertBuddyNotification | " + k + "AccountFeatures=uint 5 | " + k +
          "AccountIdKey=uint 900 | " + k + "AccountTypeKey=uint 4 | " + k + "BuddyAliasKey=QString Anna Ö | " + k +
          "BuddyIdKey=uint 10 | " + k + "ClientTypeKey=uint 3 | " + k + "GroupIdKey=uint 2 | " + k +
          "HadConnectionKey=bool true | " + k + "HalvornIdKey=uint 300000001 | " + k +
          "SupportedFeatures2Key=uint 7 | " + k + "SupportedFeaturesKey=uint 33"}},
        {Receive::eInsertBuddy, &bare,
         {"BuddyClientReceiveInsertBuddyNotification | " + k + "AccountFeatures=uint 0 | " + k +
          "AccountIdKey=uint 0 | " + k + "AccountTypeKey=uint 0 | " + k + "BuddyAliasKey=QString  | " + k +
          "BuddyIdKey=uint 11 | " + k + "ClientTypeKey=uint 0 | " + k + "GroupIdKey=uint 0 | " + k +
          "HadConnectionKey=bool false | " + k + "HalvornIdKey=uint 0 | " + k + "SupportedFeatures2Key=uint 0 | " +
          k + "SupportedFeaturesKey=uint 0"}},
        {Receive::eInsertGroup, &group, {"BuddyClientReceiveInsertGroupNotification | " + k + "GroupIdKey=uint 2"}},
        {Receive::eInsertGroup, &bareGroup, {"BuddyClientReceiveInsertGroupNotification | " + k + "GroupIdKey=uint 8"}},
        {Receive::eAddMachine, &machine,
         {"BuddyClientReceiveAddMachineNotification | " + k + "BuddyIdKey=uint 10 | " + k +
          "BuddySessionIdKey=uint 77 | " + k + "ClientTypeKey=uint 6 | " + k + "HalvornIdKey=uint 300000002 | " + k +
          "IsCompleteListKey=bool true | " + k + "SupportedFeatures2Key=uint 0 | " + k + "SupportedFeaturesKey=uint 9"}},
        {Receive::eRemoveMachine, &machine,
         {"BuddyClientReceiveRemoveMachineNotification | " + k + "BuddyIdKey=uint 10 | " + k +
          "BuddySessionIdKey=uint 77 | " + k + "HalvornIdKey=uint 300000002"}},
        {Receive::eClear, nullptr, {"BuddyClientReceiveClearNotification"}},
        {Receive::eState, &state,
         {"BuddyClientReceiveStateNotification | " + k + "BuddyIdKey=uint 11 | " + k + "BuddyStateKey=uint 2 | " + k +
          "SupportedFeaturesKey=uint 33"}},
        {Receive::eState, &plainState,
         {"BuddyClientReceiveStateNotification | " + k + "BuddyIdKey=uint 11 | " + k + "BuddyStateKey=uint 1"}},
        {Receive::eRemoveBuddy, &id, {"BuddyClientReceiveRemoveBuddyNotification | " + k + "BuddyIdKey=uint 42"}},
        {Receive::eRemoveGroup, &id, {"BuddyClientReceiveRemoveGroupNotification | " + k + "GroupIdKey=uint 42"}},
        {Receive::eMoveBuddy, &move,
         {"BuddyClientReceiveMoveBuddyNotification | " + k + "BuddyIdKey=uint 10 | " + k + "GroupIdKey=uint 3"}},
        {Receive::eRename, &rename,
         {"BuddyClientReceiveRenameNotification | " + k + "BuddyAliasKey=QString Büro | " + k + "BuddyIdKey=uint 2"}},
        {Receive::eMachineState, &machineState,
         {"BuddyClientReceiveMachineStateNotification | " + k + "BuddyOnlineStateKey=uint 2 | " + k +
          "BuddySessionIdKey=uint 77"}},
        {Receive::eAccountProperty, nullptr, {"BuddyClientReceiveAccountPropertyNotification"}},
        {Receive::eWaitForResponse, &yes,
         {"BuddyClientReceiveUpdateStatusTextNotification | " + k + "WaitForResponseKey=bool true"}},
        {Receive::eBlockRefresh, &no, {"BuddyClientReceiveBlockRefreshNotification | " + k + "ShouldBlockKey=bool false"}},
        {Receive::eTemporaryPartnerForAccountAnswer, &partner,
         {"BuddyClientReceiveTemporaryPartnerForAccountAnswerNotification | " + k + "AccountIdKey=uint 123 | " + k +
          "BuddyIdKey=uint 789 | " + k + "BuddySessionIdKey=uint 456"}},
        {Receive::eNotificationsChanged, nullptr, {"BuddyClientReceiveNotificationsChangedNotification"}},
        {Receive::eSelectLastBuddy, &id, {"BuddyClientReceiveSelectLastBuddyNotification | " + k + "BuddyIdKey=uint 42"}},
        {Receive::eAccountPKReceived, nullptr, {"BuddyClientReceiveAccountPKReceivedNotification"}},
        {Receive::eGroupSharedStatus, &id,
         {"BuddyClientReceiveGroupSharedStatusNotification | " + k + "GroupIdKey=uint 42"}},
        {Receive::eCompanyRightsUpdate, &id,
         {"BuddyClientReceiveCompanyRightsUpdateNotification | " + k + "CompanyRightsKey=uint 42"}},
        {Receive::eContactDeleted, &id,
         {"BuddyClientReceiveContactDeletedNotification | " + k + "AccountIdKey=uint 42"}},
        {Receive::eComputerDeleted, &id,
         {"BuddyClientReceiveComputerDeletedNotification | " + k + "HalvornIdKey=uint 42"}},
        {Receive::eRefreshMRU, nullptr, {"BuddyClientReceiveRefreshMRUNotification"}},
        // Others' business, codes without a name, and payloads missing where one is needed.
        {Receive::eEntryList, &id, {}},
        {Receive::eEntryList2, &id, {}},
        {Receive::eInstantSupportData, &id, {}},
        {Receive::eCmd(24), &id, {}},
        {Receive::eCmd(99), nullptr, {}},
        {Receive::eInsertBuddy, nullptr, {}},
        {Receive::eRemoveBuddy, nullptr, {}},
    };
    for (const Case& c : cases) {
        // Adds the event's number to a failure, since the rows share one check. The loop goes on
        // after a failed row.
        SCOPED_TRACE(int(c.event));
        EXPECT_EQ(Posts(c.event, c.payload), c.expected);
    }
}

// The request's type picks the notification's name. The keys for the error are there only when the
// answer carries an error code, so an observer can tell success by their absence.
TEST_F(BuddyClientReceiveListenerTest, AccountAnswersAreNamedByTheRequestsTypeAndCarryTheirError)
{
    const std::vector<std::pair<uint8_t, std::string>> names = {
        {4, "Login"},     {5, "Logout"},          {6, "AddBuddy"},
        {7, "DeleteBuddy"}, {8, "ListBuddies"},   {13, "RenameBuddy"},
        {16, "Change"},   {25, "ChangeBuddyProperties"}, {33, "ChangeOnlineState"},
    };
    for (const auto& [type, name] : names) {
        // The fields are the request's id, the error code, its text, the message number and the
        // request's type. Here only the id 17 and the type are of interest, and the line holds
        // just these two.
        rdbuddytypes::BuddyResponse response{17, 0, L"", 0, type};
        EXPECT_EQ(Posts(Receive::eAccountResponse, &response),
                  (Lines{"BuddyClientReceiveAccount" + name +
                         "Notification | BuddyClientReceiveAccountNotificationCommandType=uchar " +
                         std::to_string(type) + " | BuddyClientReceiveAccountNotificationRequestID=int 17"}));
    }

    // Code 12 brings in four more keys: the error record, its number, its text and the message
    // number 301. The text appears twice, once inside the record as its suggestion and once by
    // itself.
    rdbuddytypes::BuddyResponse refused{18, 12, L"Der Name ist vergeben", 301, 6};
    EXPECT_EQ(Posts(Receive::eAccountResponse, &refused),
              (Lines{"BuddyClientReceiveAccountAddBuddyNotification"
                     " | BuddyClientReceiveAccountNotificationCommandType=uchar 6"
                     " | BuddyClientReceiveAccountNotificationError=AccountError org.rondelmark.account 12 Der Name "
                     "ist vergeben"
                     " | BuddyClientReceiveAccountNotificationErrorID=int 12"
                     " | BuddyClientReceiveAccountNotificationErrorText=QString Der Name ist vergeben"
                     " | BuddyClientReceiveAccountNotificationMessageNo=int 301"
                     " | BuddyClientReceiveAccountNotificationRequestID=int 18"}));

    // Type 10 has no notification of its own, so even a successful answer to it posts nothing.
    rdbuddytypes::BuddyResponse unnamed{19, 0, L"", 0, 10};
    EXPECT_EQ(Posts(Receive::eAccountResponse, &unnamed), Lines{});
}

TEST_F(BuddyClientReceiveListenerTest, ChangedPropertiesPostTheirValueInThePropertysForm)
{
    // The part that the expected lines share: the buddy's id 10 and the start of the key for the
    // value.
    const std::string buddy = " | BuddyClientReceiveNotificationBuddyIdKey=uint 10"
                              " | BuddyClientReceiveNotificationChangedPropertyValueKey=";
    struct Case {
        // The property's number decides both the name posted and the type taken out of the
        // variant, so the values are written with their exact types: uint32_t(5) and int32_t(5)
        // are different alternatives.
        uint8_t property;
        CBListRoot::PropertyValue value;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {8, std::wstring(L"anna@example.org"), {"BuddyClientReceivePropertyBuddyLogin" + buddy + "QString anna@example.org"}},
        {27, uint32_t(5), {"BuddyClientReceivePropertySmartAccessRightsOutgoing" + buddy + "uint 5"}},
        {28, uint32_t(3), {"BuddyClientReceivePropertySmartAccessRightsIncoming" + buddy + "uint 3"}},
        {33, std::wstring(L"Anna"), {"BuddyClientReceivePropertyDisplayName" + buddy + "QString Anna"}},
        {35, std::wstring(L"pw"), {"BuddyClientReceivePropertyBuddyPassword" + buddy + "QString pw"}},
        {36, std::wstring(L"Rack 3"), {"BuddyClientReceivePropertyNote" + buddy + "QString Rack 3"}},
        {50, true, {"BuddyClientReceivePropertyHadConnection" + buddy + "bool true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.property));
        CBListRoot::ItemProperty property{10, c.property, c.value};
        EXPECT_EQ(Posts(Receive::eChangeProperties, &property), c.expected);
    }
    // None of the good values may leave a line in the log. This also sets the base for the counts
    // below, which run over the whole test.
    EXPECT_EQ(Logged("ChangeBuddyProperties"), 0);

    // The list keeps passwords as bytes, and an incoming right as signed never reaches this form.
    CBListRoot::ItemProperty bytes{10, 35, rdhelper::ByteArrayTuple()};
    EXPECT_EQ(Posts(Receive::eChangeProperties, &bytes), Lines{});
    CBListRoot::ItemProperty wrongNumber{10, 27, int32_t(5)};
    EXPECT_EQ(Posts(Receive::eChangeProperties, &wrongNumber), Lines{});
    // Two lines by now, one for the bytes and one for the signed number.
    EXPECT_EQ(Logged("!! ChangeBuddyProperties: std::get: wrong index for variant"), 2);

    CBListRoot::ItemProperty picture{10, 114, std::string("https://example.org/a.png")};
    EXPECT_EQ(Posts(Receive::eChangeProperties, &picture), Lines{});
    // A number without a name is logged with a message of its own, so it adds nothing to the count
    // of wrong types above.
    EXPECT_EQ(Logged("!! ChangeBuddyProperties: invalid parameter 114"), 1);
    // A batch of the list update is no single change.
    EXPECT_EQ(Posts(Receive::eChangeProperties, nullptr), Lines{});
}

// Goes through both ways of ending the listening: clearing the inner listener while the object
// lives on, and destroying the object. A post is checked before each, so silence afterwards can't
// come from a listener that was not working in the first place.
TEST_F(BuddyClientReceiveListenerTest, AReleasedListenerPostsNothing)
{
    uint32_t id = 42;
    ASSERT_EQ(Posts(Receive::eRemoveBuddy, &id).size(), 1u);
    listener->setListener(nullptr);
    EXPECT_EQ(Posts(Receive::eRemoveBuddy, &id), Lines{});

    // The new listener is built before the old one is destroyed. The destruction of the old one,
    // already released, must therefore not take the new one's registration away, which the next
    // check confirms with exactly one post.
    listener = std::make_unique<BuddyClientReceiveListener>();
    ASSERT_EQ(Posts(Receive::eRemoveBuddy, &id).size(), 1u);
    listener.reset();
    EXPECT_EQ(Posts(Receive::eRemoveBuddy, &id), Lines{});
}

// A shell that does nothing, enough to construct an AppDelegate. Functions handed to it are
// dropped and do not run, so nothing in the test may wait for one.
class IdleShell : public IApplicationShell {
public:
    void Terminate(int) override {}
    void SetQuitOnLastWindowClosed(bool) override {}
    void PostToLoop(std::function<void()>) override {}
    void SetAboutToQuit(std::function<void()>) override {}
};

TEST_F(BuddyClientReceiveListenerTest, TheDelegatesBridgeListensForItsWholeLife)
{
    // The fixture's own listener goes first. Otherwise it would post as well, and the single line
    // expected below could not be put down to the bridge.
    listener.reset();
    rdtest::EnsureApplication();
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    IdleShell shell;
    // Takes the shell by reference, so the shell is declared before it and outlives it.
    AppDelegate delegate{shell};
    uint32_t id = 42;
    {
        // The inner block ends the bridge while the delegate lives on, so the silence after it
        // shows that the listening is tied to the bridge.
        QtAppDelegateBridge bridge(delegate);
        EXPECT_TRUE(bridge.buddyClientReceiveListener().listener());
        EXPECT_EQ(Posts(Receive::eRemoveBuddy, &id).size(), 1u);
    }
    EXPECT_EQ(Posts(Receive::eRemoveBuddy, &id), Lines{});
    rdhelper::RDUserDefaults::resetRDUserDefaults();
}

// The receiver's own payloads, from a list update and a computer's state push.
TEST_F(BuddyClientReceiveListenerTest, TheReceiversCommandsReachTheNotifications)
{
    rdtest::ScopedConfigFolders folders;
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    const auto root = std::make_shared<CBListRoot>();
    // The same account number, 4711, is given to the list command further down.
    root->SetLoggedInAccount(4711, 0, 0, L"owner");
    ListRootInstance.Set(root);

    tGroupRecord group;
    group.groupId = 1;
    group.name = L"Friends";
    tBuddyRecord computer;
    computer.BuddyId = 11;
    computer.GroupId = 1;
    computer.HalvornId = 300000001;
    computer.BuddyAlias = L"Office PC";
    rdtest::BuddyListWriter writer;
    // The group is written before the computer that refers to it by GroupId 1.
    writer.Group(group).Buddy(computer);
    Receive::UpdateBuddylist(*rdtest::BuddyListWriter::ListCommand(8, 4711, writer.Data()), true, false);
    // Take empties the store, so the lines are kept in a local list that can be searched several
    // times.
    const std::vector<std::string> loaded = Take();
    const auto named = [&loaded](const std::string& name) {
        int count = 0;
        // rfind with position 0 matches only at the start of a line, so a name may be followed by
        // its first key to narrow the count, as for the group with id 1. The comparison adds 1 or
        // 0.
        for (const std::string& line : loaded)
            count += line.rfind(name, 0) == 0;
        return count;
    };
    EXPECT_EQ(named("BuddyClientReceiveBlockRefreshNotification"), 2);
    EXPECT_EQ(named("BuddyClientReceiveInsertGroupNotification | BuddyClientReceiveNotificationGroupIdKey=uint 1"), 1);
    EXPECT_EQ(named("BuddyClientReceiveInsertBuddyNotification"), 1);
    EXPECT_EQ(named("BuddyClientReceiveRefreshMRUNotification"), 1);

    auto push = std::make_shared<rdhelper::BCommand>(9, rdhelper::BCommand::ClassAccount);
    // Parameter 18 carries the buddy's id and 25 its state, as the expected line shows: 11 and 2.
    // The command holds no features, so their key is missing there too.
    push->SetParamU32(18, 11);
    push->SetParamU32(25, 2);
    Receive::ProcessCommand(push);
    // Compared as a whole list, so the state push must post this one line and nothing else.
    EXPECT_EQ(Take(), (Lines{"BuddyClientReceiveStateNotification | BuddyClientReceiveNotificationBuddyIdKey=uint 11"
                             " | BuddyClientReceiveNotificationBuddyStateKey=uint 2"}));

    // The checks above don't stop the test when they fail, so these two calls are still reached
    // and the process-wide instances don't carry over into the next test.
    ListRootInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace buddyclientreceivelistenertest
