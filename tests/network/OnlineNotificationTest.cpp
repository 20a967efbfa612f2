/*
 * Checks what becomes of the note that a remote reboot leaves in the client settings: sent to the
 * master, kept for later, or erased as stale. The fixture writes a due note and builds a
 * dispatcher whose master send and clock are lambdas, so a test changes settings, calls Send or
 * flips the login state, and then compares the recorded commands, the log and the whole note.
 * ConnectSettings has to run before a login can trigger a send by itself. The later tests cover
 * the instant support code that a sent note may carry, and the dummy connector under which it is
 * registered again. Settings, IPC network and instant support handler are process-wide, so the
 * fixture releases them after each test.
 */
#include "network/COnlineNotificationDispatcher.h"

#include "core/BCommand.h"
#include "core/ClientIdForServer.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "network/CInterProcessNetwork.h"
#include "network/DummyProcessConnectorForInstantSupportRegistration.h"
#include "network/InstantSupportCommandHandler.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettings.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Property.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cwchar>
#include <memory>
#include <ostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::COnlineNotificationDispatcher;
using rdnetwork::DummyProcessConnectorForInstantSupportRegistration;
using rdnetwork::InstantSupportCommandHandler;
namespace Keys = rdclientbase::ClientSettingsKeys;
using namespace std::chrono;

constexpr int32_t kClientId = 222;
constexpr int32_t kNotifiedPartnerId = 111;

// 2024-05-01 12:00:00 UTC.
const int64_t kNowSeconds = duration_cast<seconds>((sys_days(year(2024) / 5 / 1) + hours(12)).time_since_epoch()).count();

// The note's time as the session logins write it: yyyymmddThhmmss, UTC.
std::wstring TokenText(int64_t secondsSince1970)
{
    // The time is split into whole days for the date and the rest for the clock, so 12:00:00 on 1
    // May 2024 becomes 20240501T120000. That is 15 characters, well within the buffer.
    const sys_seconds time{seconds(secondsSince1970)};
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss<seconds> clock(time - day);
    wchar_t text[32];
    std::swprintf(text, 32, L"%04d%02u%02uT%02d%02d%02d", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()));
    return text;
}

// A negative count gives a time in the future: -10 yields 20240501T121000, while 5 yields
// 20240501T115500.
std::wstring MinutesAgo(int minutes) { return TokenText(kNowSeconds - minutes * 60); }

// Holds a copy of the command as it was when the dispatcher sent it, with the client id passed
// beside it.
struct ToMasterRecord {
    BCommand command;
    uint32_t clientId;
};

// The IPC server's side of a provider registration: what it was handed and by which connector.
class RecordingProcesses : public rdnetwork::CInterProcessNetwork {
public:
    struct Registration {
        BCommand command;
        std::shared_ptr<rdhelper::CProcessConnector> sender;
    };
    // Only records the call, so the tests can look at the registration without an IPC server
    // acting on it.
    void Received_ProviderRegistration(const BCommand& command,
                                       const std::shared_ptr<rdhelper::CProcessConnector>& sender) override
    {
        registrations.push_back({command, sender});
    }
    std::vector<Registration> registrations;
};

// A note left by a remote reboot in the process-wide client settings, a dispatcher whose master
// sends are recorded and whose clock stands at kNowSeconds.
class OnlineNotificationTest : public testing::Test {
protected:
    // The default note is due, five minutes old and seen while logged in, so a plain Send
    // succeeds. The own id and the instant support id are left unset here; a test that needs them
    // writes them itself.
    OnlineNotificationTest()
    {
        rdhelper::SetModuleType(1);
        rdnetwork::ClientSettingsInstance.Set(settings);
        Set(rdhelper::Settings::kClientID, kClientId);
        Set(Keys::kIs_Logged_In, true);
        Set(Keys::kRestore_Session_Do_Notify, 1);
        Set(Keys::kRestore_Session_Notify_ID, kNotifiedPartnerId);
        Set(Keys::kRestore_Session_Token, 4711);
        Set(Keys::kRestore_Session_Token_Time, MinutesAgo(5));
        Set(Keys::kRestore_Session_WinSession_Id, 3);
    }
    ~OnlineNotificationTest() override
    {
        // The handler outlives a test unless released. One left over would break the test that
        // expects GetExistingInstance to return null.
        InstantSupportCommandHandler::ReleaseInstance();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::ClientSettingsInstance.Reset();
        // The test of the editions ends on another module type, so the default is put back for the
        // tests that follow.
        rdhelper::SetModuleType(1);
    }

    // Goes through the normal property change, so once ConnectSettings has run, writing the login
    // state here can send the note before the call returns.
    void Set(const wchar_t* key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }
    int32_t Int(const wchar_t* key) const { return settings->GetInt(key); }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }
    // Counts lines that end with the text. A plain search for 20240501 would also count the line
    // about 20240501T, as the one begins the other.
    int LoggedAtEnd(const std::string& text) const
    {
        int count = 0;
        for (const std::string& line : log.Lines())
            count += line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
        return count;
    }

    // The whole note, to see that nothing changed.
    struct Note {
        // CurrentNote and the expected notes fill these fields by position, so a changed order
        // here has to be followed in each of them.
        int32_t doNotify, notifyId, token, ownTsId, winSession, instantSupport;
        std::wstring tokenTime;
        bool operator==(const Note&) const = default;
        friend void PrintTo(const Note& note, std::ostream* out)
        {
            *out << "{" << note.doNotify << ", " << note.notifyId << ", " << note.token << ", " << note.ownTsId << ", "
                 << note.winSession << ", " << note.instantSupport << ", \"" << rdhelper::WStringToUtf8(note.tokenTime)
                 << "\"}";
        }
    };
    Note CurrentNote() const
    {
        return {Int(Keys::kRestore_Session_Do_Notify),    Int(Keys::kRestore_Session_Notify_ID),
                Int(Keys::kRestore_Session_Token),        Int(Keys::kRestore_Session_Own_TS_ID),
                Int(Keys::kRestore_Session_WinSession_Id), Int(Keys::kRestore_Session_InstantSupport_Id),
                settings->GetString(Keys::kRestore_Session_Token_Time)};
    }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdclientbase::ClientSettings> settings = std::make_shared<rdclientbase::ClientSettings>(
        rdhelper::MachineDomainFlags, std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>{});
    // Declared before the dispatcher, whose send lambda writes here through the fixture. Members
    // are destroyed in reverse order, so the dispatcher member goes first.
    std::vector<ToMasterRecord> sent;
    // What the master send returns: 0 stands for a command that could not be taken, another value
    // for success.
    uint32_t masterAnswer = 1234;
    // The clock counts microseconds and stands 999999 of them past kNowSeconds. A note written
    // exactly an hour ago is therefore 3600.999999 seconds old, and the table of stale notes still
    // expects it to stay.
    std::shared_ptr<COnlineNotificationDispatcher> dispatcher = COnlineNotificationDispatcher::Create(
        {[this](BCommand& command, uint32_t clientId) {
             sent.push_back({command, clientId});
             return masterAnswer;
         },
         [] { return kNowSeconds * 1000000 + 999999; }});
};

TEST_F(OnlineNotificationTest, TheConfirmedNoteIsSentOnceAndClosedButItsPartnerIsKept)
{
    Set(Keys::kRestore_Session_InstantSupport_Id, 0);

    EXPECT_TRUE(dispatcher->Send(true));

    ASSERT_EQ(sent.size(), 1u);
    const BCommand& command = sent[0].command;
    EXPECT_EQ(sent[0].clientId, uint32_t(kClientId));
    EXPECT_EQ(command.GetType(), 31);
    EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, 3);
    // The length is checked as well, because a value of 0 alone says little about whether four
    // bytes were written.
    EXPECT_EQ(command.GetParamU32(249).length, 4u);
    EXPECT_EQ(command.GetParamU32(249).value, 0u);
    EXPECT_EQ(command.GetParamU32(7).value, 15u);
    // Parameter 3 carries the id that the note is sent under, parameter 6 the partner who is to be
    // told.
    EXPECT_EQ(command.GetParamU32(3).value, uint32_t(kClientId));
    EXPECT_EQ(command.GetParamU32(6).value, uint32_t(kNotifiedPartnerId));
    EXPECT_FALSE(command.HasParam(37));
    EXPECT_EQ(Logged("COnlineNotificationDispatcher::Send() RestoreSession: OnlineNotification was sent to 111"), 1);

    // Closing clears the due mark, the own id and the instant support id and sets the Windows
    // session from 3 to -1. The partner, the token and its time stay as they were.
    const Note closed{0, kNotifiedPartnerId, 4711, 0, -1, 0, MinutesAgo(5)};
    EXPECT_EQ(CurrentNote(), closed);

    // Nothing is due any more, and the token still counts: a second confirmation changes nothing.
    EXPECT_FALSE(dispatcher->Send(true));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(CurrentNote(), closed);
}

TEST_F(OnlineNotificationTest, TheQuickSupportAndHostEditionsMarkTheirNotification)
{
    // The last row is unmarked and follows marked ones, so the same dispatcher has to look at the
    // module type on each send.
    const struct {
        uint32_t module;
        bool marked;
    } rows[] = {{1, false}, {2, true}, {3, true}, {4, true}, {12, true}, {10, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.module);
        rdhelper::SetModuleType(row.module);
        // The send of the previous row closed the note. Only the due mark needs setting again,
        // since partner, token and time survive the closing.
        Set(Keys::kRestore_Session_Do_Notify, 1);
        sent.clear();
        ASSERT_TRUE(dispatcher->Send(true));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].command.HasParam(37), row.marked);
        if (row.marked) {
            EXPECT_EQ(sent[0].command.GetParamU8(37).length, 1u);
            EXPECT_EQ(sent[0].command.GetParamU8(37).value, 1);
        }
    }
}

TEST_F(OnlineNotificationTest, WhileLoggedOutTheConfirmationWaitsAndTheLoginSendsIt)
{
    Set(Keys::kIs_Logged_In, false);
    // Connected while logged out, so that the later change to logged in is what the dispatcher
    // reacts to.
    dispatcher->ConnectSettings();
    const Note before = CurrentNote();

    EXPECT_FALSE(dispatcher->Send(true));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(CurrentNote(), before);

    Set(Keys::kIs_Logged_In, true);
    // Checked without any waiting: the send happens inside the property change above.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command.GetParamU32(3).value, uint32_t(kClientId));
    EXPECT_EQ(Int(Keys::kRestore_Session_Do_Notify), 0);

    // Logging out and in again finds nothing due.
    Set(Keys::kIs_Logged_In, false);
    Set(Keys::kIs_Logged_In, true);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(OnlineNotificationTest, ANoteWrittenUnderAnotherIdIsSentOnlyOnTheConfirmationAndUnderThatId)
{
    // 333 differs from the current client id 222, which is what holds the note back at the login.
    Set(Keys::kRestore_Session_Own_TS_ID, 333);
    Set(Keys::kIs_Logged_In, false);
    dispatcher->ConnectSettings();

    Set(Keys::kIs_Logged_In, true);
    // The login alone leaves the note due. Only the explicit confirmation below releases it.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(Int(Keys::kRestore_Session_Do_Notify), 1);

    EXPECT_TRUE(dispatcher->Send(true));
    ASSERT_EQ(sent.size(), 1u);
    // The note's own id replaces the client id both in the call to the master and in parameter 3,
    // and is cleared once the note is sent.
    EXPECT_EQ(sent[0].clientId, 333u);
    EXPECT_EQ(sent[0].command.GetParamU32(3).value, 333u);
    EXPECT_EQ(Int(Keys::kRestore_Session_Own_TS_ID), 0);
}

TEST_F(OnlineNotificationTest, ANotificationTheMasterSendCouldNotTakeLeavesTheNoteForTheNextLogin)
{
    masterAnswer = 0;
    Set(Keys::kRestore_Session_InstantSupport_Id, 5);
    const Note before = CurrentNote();

    EXPECT_FALSE(dispatcher->Send(true));
    // The send was tried, yet the note is unchanged. The instant support id is not touched either,
    // as no log line mentions it: that step follows only on a successful send.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(CurrentNote(), before);
    EXPECT_EQ(Logged("OnlineNotification was sent to"), 0);
    EXPECT_EQ(Logged("OnlineNotification to 111 could not be sent"), 1);
    EXPECT_EQ(Logged("InstantSupport-Id"), 0);

    masterAnswer = 1;
    EXPECT_TRUE(dispatcher->Send(true));
    EXPECT_EQ(Int(Keys::kRestore_Session_Do_Notify), 0);
}

// The confirmation (Send(true)) on notes that are not sent: which ones stay and which are erased.
TEST_F(OnlineNotificationTest, NotesThatAreNotSentStayWhileTheyMayStillComeAndAreErasedOnceStale)
{
    // With the due mark at 0 the age decides. The clock stands at 12:00:00, so a note from
    // 11:00:00 stays and one from 10:59:59 goes. An empty time counts as stale, but a note without
    // a partner is left alone even at 61 minutes.
    const struct {
        const char* name;
        int32_t doNotify;
        int32_t notifyId;
        bool loggedIn;
        std::wstring tokenTime;
        bool erased;
    } rows[] = {
        {"30 minutes old", 0, kNotifiedPartnerId, true, MinutesAgo(30), false},
        {"exactly an hour old", 0, kNotifiedPartnerId, true, MinutesAgo(60), false},
        {"in the future", 0, kNotifiedPartnerId, true, MinutesAgo(-10), false},
        {"61 minutes old", 0, kNotifiedPartnerId, true, MinutesAgo(61), true},
        {"an hour and a second old", 0, kNotifiedPartnerId, true, TokenText(kNowSeconds - 3601), true},
        {"without a time", 0, kNotifiedPartnerId, true, L"", true},
        {"without a partner", 0, 0, true, MinutesAgo(61), false},
        {"due but without a partner", 1, 0, true, MinutesAgo(61), false},
        // Due notes wait for the login however old they are.
        {"due, logged out and a day old", 1, kNotifiedPartnerId, false, MinutesAgo(24 * 60), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every field is written again for each row, because an erased note has lost them all. The
        // values differ from the cleared ones, so 333, 3 and 5 turning into 0, -1 and 0 shows the
        // erasing.
        Set(Keys::kRestore_Session_Do_Notify, row.doNotify);
        Set(Keys::kRestore_Session_Notify_ID, row.notifyId);
        // ConnectSettings was not called in this test, so switching the login state between rows
        // sends nothing by itself.
        Set(Keys::kIs_Logged_In, row.loggedIn);
        Set(Keys::kRestore_Session_Token, 4711);
        Set(Keys::kRestore_Session_Token_Time, row.tokenTime);
        Set(Keys::kRestore_Session_Own_TS_ID, 333);
        Set(Keys::kRestore_Session_WinSession_Id, 3);
        Set(Keys::kRestore_Session_InstantSupport_Id, 5);
        const Note before = CurrentNote();

        EXPECT_FALSE(dispatcher->Send(true));
        EXPECT_TRUE(sent.empty());
        if (row.erased)
            EXPECT_EQ(CurrentNote(), (Note{0, 0, 0, 0, -1, 0, L""}));
        else
            EXPECT_EQ(CurrentNote(), before);
    }
}

TEST_F(OnlineNotificationTest, AnUnreadableTokenTimeIsLoggedAndCountsAsExpired)
{
    // Some texts have a wrong length. Others have the right 15 characters but name no real time,
    // such as 30 February, month 13 or hour 24, or end in a letter.
    const std::wstring texts[] = {L"garbage",         L"20240501",         L"20240501T",       L"2024051T120000",
                                  L"20240230T120000", L"20241301T120000",  L"20240501T240000", L"20240501T1200",
                                  L"20240501T12000x", L"20240501T120000Z", L"2024-05-01T12:00:00"};
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(text));
        Set(Keys::kRestore_Session_Token_Time, text);
        EXPECT_FALSE(dispatcher->IsTokenValid());
        EXPECT_EQ(
            LoggedAtEnd("COnlineNotificationDispatcher::Send: Invalid token time: " + rdhelper::WStringToUtf8(text)), 1);
    }
    // And the note goes.
    Set(Keys::kRestore_Session_Do_Notify, 0);
    // The note still holds the last text of the list, which names the clock's present moment. It
    // is erased because its form is wrong, not because of its age, and Send(false) does this too.
    EXPECT_FALSE(dispatcher->Send(false));
    EXPECT_EQ(Int(Keys::kRestore_Session_Notify_ID), 0);
    EXPECT_EQ(settings->GetString(Keys::kRestore_Session_Token_Time), L"");
}

TEST_F(OnlineNotificationTest, WithoutAnInstantSupportHandlerTheCodeIsDroppedButTheNotificationGoes)
{
    Set(Keys::kRestore_Session_InstantSupport_Id, 5);

    EXPECT_TRUE(dispatcher->Send(true));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(Logged("!! COnlineNotificationDispatcher::Send() Couldn't register InstantSupport-Id 5 for reconnect, "
                     "InstantSupportCommandHandler is NULL"),
              1);
    // The id is cleared although nothing was registered, so a later send does not try it again.
    EXPECT_EQ(Int(Keys::kRestore_Session_InstantSupport_Id), 0);
    // Asking did not make a handler.
    EXPECT_EQ(InstantSupportCommandHandler::GetExistingInstance(), nullptr);
}

TEST_F(OnlineNotificationTest, TheInstantSupportCodeIsRegisteredAgainForTheOwnClientThroughADummyConnector)
{
    const auto processes = std::make_shared<RecordingProcesses>();
    rdnetwork::InterProcessNetworkInstance.Set(processes);
    // The dispatcher uses only a handler that already exists, so the test has to create one first.
    ASSERT_NE(InstantSupportCommandHandler::GetInstance(), nullptr);
    Set(Keys::kRestore_Session_InstantSupport_Id, 5);

    EXPECT_TRUE(dispatcher->Send(true));

    EXPECT_EQ(Logged("COnlineNotificationDispatcher::Send() Register InstantSupport-Id 5 for reconnect"), 1);
    ASSERT_EQ(processes->registrations.size(), 1u);
    const BCommand& registration = processes->registrations[0].command;
    EXPECT_EQ(registration.GetType(), 72);
    EXPECT_EQ(registration.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassIpcControl);
    EXPECT_EQ(registration.GetParamU32(BCommand::ParamRequestId).value, 1u);
    EXPECT_EQ(registration.GetParamU32(1).length, 4u);
    EXPECT_EQ(registration.GetParamU32(1).value, 0u);
    EXPECT_EQ(registration.GetParamU32(2).value, 17u);
    // Parameter 4 holds a whole second command in its serialized form. The instant support id 5
    // from the note travels in that inner command.
    const BCommand data = BCommand::FromBuffer(registration.GetParam(4));
    EXPECT_EQ(data.GetType(), 1);
    EXPECT_EQ(data.GetParamU8(BCommand::ParamCommandClass).value, 21);
    EXPECT_EQ(data.GetParamU32(1).value, 5u);

    const auto& sender = processes->registrations[0].sender;
    ASSERT_NE(std::dynamic_pointer_cast<DummyProcessConnectorForInstantSupportRegistration>(sender), nullptr);
    // The registration is made in the name of the own client, 222, not of the partner 111 who gets
    // the notification.
    EXPECT_EQ(sender->GetHalvornID(), uint32_t(kClientId));
    // Never authenticated: the IPC server answers nobody through it.
    EXPECT_EQ(sender->GetIPCAuthStatus(), rdhelper::CProcessConnector::IPCAuthNone);
    EXPECT_EQ(Int(Keys::kRestore_Session_InstantSupport_Id), 0);
}

TEST_F(OnlineNotificationTest, WithoutAnIpcServerTheHandlerOnlyLogs)
{
    const auto handler = InstantSupportCommandHandler::GetInstance();
    EXPECT_EQ(InstantSupportCommandHandler::GetInstance(), handler);
    EXPECT_EQ(InstantSupportCommandHandler::GetExistingInstance(), handler);

    // The fixture sets no IPC network, so the handler finds none and has nothing to pass the
    // registration to.
    handler->SendProviderRegistrationAfterRemoteReboot(5);
    EXPECT_EQ(Logged("!! InstantSupportCommandHandler::SendProviderRegistrationAfterRemoteReboot: IPC_Network is NULL"),
              1);

    InstantSupportCommandHandler::ReleaseInstance();
    EXPECT_EQ(InstantSupportCommandHandler::GetExistingInstance(), nullptr);
    // The test still holds the old handler, so the new one cannot land at the same address and the
    // comparison is reliable.
    EXPECT_NE(InstantSupportCommandHandler::GetInstance(), handler);
}

TEST_F(OnlineNotificationTest, AGoneDispatcherNoLongerWatchesTheLogin)
{
    Set(Keys::kIs_Logged_In, false);
    dispatcher->ConnectSettings();
    // This drops the test's only reference. If the settings connection kept the dispatcher alive,
    // the login below would still send the note.
    dispatcher.reset();
    Set(Keys::kIs_Logged_In, true);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(Int(Keys::kRestore_Session_Do_Notify), 1);
}

TEST_F(OnlineNotificationTest, TheProcessDispatcherSendsThroughTheMasterLink)
{
    // This instance is not the fixture's dispatcher, so its sends do not land in the sent list and
    // are followed through the log instead.
    const auto process = COnlineNotificationDispatcher::GetInstance();
    EXPECT_EQ(COnlineNotificationDispatcher::GetInstance(), process);
    const Note before = CurrentNote();

    // No machine ID for the server yet: the master link refuses, and the note stays.
    rdhelper::SetClientIdForServer(nullptr, 0, L"");
    EXPECT_FALSE(process->Send(false));
    EXPECT_EQ(Logged("CSendCommandToMaster::SendBCommandToMaster: CC=3 CT=31"), 1);
    EXPECT_EQ(Logged("SendBCommandToMaster: machine Halvorn ID = 0, session Halvorn ID = 222"), 1);
    EXPECT_EQ(CurrentNote(), before);
}

TEST(OnlineNotificationDummyConnectorTest, StandsForAProcessOfThisUserThatTakesEverythingAndSendsNothing)
{
    // A weak pointer watches the connector without keeping it alive, so the check after the block
    // shows whether somebody else holds it.
    std::weak_ptr<DummyProcessConnectorForInstantSupportRegistration> kept;
    {
        const auto connector = DummyProcessConnectorForInstantSupportRegistration::Create(4242);
        kept = connector;
        EXPECT_EQ(connector->GetHalvornID(), 4242u);
        EXPECT_EQ(connector->GetVerifiedUserID(), std::optional<uint32_t>(getuid()));
        BCommand command(72, BCommand::ClassIpcControl);
        command.SetParamU32(1, 9);
        EXPECT_TRUE(connector->SendBCommand(command));
        EXPECT_TRUE(connector->SendBCommand(BCommand()));
        EXPECT_EQ(connector->ReadBCommand(), nullptr);
        EXPECT_FALSE(connector->IsConnectionBroken(boost::system::error_code()));
        connector->Stop();
        connector->Close(rdhelper::CProcessConnector::EventClosed);
        EXPECT_EQ(connector->ReadBCommand(), nullptr);
        // Caught by hand so that the message can be compared as well as the type.
        try {
            connector->GetEventStrand();
            ADD_FAILURE() << "no strand expected";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Not implemented");
        }
    }
    // Kept by the process-wide list after the last user let go.
    EXPECT_FALSE(kept.expired());
}

} // namespace
