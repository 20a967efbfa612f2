// The bridge from the event hub to named notifications: every row of the notification table
// (name and user-info keys, in order), the value kinds carried over, the subscribed types, and the
// registrations that the notification centre object makes and removes.
#include "ui/qt/kit/RDEventHandler.h"
#include "ui/qt/kit/RDNotificationCenter.h"

#include "session/CEventHub.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "ui/qt/kit/NamedNotificationCenter.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace eventnotificationbridgetest {
namespace {

using rdgui::NamedNotificationCenter;
using rdgui::RDEventHandler;
using rdshared::CEventHub;
using rdshared::CEventProperties;
using rdshared::eEventType;

// One received notification. The name is a std::string so that it compares directly with the name
// in a Row.
struct Posted {
    std::string name;
    QVariantMap userInfo;
};

// Records every notification of a centre of its own.
class Bridge : public ::testing::Test {
protected:
    // The empty name subscribes to notifications of any name, so unexpected ones are recorded too.
    Bridge()
    {
        center.addObserver(QString(), [this](const QString& name, const QVariantMap& info) {
            posted.push_back({name.toStdString(), info});
        });
    }

    // Returns just what this one event posted: the record is cleared first, and the bridge posts
    // before RaiseEvent returns, so no waiting is needed.
    std::vector<Posted> Raise(int32_t type, std::shared_ptr<CEventProperties> properties)
    {
        posted.clear();
        CEventHub::GetInstance()->RaiseEvent(static_cast<eEventType>(type), properties);
        return posted;
    }

    // Belongs to the test alone, so notifications from elsewhere in the process cannot get into
    // the record.
    NamedNotificationCenter center;
    std::vector<Posted> posted;
};

// Adds a handler subscribed at the hub for the length of a test. The plain Bridge is for tests
// that look at the registration itself.
class RegisteredBridge : public Bridge {
protected:
    RegisteredBridge() { handler->RegisterEvents(); }
    // The hub outlives the test, so the handler has to leave it before the centre that the handler
    // points to is destroyed.
    ~RegisteredBridge() override { handler->UnregisterEvents(); }

    // Must be owned by a shared_ptr, since registering an unowned handler throws
    // std::bad_weak_ptr. As a member of the derived class it goes before the centre in the base.
    std::shared_ptr<RDEventHandler> handler = std::make_shared<RDEventHandler>(&center);
};

// What one event type must post. The two lists run in parallel: parameters[i] is the event
// property whose value appears under keys[i].
struct Row {
    int32_t event;
    std::string name;
    std::vector<int32_t> parameters;
    std::vector<std::string> keys;
};

// The order within a row matters: event 1005 lists parameter 1004 before 1000, so its keys are
// StreamID, then RDSessionID. Empty lists mean a notification without user info. Names are
// compared exactly; the one for 1054 does not end in "Notification" as the others do.
const Row kRows[] = {
        {1000, "RDEventMeetingNewParticipantNotification", {1000, 1001, 1002}, {"RDSessionID", "ParticipantID", "ParticipantRole"}},
        {1001, "RDEventMeetingRemovedParticipantNotification", {1000, 1001}, {"RDSessionID", "ParticipantID"}},
        {1005, "RDEventMeetingRestartCachedStreamNotification", {1004, 1000}, {"StreamID", "RDSessionID"}},
        {1006, "RDEventMeetingModifyStreamRightNotification", {1000, 1001, 1005, 1008}, {"RDSessionID", "ParticipantID", "StreamType", "RightType"}},
        {1009, "RDEventDisplayChangeNotification", {1000, 1012}, {"RDSessionID", "DisplayState"}},
        {1010, "RDEventSessionTerminateNotification", {1000}, {"RDSessionID"}},
        {1012, "RDEventBuddyListMeetingSchedulerChangeNotification", {}, {}},
        {1013, "RDEventMeetingParticipantManagerSynchronizedNotification", {1000}, {"RDSessionID"}},
        {1014, "RDEventRDSessionStartNotification", {1000, 1013, 1014}, {"RDSessionID", "RDSessionMode", "RDSessionType"}},
        {1015, "RDEventRDSessionEndNotification", {1000, 1013, 1015}, {"RDSessionID", "RDSessionMode", "RDSessionEndReason"}},
        {1017, "RDEventMeetingSettingsChangeNotification", {1000, 1016, 1017}, {"RDSessionID", "SettingType", "SettingValue"}},
        {1018, "RDEventMeetingPropertyChangeNotification", {1000, 1001, 1002, 1003}, {"RDSessionID", "ParticipantID", "ParticipantRole", "ParticipantVisibility"}},
        {1019, "RDEventMeetingResetCachedStreamNotification", {1004, 1000}, {"StreamID", "RDSessionID"}},
        {1020, "RDEventNewClientUpAndRunningNotification", {1000, 1001}, {"RDSessionID", "ParticipantID"}},
        {1021, "RDEventMeetingRequestTimeoutNotification", {1018}, {"MeetingRequestTimeoutGUID"}},
        {1022, "RDEventMeetingModifyGeneralRightNotification", {1000, 1019, 1020, 1001}, {"RDSessionID", "GeneralRightType", "GeneralRightValue", "ParticipantID"}},
        {1023, "RDEventRDSessionMeetingStartedNotification", {1000, 1021, 1022}, {"RDSessionID", "MeetingID", "MeetingPassword"}},
        {1025, "RDEventPhoneConferenceDataChangedNotification", {1000}, {"RDSessionID"}},
        {1026, "RDEventWhiteboardModeChangedNotification", {}, {}},
        {1027, "RDEventServerInfoReceivedNotification", {1000, 1001}, {"RDSessionID", "ParticipantID"}},
        {1028, "RDEventAudioVideoSourceAddedNotification", {1000, 1001}, {"RDSessionID", "ParticipantID"}},
        {1040, "RDEventMinimumCapacityChangedNotification", {1000, 1026}, {"RDSessionID", "Capacity"}},
        {1041, "RDEventStatefulSessionStateChangedNotification", {1000, 1028}, {"RDSessionID", "StatefulSessionState"}},
        {1044, "RDEventRemoteControlGUIClosedNotification", {1000}, {"RDSessionID"}},
        {1046, "RDEventShowRemoteSupportWindowNotification", {1000}, {"RDSessionID"}},
        {1050, "RDEventRefreshBuddyListViewNotification", {}, {}},
        {1051, "RDEventBuddyListTwoFactorAuthChallengeNotification", {1035}, {"BuddyTfaChallengeStep"}},
        {1052, "RDEventSessionRecorderStateChangedNotification", {1000, 1034}, {"RDSessionID", "SessionRecorderState"}},
        {1053, "RDEventShowRemoteControlWindowNotification", {1000}, {"RDSessionID"}},
        {1054, "RDEventRefreshAlertList", {1036}, {"BuddyID"}},
        {1055, "RDEventBuddyListLoadingCompletedNotification", {}, {}},
        {1060, "RDEventAccountPictureChangedNotification", {1042}, {"AccountID"}},
        {1069, "RDEventUpdateRemoteControlWaitingRoomTextNotification", {1000, 1049}, {"RDSessionID", "WaitingRoomText"}},
};

std::vector<std::string> KeysInOrder(const Row& row, const QVariantMap& info)
{
    // A QVariantMap sorts its keys; the row's order is the order of its parameters.
    std::vector<std::string> keys;
    // Collects those of the row's keys that are present; a missing one makes the result shorter
    // than row.keys and fails the caller's comparison.
    for (const auto& key : row.keys)
        if (info.contains(QString::fromStdString(key)))
            keys.push_back(key);
    // Finds surplus keys, which the loop above cannot see: with four entries in the map and three
    // known keys, 4 differs from 3.
    EXPECT_EQ(size_t(info.size()), keys.size()) << row.name;
    return keys;
}

TEST_F(RegisteredBridge, EveryRowPostsItsNameWithItsKeys)
{
    for (const Row& row : kRows) {
        // Each parameter gets its own number as its value, so a value found under a key tells
        // which parameter it came from. For event 1022, GeneralRightType must hold 1019; a mix-up
        // with the next parameter would give 1020. The range reaches 1049, the highest parameter
        // in the table.
        auto properties = std::make_shared<CEventProperties>();
        for (int32_t parameter = 1000; parameter < 1050; ++parameter)
            properties->SetInt(parameter, parameter);
        // The bridge does not subscribe to the waiting-room event: it is handed over directly.
        posted.clear();
        if (row.event == 1069)
            handler->HandleEvent(eEventType(row.event), properties);
        else
            CEventHub::GetInstance()->RaiseEvent(eEventType(row.event), properties);
        const std::vector<Posted> got = posted;
        ASSERT_EQ(got.size(), 1u) << row.event;
        EXPECT_EQ(got[0].name, row.name);
        EXPECT_EQ(KeysInOrder(row, got[0].userInfo), row.keys) << row.name;
        // Goes by the row's index, pairing key i with parameter i.
        for (size_t i = 0; i < row.keys.size(); ++i)
            EXPECT_EQ(got[0].userInfo.value(QString::fromStdString(row.keys[i])).toInt(), row.parameters[i]);
    }
}

TEST_F(RegisteredBridge, ValuesKeepTheirKind)
{
    // The values would not survive a wrong type: 4000000000 is too large for a signed 32-bit
    // number, and (7 << 32) | 3 is 30064771075, of which 32 bits would keep only 3. Event 1018
    // carries all four parameters.
    auto properties = std::make_shared<CEventProperties>();
    properties->SetUInt(1000, 4000000000u);
    properties->SetInt64(1001, (int64_t(7) << 32) | 3);
    properties->SetInt(1002, -2);
    properties->SetBool(1003, true);
    auto got = Raise(1018, properties);
    ASSERT_EQ(got.size(), 1u);
    const QVariantMap& info = got[0].userInfo;
    EXPECT_EQ(info.value("RDSessionID").typeId(), QMetaType::UInt);
    EXPECT_EQ(info.value("RDSessionID").toUInt(), 4000000000u);
    EXPECT_EQ(info.value("ParticipantID").typeId(), QMetaType::LongLong);
    EXPECT_EQ(info.value("ParticipantID").toLongLong(), (int64_t(7) << 32) | 3);
    EXPECT_EQ(info.value("ParticipantRole").typeId(), QMetaType::Int);
    EXPECT_EQ(info.value("ParticipantVisibility").typeId(), QMetaType::Bool);
    EXPECT_TRUE(info.value("ParticipantVisibility").toBool());

    // The session ID is a text this time, though it was an unsigned number before: the kind
    // follows the stored property, not the key. Parameter 1021 is left unset, so MeetingID must be
    // absent rather than present with an empty value.
    properties = std::make_shared<CEventProperties>();
    properties->SetString(1000, L"S\u00e9ance");
    properties->SetString(1022, L"secret");
    got = Raise(1023, properties);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].userInfo.value("RDSessionID").typeId(), QMetaType::QString);
    EXPECT_EQ(got[0].userInfo.value("RDSessionID").toString(), QString::fromStdWString(L"S\u00e9ance"));
    EXPECT_EQ(got[0].userInfo.value("MeetingPassword").toString(), "secret");
    EXPECT_FALSE(got[0].userInfo.contains("MeetingID"));
}

TEST_F(RegisteredBridge, EventsWithoutRowOrSubscriptionPostNothing)
{
    // Three ways to post nothing: 1045 is subscribed but has no row, 1069 has a row but no
    // subscription, and 1099 has neither.
    EXPECT_TRUE(CEventHub::GetInstance()->IsEventRegistered(eEventType(1045), handler));
    EXPECT_TRUE(Raise(1045, std::make_shared<CEventProperties>()).empty());
    EXPECT_FALSE(CEventHub::GetInstance()->IsEventRegistered(eEventType(1069), handler));
    EXPECT_TRUE(Raise(1069, std::make_shared<CEventProperties>()).empty());
    EXPECT_TRUE(Raise(1099, std::make_shared<CEventProperties>()).empty());

    // An event without properties still posts its notification, with empty user info.
    const auto got = Raise(1000, nullptr);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].userInfo.isEmpty());
}

TEST_F(Bridge, SubscribesToTheListedTypesInOrder)
{
    // Compared as a sequence, so a changed order fails as well as a missing type. Types without a
    // row, such as 1045, are in the list, while 1069 is not.
    const std::vector<int32_t> expected = {1028, 1012, 1016, 1009, 1024, 1043, 1049, 1022, 1006, 1000, 1013,
                                           1018, 1001, 1021, 1019, 1005, 1017, 1040, 1020, 1025, 1045, 1050,
                                           1042, 1044, 1048, 1047, 1027, 1010, 1053, 1046, 1041, 1015, 1023,
                                           1014, 1026, 1052, 1054, 1055, 1056, 1057, 1058, 1059, 1051, 1060};
    std::vector<int32_t> subscribed;
    for (eEventType type : RDEventHandler::SubscribedEvents())
        subscribed.push_back(type);
    EXPECT_EQ(subscribed, expected);

    // This handler lives on the stack, so no shared_ptr exists that the registration could refer
    // to, and it throws instead of registering.
    RDEventHandler unowned(&center);
    EXPECT_THROW(unowned.RegisterEvent(eEventType(1000)), std::bad_weak_ptr);
}

TEST_F(Bridge, NotificationCentreObjectRegistersUntilDestroyed)
{
    // Kept outside the inner scope so that the handler outlives its owner. The checks after the
    // scope then show that the owner removed the registrations, not that the handler had merely
    // gone.
    std::shared_ptr<RDEventHandler> handler;
    {
        rdgui::RDNotificationCenter owner(&center);
        handler = owner.eventHubHandler();
        for (eEventType type : RDEventHandler::SubscribedEvents())
            EXPECT_TRUE(CEventHub::GetInstance()->IsEventRegistered(type, handler)) << type;
        EXPECT_EQ(Raise(1012, nullptr).size(), 1u);
    }
    for (eEventType type : RDEventHandler::SubscribedEvents())
        EXPECT_FALSE(CEventHub::GetInstance()->IsEventRegistered(type, handler)) << type;
    EXPECT_TRUE(Raise(1012, nullptr).empty());
}

TEST(EventNotificationParameters, KeysOfParametersAndTheOnesLogged)
{
    EXPECT_EQ(RDEventHandler::UserInfoKeyForParameter(1049), QString("WaitingRoomText"));
    // A parameter without a key gives a result that tests as false.
    EXPECT_FALSE(RDEventHandler::UserInfoKeyForParameter(1027));

    rdtest::LogCapture log;
    auto properties = std::make_shared<CEventProperties>();
    // Parameter 1006 has a value, so the map staying empty shows that a parameter without a key is
    // left out even when it is set.
    properties->SetInt(1006, 1);
    QVariantMap info;
    for (int32_t parameter : {1006, 1024, 1046, 1027, 1037, 1050})
        rdgui::AddParameterToUserInfo(info, properties.get(), parameter);
    EXPECT_TRUE(info.isEmpty());
    const auto lines = log.Lines();
    // Six parameters without a key are passed but three lines are expected: the others are left
    // out silently, while 1046 is among those reported.
    EXPECT_EQ(rdtest::CountContaining(lines, "AddParameterToUserInfo unknown parameter"), 3);
    EXPECT_EQ(rdtest::CountContaining(lines, "AddParameterToUserInfo unknown parameter 1046"), 1);
}

TEST(NamedNotificationCenter, DeliversByNameAndLetsObserversLeave)
{
    NamedNotificationCenter center;
    std::vector<std::string> seen;
    // Declared before the first observer, whose callback captures it by reference; the real ID is
    // assigned only after the second addObserver call, still ahead of the post.
    NamedNotificationCenter::ObserverId second = 0;
    center.addObserver("A", [&](const QString&, const QVariantMap& info) {
        seen.push_back("first " + info.value("k").toString().toStdString());
        // Removes the next observer while the notification is being delivered, so "second" must
        // not be called even though it was registered when the post began.
        center.removeObserver(second);
    });
    second = center.addObserver("A", [&](const QString&, const QVariantMap&) { seen.push_back("second"); });
    center.addObserver("B", [&](const QString&, const QVariantMap&) { seen.push_back("other"); });
    center.postNotification("A", {{"k", 5}});
    EXPECT_EQ(seen, std::vector<std::string>{"first 5"});
}

// An owner removes its observer and then frees what the observer uses: the removal must wait for
// a call running on another thread, yet an observer may still remove itself.
TEST(NamedNotificationCenter, RemovalWaitsForACallOnAnotherThread)
{
    NamedNotificationCenter center;
    // Shared between the poster, the remover and the test's own thread, hence atomic.
    std::atomic<bool> entered{false}, release{false}, removed{false}, removedDuringCall{false};
    const NamedNotificationCenter::ObserverId id = center.addObserver("A", [&](const QString&, const QVariantMap&) {
        entered = true;
        // Holds the call open until the test lets go, so that the removal falls into the middle of
        // it.
        while (!release)
            std::this_thread::yield();
        // Read as the last step of the call: true would mean that removeObserver had already
        // returned while the observer was running.
        removedDuringCall = removed.load();
    });
    std::thread poster([&] { center.postNotification("A", {}); });
    // Without this wait the removal could come before the call starts, and the test would show
    // nothing.
    while (!entered)
        std::this_thread::yield();
    std::thread remover([&] {
        center.removeObserver(id);
        removed = true;
    });
    // Gives the remover time to return too early. The pause can only affect whether such an error
    // is noticed: when the removal waits as required, removed stays false however the threads are
    // scheduled.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
    poster.join();
    remover.join();
    EXPECT_FALSE(removedDuringCall) << "removeObserver returned while its observer still ran";

    // An observer removing itself runs inside the very call that a removal would wait for, so
    // waiting on the same thread would never end.
    NamedNotificationCenter::ObserverId self = 0;
    int calls = 0;
    self = center.addObserver("B", [&](const QString&, const QVariantMap&) {
        ++calls;
        center.removeObserver(self);
    });
    center.postNotification("B", {});
    // The second post finds no observer left, so the count stays at 1.
    center.postNotification("B", {});
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace eventnotificationbridgetest
