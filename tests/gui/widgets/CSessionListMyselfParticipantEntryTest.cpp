// The own row's request to become the presenter of a meeting: of the service while nobody presents
// (and the session holds still until it is handed over), of the presenter otherwise; only one
// nomination at a time; and the automatic start of presenting that the row marks first.
#include "ui/widgets/CSessionListMeetingParticipantEntry.h"

#include "support/ControllingSessionFixture.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingCommands.h"

#include <string>
#include <gtest/gtest.h>

namespace csessionlistmyselfparticipantentrytest {
namespace {

using rdgui::CSessionListMyselfParticipantEntry;
using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using Entry = CSessionListMyselfParticipantEntry;

constexpr uint32_t kSessionId = 7731;
// Both identifiers carry the same session number, so only the second part tells the own
// participant from the other one.
const ParticipantIdentifier kOwnId{kSessionId, 501};
const ParticipantIdentifier kOtherId{kSessionId, 502};

class MyselfEntryTest : public rdtest::ControllingSessionFixture {
protected:
    MyselfEntryTest() : ControllingSessionFixture(kSessionId, kOtherId, 25) {}

    // The meeting with the own participant and another, their roles and the own state value.
    void Start(uint32_t ownRoles, uint32_t otherRoles, uint32_t ownLevel = 0)
    {
        // The own identifier is set before anyone is added, and both additions happen between the
        // start and the end of the full synchronisation. Each is expected to return 2.
        manager->SetMyParticipantIdentifier(kOwnId);
        manager->MarkFullSynchronisationStarted();
        auto own = rdtest::meeting::Participant(kOwnId, ownRoles, L"Me");
        own->SetParamU32(rdshared::CParticipantManager::kParamStatus, ownLevel);
        ASSERT_EQ(manager->AddParticipant(*own), 2u);
        ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(kOtherId, otherRoles, L"Other")), 2u);
        manager->SynchronizationComplete();
        auto parameters = std::make_shared<rdshared::CConnectParam>();
        parameters->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
        parameters->ParticipantManager = manager;
        StartSession(parameters);
        // This is the fixture's own params, not the local variable parameters, and the call
        // follows StartSession.
        manager->SetConnectParams(params);
        // Stores an empty nomination, which reads back as 0. The settings outlive a single Start,
        // so without this a value left by an earlier pass would count as a pending request and
        // block the next one.
        Nominated(ParticipantIdentifier());
    }
    void Nominated(const ParticipantIdentifier& id)
    {
        // The setting is a signed 64-bit number, so the packed identifier is cast here and cast
        // back in StoredNomination.
        settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, int64_t(id.ToUInt64()), true,
                           rdhelper::ChangedByUser);
    }
    uint64_t StoredNomination() const
    {
        return uint64_t(settings->GetInt64(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter));
    }
    // Class and type must both match. The copies keep the order in which the link recorded them
    // and cover the whole test so far, not just the latest call.
    std::vector<BCommand> Sent(uint8_t commandClass, uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass &&
                sent.command.GetType() == type)
                found.push_back(sent.command);
        return found;
    }
    // Looks the socket up by its number on each call, so a caller that may run before a session
    // exists has to check the result, as the loop in the last test does.
    std::shared_ptr<rdshared::CPseudoSocket> Socket() const { return rdshared::CPseudoSocket::Find(kSessionId); }
    // Builds a new row for each call. A second request that is refused therefore cannot be refused
    // by something kept in the row itself; the state that counts lies outside it.
    Entry OwnRow() const { return Entry(client, kOwnId); }

    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log;
    // The last test replaces this manager before each Start, so that participants from one pass do
    // not carry over to the next.
    std::shared_ptr<rdshared::CParticipantManager> manager = std::make_shared<rdshared::CParticipantManager>();
};

TEST_F(MyselfEntryTest, WithoutAPresenterTheServiceIsAskedOnceAndTheSessionHoldsStill)
{
    Start(CParticipant::RoleOrganizer, 0);
    OwnRow().ChangePresenter();
    const auto asked = Sent(BCommand::ClassSessionControl, Entry::kTypeNoPresenter);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].GetParamU32(Entry::kParamNoPresenter).value, Entry::kNoPresenterValue);
    EXPECT_FALSE(Socket()->IsEnabled());
    EXPECT_EQ(StoredNomination(), kOwnId.ToUInt64());
    EXPECT_EQ(Logged("DC: Initiate(client) nominate myself as presenter, while no presenter available"), 1);

    // Pending: a second request goes nowhere.
    Socket()->SetEnabled(true);
    // The nomination from the first call is still stored. The socket was enabled again by hand, so
    // a disabled socket cannot be the reason why this second call sends nothing.
    OwnRow().ChangePresenter();
    EXPECT_EQ(Sent(BCommand::ClassSessionControl, Entry::kTypeNoPresenter).size(), 1u);
    // The stored value as the setting holds it: session in the low word, client in the high.
    EXPECT_EQ(Logged("CheckAndSetAsPresenterNominatedId nominated pid " + std::to_string(kOwnId.ToUInt64()) + " not unknown"),
              1);
}

TEST_F(MyselfEntryTest, APresenterIsAskedToHandOverToTheOwnParticipant)
{
    // The other participant now holds the presenter role, which turns the request from a session
    // command into a meeting command.
    Start(CParticipant::RoleOrganizer, CParticipant::RolePresenter);
    OwnRow().ChangePresenter();
    EXPECT_TRUE(Sent(BCommand::ClassSessionControl, Entry::kTypeNoPresenter).empty());
    const auto handover = Sent(BCommand::ClassMeeting, Entry::kTypeHandover);
    ASSERT_EQ(handover.size(), 1u);
    // The receiver of the role is the own participant and the giver is the current presenter;
    // swapping the two would ask for the opposite handover.
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(handover[0].GetParam(Entry::kParamHandoverTo)), kOwnId);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(handover[0].GetParam(Entry::kParamHandoverFrom)), kOtherId);
    // The length shows that a four-byte parameter was really sent; its value is not checked here.
    EXPECT_EQ(handover[0].GetParamU32(Entry::kParamHandoverZero).length, 4u);
    // Unlike the request to the service, a handover between participants leaves the socket
    // enabled.
    EXPECT_TRUE(Socket()->IsEnabled());
}

TEST_F(MyselfEntryTest, AnEndedSessionOrAnotherPendingNominationSendsNothing)
{
    Start(CParticipant::RoleOrganizer, 0);
    // A nomination blocks the request even when it names somebody else, and the stored value must
    // not be overwritten by the own identifier.
    Nominated(kOtherId);
    OwnRow().ChangePresenter();
    EXPECT_EQ(StoredNomination(), kOtherId.ToUInt64());
    Nominated(ParticipantIdentifier());
    // An empty weak pointer locks to null, just as the pointer to a session that has ended does.
    // The nomination was cleared just before, so a pending request cannot explain the silence.
    Entry orphan(std::weak_ptr<rdgui::CServerClientBaseGUI>{}, kOwnId);
    orphan.ChangePresenter();
    // Still 0, so the call gave up before it stored a nomination. Otherwise a dead session would
    // leave a request pending that nobody answers.
    EXPECT_EQ(StoredNomination(), 0u);
    EXPECT_TRUE(Sent(BCommand::ClassSessionControl, Entry::kTypeNoPresenter).empty());
    EXPECT_TRUE(Sent(BCommand::ClassMeeting, Entry::kTypeHandover).empty());
}

// The own state value 2 becomes 1 (showing) for a presenter whose screen is being sent, or for a
// participant that the access control starts presenting at once.
TEST_F(MyselfEntryTest, TheAutomaticStartMarksTheOwnParticipantFirst)
{
    // The roles and the level go into Start, sessionState and autoStart are set after it, and
    // expected is the level once the request has been made.
    struct Case {
        const char* name;
        uint32_t roles, level;
        int32_t sessionState;
        bool autoStart;
        uint32_t expected;
    };
    // With the presenter role, session state 1 turns level 2 into 1, while states 2 and 3 leave
    // it, even with autoStart. Without that role autoStart is enough, even in state 3. Level 0
    // stays 0 although autoStart is on.
    const Case cases[] = {
        {"presenter sending", CParticipant::RolePresenter | CParticipant::RoleOrganizer, 2, 1, false, 1},
        {"presenter paused", CParticipant::RolePresenter | CParticipant::RoleOrganizer, 2, 2, false, 2},
        {"auto-start", CParticipant::RoleOrganizer, 2, 3, true, 1},
        {"auto-start, presenting", CParticipant::RolePresenter, 2, 3, true, 2},
        {"other state value", CParticipant::RoleOrganizer, 0, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass starts a session under the same number, so the old client and its socket have
        // to go first.
        client.reset();
        if (const auto socket = Socket())
            socket->Close(true);
        manager = std::make_shared<rdshared::CParticipantManager>();
        Start(c.roles, 0, c.level);
        settings->SetValue(rdshared::UserSettingsKeys::Current_Session_State, c.sessionState, true, rdhelper::ChangedByUser);
        settings->SetValue(rdshared::UserSettingsKeys::AccessControl_AC_Pres_Autostart, c.autoStart, true,
                           rdhelper::ChangedByUser);
        OwnRow().ChangePresenter();
        // Reads back the value that Start wrote through kParamStatus.
        EXPECT_EQ(manager->GetParticipant(kOwnId).GetLevel(), c.expected);
    }
}

} // namespace
} // namespace csessionlistmyselfparticipantentrytest
