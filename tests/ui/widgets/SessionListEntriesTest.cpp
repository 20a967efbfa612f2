// The session-list rows: the commands of presenter hand-over and change of direction with their
// "DC: " lines, withdrawing remote control, the three-state answers of each kind of row, and the
// row menu's tags.
#include "ui/widgets/SessionListFixture.h"

#include "core/BCommand.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/host/CServerControl.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/host/CServerThreadInfo.h"
#include "session/CEventProperties.h"
#include "session/ClientSettingsKeys.h"
#include "session/EventType.h"
#include "session/MeetingAccessControl.h"
#include "session/RCAccessControlSettings.h"
#include "support/BuddyListTree.h"
#include "support/FakeControlPanel.h"
#include "support/FakeDialogViews.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "ui/widgets/CSessionListMeetingParticipantEntry.h"
#include "ui/widgets/CSessionListPartnerEntry.h"
#include "ui/widgets/SessionListEntryMenu.h"
#include "ui/widgets/SessionListParticipantEntryBase.h"

#include <gtest/gtest.h>

namespace sessionlisttest {
namespace {

using rdgui::CSessionListMyselfParticipantEntry;
using rdgui::CSessionListPartnerEntry;
using rdgui::CSessionListPartnerParticipantEntry;
using rdgui::SessionListEntryMenu;
using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using Entry = rdgui::ISessionListParticipantEntry;

// Another participant's row whose sockets are this session's.
class PartnerRow : public CSessionListPartnerParticipantEntry {
public:
    using CSessionListPartnerParticipantEntry::CSessionListPartnerParticipantEntry;

protected:
    // Whatever participant is asked for, the session's own pseudo socket is the answer. Commands
    // meant for another participant therefore end up on the link that Sent() reads.
    std::shared_ptr<rdshared::CPseudoSocket> FindParticipantSocket(const ParticipantIdentifier&) const override
    {
        return rdshared::CPseudoSocket::GetOrCreate(kSessionId);
    }
};

// Records the entry calls a menu item makes.
class RecordingEntry : public CSessionListPartnerEntry {
public:
    // Built without a session. The menu actions tested with it are overridden to write a line to
    // the list, so none of them needs one.
    RecordingEntry() : CSessionListPartnerEntry({}, Other(1)) {}
    // Audio counts as held whatever bits are asked for, and every other right as missing. That is
    // why the audio item takes its right away in the tag table below while the other rights items
    // grant theirs.
    bool HasRights(uint32_t kind, uint32_t) const override { return kind == kRightAudio; }
    // Remote control reads as on, so its menu item has to switch it off.
    uint32_t GetRemoteControlState() const override { return kShownOn; }
    void SetRights(uint32_t kind, uint32_t bits, bool grant) override
    {
        calls.push_back("rights " + std::to_string(kind) + " " + std::to_string(bits) + (grant ? " grant" : " take"));
    }
    void SetRemoteControl(bool enable) override { calls.push_back(enable ? "control on" : "control off"); }
    void OpenChat() override { calls.push_back("chat"); }
    void ChangePresenter() override { calls.push_back("presenter"); }
    void NominateOrganizer() override { calls.push_back("organizer"); }
    void Close() override { calls.push_back("close"); }
    void AddContact() override { calls.push_back("contact"); }
    void ShowConnectionInfo() override { calls.push_back("info"); }

    mutable std::vector<std::string> calls;
};

// Records the clipboard's start and stop for a participant, and how many remote-control commands had
// left the session by then.
class RecordingTransceivers : public rdgui::DataTransceiverManagerGUI {
public:
    // One clipboard call together with the number of commands sent by that moment. The number is
    // what proves the order of the two.
    struct Call {
        ParticipantIdentifier participant;
        bool enable;
        size_t sentBefore;
        // Compares member by member, which lets a test compare whole vectors of calls.
        bool operator==(const Call&) const = default;
    };
    // The count comes from a callback because it must be taken while the clipboard call runs;
    // counting after the test's action would lose the order.
    explicit RecordingTransceivers(std::function<size_t()> sent) : m_sent(std::move(sent)) {}
    // Records and does not call the base, so no real clipboard is started or stopped.
    void UpdateParticipantClipboard(const ParticipantIdentifier& participant, bool enable,
                                    const RCAccessControl&) override
    {
        calls.push_back({participant, enable, m_sent()});
    }
    std::vector<Call> calls;

private:
    std::function<size_t()> m_sent;
};

// Adds replaceable user settings to the shared session set-up. They are installed globally for as
// long as the test lives, because the rows read and write their pending nominations and direction
// changes there.
class SessionListEntriesTest : public testing::Test, public SessionListSetup {
protected:
    SessionListEntriesTest() { rdshared::UserSettingsInstance.Set(settings); }
    ~SessionListEntriesTest() override { rdshared::UserSettingsInstance.Reset(); }

    // The entries of others are the roles of Other(1), Other(2) and so on, in that order. The
    // manager is made first, and the session is then built on the connect parameters.
    void MakeSession(uint32_t mode, uint32_t ownRoles, const std::vector<uint32_t>& others, int side = 2)
    {
        MakeManager(mode, ownRoles, others);
        session = std::make_shared<Session>(params, side);
        session->SetSocket(rdshared::CPseudoSocket::GetOrCreate(kSessionId));
    }
    // The commands that left through the session's socket, of the type.
    std::vector<BCommand> Sent(uint8_t type) const
    {
        // The link also carries commands that did not pass the pseudo socket, and the send-class
        // parameter tells those apart. The type alone is filtered, so a test that cares about the
        // command class checks it itself.
        std::vector<BCommand> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == type && sent.command.HasParam(rdshared::CPseudoSocket::ParamSendClass))
                found.push_back(sent.command);
        return found;
    }
    static ParticipantIdentifier Id(const BCommand& command, uint8_t param)
    {
        return ParticipantIdentifier::FromBuffer(command.GetParam(param));
    }
    // Counts lines that contain the text, each line once however often the text occurs in it.
    // Fragments are enough, so tests can leave out the changing parts such as participant names.
    static int Count(const std::vector<std::string>& lines, const std::string& text)
    {
        int count = 0;
        for (const auto& line : lines)
            count += line.find(text) != std::string::npos;
        return count;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(SessionListEntriesTest, BecomingPresenterWithoutAPresenterAsksTheService)
{
    // The one other participant has role value 0, so the meeting has no presenter. With the role 1
    // of the next test the same click turns into a hand-over.
    MakeSession(CConnectParam::ModeMeeting, 4, {0});
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    CSessionListMyselfParticipantEntry(session, kOwn).ChangePresenter();
    const auto sent = Sent(9);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSessionControl);
    EXPECT_EQ(sent[0].GetParamU32(2).value, 4u);
    EXPECT_EQ(Count(log.Lines(), "DC: Initiate(client) nominate myself as presenter, while no presenter available"), 1);
    // The nomination is stored even when it is one's own, so a second attempt can see that one is
    // pending.
    EXPECT_EQ(rdgui::SessionListParticipantEntryBase::ReadParticipantSetting(
                  rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter),
              kOwn);
}

TEST_F(SessionListEntriesTest, BecomingPresenterBesideOneIsAHandoverFromIt)
{
    MakeSession(CConnectParam::ModeMeeting, 4, {1});
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    CSessionListMyselfParticipantEntry(session, kOwn).ChangePresenter();
    // With a presenter present the service is not asked; the change goes out as a meeting command
    // of type 18 instead.
    EXPECT_TRUE(Sent(9).empty());
    const auto sent = Sent(18);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassMeeting);
    // Parameter 100 names the participant who takes over and parameter 2 the one who gives up the
    // role.
    EXPECT_EQ(Id(sent[0], 100), kOwn);
    EXPECT_EQ(sent[0].GetParamU32(4).value, 0u);
    EXPECT_EQ(Id(sent[0], 2), Other(1));
    EXPECT_EQ(Count(log.Lines(), "DC: Initiate(client) presenter handover from participant \""), 1);
}

TEST_F(SessionListEntriesTest, HandingThePresentationToAParticipant)
{
    // The value 10 comes back as parameter 5 of the question checked below, which shows that the
    // question's timeout is read from this setting.
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, int32_t(10), true,
                          rdhelper::ChangedByLogic);
    struct Case {
        std::vector<uint32_t> others; // the roles of Other(1), Other(2); the row is Other(2)'s
        uint8_t type;
        const char* line;
    };
    // Without a presenter the chosen participant is asked first, with type 22. With Other(1)
    // presenting, the hand-over from Other(1) to Other(2) is sent with type 18.
    for (const Case& c : {Case{{0, 0}, 22, "DC: Initiate(participant) participant \""},
                          Case{{1, 0}, 18, "DC: Initiate(participant) presenter handover from participant \""}}) {
        SCOPED_TRACE(c.line);
        // Each case gets a link of its own, so Sent() does not count the commands of the case
        // before. The link is swapped into the fixture and installed globally, so the rows write
        // to the same link the test reads.
        SessionListSetup fresh;
        std::swap(link, fresh.link);
        rdshared::InterProcessSharedInstance.Set(link);
        MakeSession(CConnectParam::ModeMeeting, 4, c.others);
        // The case before ends with Other(2) nominated. Left in place, that nomination would stop
        // this hand-over.
        rdgui::SessionListParticipantEntryBase::WriteParticipantSetting(
            rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, {});
        rdtest::LogCapture log(rdhelper::LogLevel::Info);
        PartnerRow(session, Other(2), kOwn).ChangePresenter();
        const auto sent = Sent(c.type);
        ASSERT_EQ(sent.size(), 1u);
        // The question names the participant asked in 247 and the own participant in 3.
        if (c.type == 22) {
            EXPECT_EQ(sent[0].GetParamU32(245).value, 1u);
            EXPECT_EQ(Id(sent[0], 247), Other(2));
            EXPECT_EQ(sent[0].GetParamU32(1).value, 7u);
            EXPECT_EQ(Id(sent[0], 3), kOwn);
            EXPECT_EQ(sent[0].GetParamU32(5).value, 10u);
        } else {
            EXPECT_EQ(Id(sent[0], 100), Other(2));
            EXPECT_EQ(Id(sent[0], 2), Other(1));
        }
        EXPECT_EQ(Count(log.Lines(), c.line), 1);
        EXPECT_EQ(rdgui::SessionListParticipantEntryBase::ReadParticipantSetting(
                      rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter),
                  Other(2));
        // The fixture's own link has to be back in place before the local set-up is destroyed at
        // the end of the pass.
        std::swap(link, fresh.link);
        rdshared::InterProcessSharedInstance.Set(link);
    }
}

TEST_F(SessionListEntriesTest, APendingNominationStopsTheNextHandover)
{
    MakeSession(CConnectParam::ModeMeeting, 4, {0, 0});
    // Stands for a nomination of Other(1) that has not been settled yet.
    rdgui::SessionListParticipantEntryBase::WriteParticipantSetting(
        rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, Other(1));
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    // The click is for Other(2), not for the participant already nominated: any open nomination
    // blocks, not just one for the same row.
    PartnerRow(session, Other(2), kOwn).ChangePresenter();
    EXPECT_TRUE(Sent(22).empty());
    EXPECT_EQ(Count(log.Lines(), "CheckAndSetAsPresenterNominatedId nominated pid"), 1);
}

TEST_F(SessionListEntriesTest, WithdrawingRemoteControlDeniesItFirstThenTellsTheParticipant)
{
    MakeSession(CConnectParam::ModeMeeting, 1, {0});
    params->AccessControl = rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::Custom);
    // Starts as allowed, so the denial found after the call can only come from the call.
    params->AccessControl.setRemoteControl(rdclientbase::RCAccessControl::Allowed);
    PartnerRow row(session, Other(1), kOwn);
    row.SetRemoteControl(false);
    EXPECT_EQ(params->AccessControl.getRemoteControl(), rdclientbase::RCAccessControl::Denied);
    const auto sent = Sent(19);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Id(sent[0], 247), Other(1));
    EXPECT_EQ(sent[0].GetParamU8(0).value, 1u);
}

TEST_F(SessionListEntriesTest, TheClipboardFollowsRemoteControlGivenAndTakenBeforeTheParticipantHears)
{
    MakeSession(CConnectParam::ModeMeeting, 1, {0});
    // Both ends get full meeting access, so giving remote control is not held back by the
    // meeting's rights.
    manager->SetMeetingAccessControl(kOwn, ::MeetingAccessControl(::MeetingAccessControl::MeetingFullAccess));
    manager->SetMeetingAccessControl(Other(1),
                                     ::MeetingAccessControl(::MeetingAccessControl::MeetingFullAccess));
    params->AccessControl = RCAccessControl(RCAccessControl::Custom);
    // Type 19 is the command that tells the participant of remote control given or taken, so the
    // count says how many of these had been sent when the clipboard was called.
    const auto transceivers = std::make_shared<RecordingTransceivers>([this] { return Sent(19).size(); });
    session->SetDataTransceiverManager(transceivers);
    PartnerRow row(session, Other(1), kOwn);
    row.SetRemoteControl(true);
    row.SetRemoteControl(false);
    using Call = RecordingTransceivers::Call;
    // Giving: the clipboard starts with 0 commands sent, then the first goes out. Taking: it stops
    // with 1 sent, then the second goes out. In the wrong order the counts would read 1 and 2.
    EXPECT_EQ(transceivers->calls, (std::vector<Call>{{Other(1), true, 0}, {Other(1), false, 1}}));
    EXPECT_EQ(Sent(19).size(), 2u);
    // The recording manager's callback refers to this test, so it is taken off the session before
    // the test's state goes away.
    session->SetDataTransceiverManager(nullptr);
}

// Removing a participant from its row also ends its admission without asking, by its number and by
// its account.
TEST_F(SessionListEntriesTest, AParticipantRemovedFromItsRowIsNoLongerLetInUnasked)
{
    constexpr uint32_t kAccount = 4711;
    // Nobody is joined here, because the participant has to enter with an account number, which
    // the set-up's list of roles does not give.
    MakeSession(CConnectParam::ModeMeeting, 4, {});
    auto join = rdtest::meeting::Participant(Other(1), 0, L"P1");
    join->SetParamU32(127, 25);
    join->SetParamU32(rdshared::CParticipantManager::kParamAccountId, kAccount);
    manager->Received_MeetingCommand(join);
    auto& pending = manager->GetPendingParticipants();
    // Accepts any account for any participant, so whether a request is let in depends on the
    // entries alone.
    pending.SetAccountVerifier([](const ParticipantIdentifier&, uint32_t) { return true; });
    const auto request = [](const ParticipantIdentifier& who, uint32_t account) {
        BCommand command(1, BCommand::ClassMeeting);
        command.SetParamBuffer(rdclientbase::PendingParticipantsList::kParamParticipant, who.ToBuffer());
        command.SetParamU32(rdclientbase::PendingParticipantsList::kParamAccountId, account);
        return command;
    };
    // The two requests separate the two entries. The first shares only the participant number of
    // Other(1), with another session number and account 0; the second shares only account 4711,
    // with number 999.
    const ParticipantIdentifier sameNumber{kSessionId + 5, Other(1).GetHigh()};
    const ParticipantIdentifier otherNumber{kSessionId + 1, 999};
    pending.AddAutoAcceptEntry(uint32_t(Other(1).GetHigh()), false);
    pending.AddAutoAcceptEntry(kAccount, true);
    // Both ways in must work beforehand, otherwise the refusals after Close would prove nothing.
    ASSERT_TRUE(pending.IsAutoAccepted(request(sameNumber, 0)));
    ASSERT_TRUE(pending.IsAutoAccepted(request(otherNumber, kAccount)));
    PartnerRow(session, Other(1), kOwn).Close();
    EXPECT_FALSE(pending.IsAutoAccepted(request(sameNumber, 0)));
    EXPECT_FALSE(pending.IsAutoAccepted(request(otherNumber, kAccount)));
}

// Adding as a contact is offered for another participant's account while signed in, the list
// lacking it and holding a group for new contacts; never on the own row.
TEST_F(SessionListEntriesTest, AddingAsContactIsOfferedOnlyForAnotherAccountTheListLacks)
{
    constexpr uint32_t kAccount = 4711;
    MakeSession(CConnectParam::ModeMeeting, 4, {});
    // The own participant gets an account too, 4712 beside the partner's 4711, so its row is not
    // refused merely for lacking one.
    for (const auto& [who, account] : {std::pair{kOwn, kAccount + 1}, std::pair{Other(1), kAccount}}) {
        auto join = rdtest::meeting::Participant(who, who == kOwn ? 4 : 0, L"P");
        join->SetParamU32(127, 25);
        join->SetParamU32(rdshared::CParticipantManager::kParamAccountId, account);
        manager->Received_MeetingCommand(join);
    }
    const auto root = std::make_shared<rdgui::CBListRoot>();
    rdgui::ListRootInstance.Set(root);
    const auto signedIn = [&](bool value) {
        settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, value, false, rdhelper::ChangedByLogic);
    };
    signedIn(true);
    const PartnerRow other(session, Other(1), kOwn);
    const CSessionListMyselfParticipantEntry myself(session, kOwn);
    // Signed in, with an account the list lacks: the missing group is the one thing that stands in
    // the way.
    EXPECT_FALSE(other.CanAddContact()) << "no group for new contacts";
    rdgui::tGroupRecord group;
    group.groupId = 1;
    group.flag80 = true;
    root->AddGroup(group);
    EXPECT_TRUE(other.CanAddContact());
    EXPECT_FALSE(myself.CanAddContact());
    signedIn(false);
    EXPECT_FALSE(other.CanAddContact());
    signedIn(true);
    // Signed in again and with the group still there, so the refusal that follows comes from the
    // contact now holding account 4711.
    rdtest::AddContact(*root, 1, kAccount, L"P1");
    EXPECT_FALSE(other.CanAddContact());
    // The list root is global and is cleared so that later tests do not meet this one's group and
    // contact.
    rdgui::ListRootInstance.Reset();
}

TEST_F(SessionListEntriesTest, AnIncomingPartnerRowShowsRemoteControlByBothAccessValues)
{
    using V = RCAccessControl;
    struct Case {
        V::AccessValue own, partner;
        bool blocked;
        uint32_t state;
    };
    // The two access values decide whether the state is shown at all, and blocked chooses between
    // on and off only for a pair that is shown. Allowed with Allowed is on, or off when blocked;
    // Denied with AfterConfirmation stays hidden although blocked. AfterConfirmation on the own
    // side is shown against AfterConfirmation but not against Allowed.
    for (const Case& c : {Case{V::Allowed, V::Allowed, false, Entry::kShownOn},
                          Case{V::Allowed, V::Allowed, true, Entry::kShownOff},
                          Case{V::Allowed, V::AfterConfirmation, false, Entry::kShownOn},
                          Case{V::AfterConfirmation, V::AfterConfirmation, true, Entry::kShownOff},
                          Case{V::AfterConfirmation, V::Allowed, false, Entry::kNotShown},
                          Case{V::Denied, V::Allowed, false, Entry::kNotShown},
                          Case{V::Allowed, V::Denied, false, Entry::kNotShown},
                          Case{V::Denied, V::AfterConfirmation, true, Entry::kNotShown}}) {
        SCOPED_TRACE(testing::Message() << c.own << " " << c.partner << " " << c.blocked);
        MakeManager(CConnectParam::ModeRemoteControl, 0, {1});
        V own(V::Custom);
        own.setRemoteControl(c.own);
        // The own value reaches the session through the stored server settings, so it is saved
        // before the session is made. The partner's value is set on the finished session.
        rdshared::RCAccessControlSettings::Save(rdshared::RCAccessControlSettings::Server, own);
        const auto incoming =
            rdgui::CServerThreadInfo::Create(params, rdshared::CPseudoSocket::GetOrCreate(kSessionId));
        V partner(V::Custom);
        partner.setRemoteControl(c.partner);
        incoming->SetPartnerAccessControl(partner);
        incoming->SetRemoteControlBlocked(c.blocked);
        EXPECT_EQ(CSessionListPartnerEntry(incoming, Other(1)).GetRemoteControlState(), c.state);
    }
}

// The host panel's widgets hear of a blocked partner's remote control being switched before the
// desktop process does; an unblocked one's switch tells them nothing.
TEST_F(SessionListEntriesTest, SwitchingABlockedPartnersRemoteControlTellsTheHostPanelsWidgetsFirst)
{
    MakeManager(CConnectParam::ModeRemoteControl, 0, {1});
    rdshared::RCAccessControlSettings::Save(rdshared::RCAccessControlSettings::Server,
                                            RCAccessControl(RCAccessControl::FullAccess));
    const auto incoming = rdgui::CServerThreadInfo::Create(params, rdshared::CPseudoSocket::GetOrCreate(kSessionId));
    // Returns the host control only if there is one already, so it is asked for after the session
    // has been created.
    const auto control = rdgui::CServerControl::GetInstanceIfCreated();
    ASSERT_TRUE(control);
    // Reads the link without the send-class filter of Sent(), and compares the class as well as
    // the type.
    const auto switches = [this] {
        size_t count = 0;
        for (const auto& sent : link->SentCommands())
            count += sent.command.GetType() == rdgui::CServerThreadInfo::kTypeRemoteControlState &&
                     sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl;
        return count;
    };
    // Notes with each notice how many switch commands had been sent by then, which makes the order
    // of notice and command visible.
    class Widget : public rdtest::FakeWidget {
    public:
        explicit Widget(std::function<size_t()> switches) : FakeWidget(1), m_switches(std::move(switches)) {}
        void OnServerControlNotification(bool value) override
        {
            notices.push_back(value);
            switchesBefore.push_back(m_switches());
        }
        std::vector<size_t> switchesBefore;

    private:
        std::function<size_t()> m_switches;
    };
    const auto widget = std::make_shared<Widget>(switches);
    widget->view = std::make_shared<rdtest::FakeWidgetView>(widget);
    control->AddWidget(widget->view, false);
    CSessionListPartnerEntry row(incoming, Other(1));
    incoming->SetRemoteControlBlocked(true);
    // Taken after the blocking, so commands that blocking itself may send are not counted as the
    // row's.
    const size_t before = switches();
    row.SetRemoteControl(true);
    EXPECT_EQ(widget->notices, std::vector<bool>{true});
    // The notice came while the count was still the old one; the switch command followed and
    // raised it by exactly one.
    EXPECT_EQ(widget->switchesBefore, std::vector<size_t>{before});
    EXPECT_EQ(switches(), before + 1);
    EXPECT_FALSE(incoming->IsRemoteControlBlocked());
    // Remote control is no longer blocked here. Switching it off still sends a command but must
    // not add a second notice.
    row.SetRemoteControl(false);
    EXPECT_EQ(widget->notices.size(), 1u);
    EXPECT_GT(switches(), before + 1);
    // The host control is not owned by this test, so the view is taken out before the widget it
    // refers to is gone.
    control->RemoveWidget(widget->view);
}

TEST_F(SessionListEntriesTest, AThreeParticipantSessionOffersNoChangeOfDirection)
{
    MakeSession(CConnectParam::ModeRemoteControl, 0, {1}, 2);
    // The answer is no with two participants already, and the arrival of Other(2) must not change
    // it.
    EXPECT_FALSE(CSessionListPartnerEntry(session, Other(1)).CanChangeDirection());
    Join(Other(2), 0);
    EXPECT_FALSE(CSessionListPartnerEntry(session, Other(1)).CanChangeDirection());
}

TEST_F(SessionListEntriesTest, TwoQuickDirectionChangesOnTheIncomingSideAskOnceWithOneWaitBox)
{
    // Catches the dialogs that the row opens, so the wait boxes can be counted below.
    rdtest::ScopedDialogViews views;
    MakeManager(CConnectParam::ModeRemoteControl, 0, {1});
    const auto incoming = rdgui::CServerThreadInfo::Create(params, rdshared::CPseudoSocket::GetOrCreate(kSessionId));
    // The session takes its record when it is made; the confirmation is asked of this one.
    params->AccessControl = rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::Custom);
    // AfterConfirmation makes the change a question to the partner with a wait box, instead of an
    // immediate switch.
    params->AccessControl.setSwitchSides(rdclientbase::RCAccessControl::AfterConfirmation);
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    CSessionListPartnerEntry row(incoming, Other(1));
    // The first click asks and opens the wait box. The second finds the running change recorded
    // and stops with a log line, before the line that announces an initiation.
    row.ChangePresenter();
    row.ChangePresenter();
    // Even with the running change forgotten, the open wait box keeps a third click from asking.
    rdgui::SessionListParticipantEntryBase::WriteParticipantSetting(
        rdshared::UserSettingsKeys::ParticipantStartedDirectionChange, {});
    row.ChangePresenter();
    // Type 22 carries questions of several kinds, so parameter 1 is needed to pick out those about
    // the direction.
    int questions = 0;
    for (const auto& sent : Sent(22))
        questions += sent.GetParamU32(1).value == CSessionListPartnerEntry::kQuestionDirectionChange;
    EXPECT_EQ(questions, 1);
    int waitBoxes = 0;
    for (const auto& box : views->boxes)
        waitBoxes += box.title == L"IDS_ACCESS_ACCESSCONTROL_CAPTION" && box.message == L"IDS_ACCESS_WAITFORCONFIRMATION";
    EXPECT_EQ(waitBoxes, 1);
    // Clicks one and three get as far as this line; click two is the one counted by the check
    // after it. Three clicks thus give one question and one wait box.
    EXPECT_EQ(Count(log.Lines(), "DC: Initiate(server) change direction in remote control session"), 2);
    EXPECT_EQ(Count(log.Lines(), "called while already a direction change is running with"), 1);
}

TEST_F(SessionListEntriesTest, ThreeStateAnswersByKindOfRow)
{
    // Role value 5 is 4 and 1 together, which the check of group 4 further down depends on.
    MakeSession(CConnectParam::ModeMeeting, 5, {0});
    const CSessionListMyselfParticipantEntry myself(session, kOwn);
    const PartnerRow other(session, Other(1), kOwn);
    EXPECT_EQ(myself.GetChatState(1), Entry::kNotShown);
    EXPECT_EQ(myself.GetRemoteControlState(), Entry::kNotShown);
    EXPECT_EQ(other.GetChatState(0), Entry::kShownOn);
    EXPECT_EQ(other.GetChatState(5), Entry::kNotShown);
    // Off, not hidden, while the own participant lacks right 5. Granting it with bits 2 turns the
    // same question to on.
    EXPECT_EQ(other.GetChatState(1), Entry::kShownOff);
    manager->Received_MeetingCommand(rdtest::meeting::Rights(kOwn, 5, 2));
    EXPECT_EQ(other.GetChatState(1), Entry::kShownOn);
    // Group 4 needs both roles, group 3 either.
    EXPECT_TRUE(other.CanChangeRights(4));
    EXPECT_TRUE(other.CanChangeRights(3));
    EXPECT_TRUE(myself.CanRename());
    EXPECT_TRUE(other.CanRename());
    EXPECT_FALSE(myself.CanClose());
    EXPECT_TRUE(other.CanClose());
}

TEST_F(SessionListEntriesTest, APartnerRowAnswersByConnectionModeAndWithItsSessionGone)
{
    // The row is made once and asked under two modes. Changing the mode on the shared parameters
    // changes its answer, so the mode is read at each call and not kept from construction.
    MakeSession(CConnectParam::ModeFileTransfer, 1, {0});
    CSessionListPartnerEntry row(session, Other(1));
    EXPECT_EQ(row.GetChatState(1), Entry::kNotShown);
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    EXPECT_EQ(row.GetChatState(1), Entry::kShownOn);
    // The controlling side never shows remote control.
    EXPECT_EQ(row.GetRemoteControlState(), Entry::kNotShown);
    EXPECT_TRUE(row.IsVisible());
    // The row does not keep its session alive. With the last reference gone it becomes invisible
    // and cannot be closed, yet chat still answers as on.
    session.reset();
    EXPECT_FALSE(row.IsVisible());
    EXPECT_EQ(row.GetChatState(1), Entry::kShownOn);
    EXPECT_FALSE(row.CanClose());
}

TEST_F(SessionListEntriesTest, RoleIndexTenLooksUpKeyTwoAndIndicesOutsideTheTableNone)
{
    using M = rdgui::CSessionListMeetingParticipantEntry;
    EXPECT_EQ(M::RoleKeyOf(10), M::RoleKeyOf(2));
    // Index and key differ in general: 8 maps to 11 and 26 to 27, so an index must go through
    // RoleKeyOf before it is looked up.
    EXPECT_EQ(M::RoleKeyOf(8), 11u);
    EXPECT_EQ(M::RoleKeyOf(26), 27u);
    MakeSession(CConnectParam::ModeMeeting, 5, {0});
    manager->Received_MeetingCommand(rdtest::meeting::Flag(Other(1), 2, true));
    const PartnerRow other(session, Other(1), kOwn);
    // The flag was set under 2 and is found through index 10, because both indices lead to the
    // same key.
    EXPECT_TRUE(other.HasRoleEntry(10));
    EXPECT_FALSE(other.HasRoleEntry(0));
    // 26 is still inside the table and 27 lies just past its end; such an index answers no instead
    // of reading beyond it.
    EXPECT_FALSE(other.HasRoleEntry(27));
}

TEST_F(SessionListEntriesTest, RenamingToNothingChangesNothing)
{
    MakeSession(CConnectParam::ModeMeeting, 5, {0});
    settings->SetProperty(rdshared::UserSettingsKeys::Meeting_UserName, std::wstring(L"Kept"), true,
                          rdhelper::ChangedByLogic);
    CSessionListMyselfParticipantEntry(session, kOwn).SetEditName(L"");
    EXPECT_EQ(settings->GetString(rdshared::UserSettingsKeys::Meeting_UserName), L"Kept");
    // A real name does replace the stored one through the same call, so the value kept above is
    // due to the empty text.
    CSessionListMyselfParticipantEntry(session, kOwn).SetEditName(L"Neu");
    EXPECT_EQ(settings->GetString(rdshared::UserSettingsKeys::Meeting_UserName), L"Neu");
}

TEST_F(SessionListEntriesTest, EachMenuTagCarriesOutItsAction)
{
    // Each tag with the calls expected of it, given what RecordingEntry answers. Tags 5 and 6 lead
    // to the same call; 7 switches off because control reads as on; 10 takes because audio is
    // held; 16 makes no call at all. Rights are changed with bits 2 throughout.
    const std::vector<std::pair<uint32_t, std::vector<std::string>>> cases = {
        {1, {"chat"}},
        {3, {"contact"}},
        {4, {"organizer"}},
        {5, {"presenter"}},
        {6, {"presenter"}},
        {7, {"control off"}},
        {8, {"rights 8 2 grant"}},
        {9, {"rights 10 2 grant"}},
        {10, {"rights 3 2 take"}},
        {11, {"rights 4 2 grant"}},
        {12, {"rights 5 2 grant"}},
        {13, {"rights 11 2 grant"}},
        {14, {"info"}},
        {15, {"close"}},
        {16, {}},
    };
    for (const auto& [tag, calls] : cases) {
        // A new entry for each tag, so the recorded calls do not add up over the loop.
        RecordingEntry entry;
        EXPECT_FALSE(SessionListEntryMenu::Select(entry, tag, false)) << tag;
        EXPECT_EQ(entry.calls, calls) << tag;
    }
    RecordingEntry entry;
    // Tag 2 is the one reported back with true. It makes no call on the entry, as the single line
    // recorded at the end confirms, so acting on it is left to the caller.
    EXPECT_TRUE(SessionListEntryMenu::Select(entry, 2, false));
    // With the last argument true the tag takes the right that it granted in the table above.
    SessionListEntryMenu::Select(entry, 11, true);
    EXPECT_EQ(entry.calls, (std::vector<std::string>{"rights 4 2 take"}));
}

TEST_F(SessionListEntriesTest, TheMenuOpensWithTheRowsPossibilities)
{
    MakeSession(CConnectParam::ModeMeeting, 5, {0});
    // Gives Other(1) right 3 with bits 2, the pair that the audio item changes. Audio must
    // therefore open ticked and video must not.
    manager->Received_MeetingCommand(rdtest::meeting::Rights(Other(1), 3, 2));
    const auto menu = SessionListEntryMenu::Open(PartnerRow(session, Other(1), kOwn), CConnectParam::ModeMeeting);
    EXPECT_TRUE(menu.ticked[SessionListEntryMenu::kAllowAudio]);
    EXPECT_FALSE(menu.ticked[SessionListEntryMenu::kAllowVideo]);
    EXPECT_FALSE(menu.hidden[SessionListEntryMenu::kRename]);
    EXPECT_FALSE(menu.hidden[SessionListEntryMenu::kClose]);
    EXPECT_TRUE(menu.hidden[SessionListEntryMenu::kChangeDirection]);
    EXPECT_EQ(menu.closeTitleKey, L"IDS_REMOVE_PARTICIPANT");
    // On the own row closing and remote control are hidden, in line with CanClose and
    // GetRemoteControlState for that row. The close title is still filled in, with a different
    // text from a participant's.
    const auto own = SessionListEntryMenu::Open(CSessionListMyselfParticipantEntry(session, kOwn), 1);
    EXPECT_TRUE(own.hidden[SessionListEntryMenu::kClose]);
    EXPECT_TRUE(own.hidden[SessionListEntryMenu::kAllowControl]);
    EXPECT_EQ(own.closeTitleKey, L"IDS_CLOSE");
}

// An incoming session whose access control is its connect parameters', as the host's session's is.
class ParamsAccessSession : public Session {
public:
    using Session::Session;
    // Reads the parameters anew at each call, so remote control given from a row is seen by the
    // session's next decision. Without parameters the access is Undefined.
    RCAccessControl GetAccessControl() override
    {
        const auto& params = GetConnectParam();
        return params ? params->AccessControl : RCAccessControl(RCAccessControl::Undefined);
    }
};

// The participants whose clipboard starts with remote control allowed.
class ClipboardStarts : public rdgui::DataTransceiverManagerGUI {
public:
    // Stops are left out, and so are starts whose access does not allow remote control. The list
    // therefore holds exactly the participants whose clipboard would be shared.
    void UpdateParticipantClipboard(const ParticipantIdentifier& participant, bool enable,
                                    const RCAccessControl& access) override
    {
        if (enable && access.getRemoteControl() == RCAccessControl::Allowed)
            started.push_back(participant);
    }
    std::vector<ParticipantIdentifier> started;
};

// Remote control given to one participant from its row is the session's, but another's Info or
// the registry's update must not share that other's clipboard; control the session allows from
// its start is everybody's.
TEST_F(SessionListEntriesTest, RemoteControlGivenFromARowSharesOnlyThatParticipantsClipboard)
{
    for (const bool fromTheStart : {false, true}) {
        SCOPED_TRACE(fromTheStart ? "allowed from the start" : "given from a row");
        MakeManager(CConnectParam::ModeMeeting, 1, {0, 0});
        // Built by hand because MakeSession would create a plain Session without the access
        // override.
        session = std::make_shared<ParamsAccessSession>(params, 2);
        session->SetSocket(rdshared::CPseudoSocket::GetOrCreate(kSessionId));
        // Everyone has full meeting access, so differences between participants come from the
        // session's access and the row's action alone.
        for (const auto& id : {kOwn, Other(1), Other(2)})
            manager->SetMeetingAccessControl(id, ::MeetingAccessControl(::MeetingAccessControl::MeetingFullAccess));
        params->AccessControl = RCAccessControl(RCAccessControl::Custom);
        params->AccessControl.setRemoteControl(fromTheStart ? RCAccessControl::Allowed : RCAccessControl::Denied);
        const auto transceivers = std::make_shared<ClipboardStarts>();
        session->SetDataTransceiverManager(transceivers);
        if (!fromTheStart)
            PartnerRow(session, Other(1), kOwn).SetRemoteControl(true);
        auto info = std::make_shared<BCommand>(7, BCommand::ClassSession);
        info->SetParticipantId(Other(2));
        session->Received_Info(info);
        // Allowed from the start, the Info of Other(2) starts that participant's clipboard. Given
        // from a row, Other(1) was started by SetRemoteControl and the Info of Other(2) must add
        // nothing, although the session's access now reads as allowed.
        const std::vector<ParticipantIdentifier> expected =
            fromTheStart ? std::vector{Other(2)} : std::vector{Other(1)};
        EXPECT_EQ(transceivers->started, expected);
        if (!fromTheStart) {
            // The registry's update after somebody left: the same participant alone.
            transceivers->started.clear();
            // The cleared list shows what this event alone causes: Other(1) is started again, and
            // Other(2) is still left out.
            auto removal = std::make_shared<rdshared::CEventProperties>();
            removal->SetInt(rdshared::EventParam::SessionID, int32_t(kSessionId));
            session->HandleEvent(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, removal);
            EXPECT_EQ(transceivers->started, expected);
        }
        session->SetDataTransceiverManager(nullptr);
        session.reset();
        // The socket is found by session number, so it is closed here to keep the next pass's
        // GetOrCreate from returning this one.
        if (const auto socket = rdshared::CPseudoSocket::Find(kSessionId))
            socket->Close(true);
    }
}
} // namespace
} // namespace sessionlisttest
