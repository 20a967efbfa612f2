/*
 * Drives the exchange that keeps the conference configuration of a widget's model, its session and
 * its partners in step. Calls go in as partner commands, meeting information or local changes; the
 * results are read from the model, from the session, from the recorded host calls and from the
 * commands the recording link kept. Session 7 is the widget's own and session 41 an incoming one
 * that receives forwarded session numbers. Tests attach a session first, because its side, mode
 * and participant roles decide whether a configuration is accepted or sent on. Main mode 2 gives
 * combined mode 1; main mode 1 with phone mode 1 or 2 gives 2 or 3.
 */
#include "gui/widgets/AudioConferenceExchange.h"

#include "ConferenceFixture.h"
#include "RecordingLink.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/remote/SCollabConfig.h"
#include "gui/widgets/ConferenceCommands.h"
#include "gui/widgets/PhoneDataAcquirer.h"
#include "platform/MonotonicClock.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace {

using conferencetest::CConnectParam;
using conferencetest::CParticipant;
using conferencetest::kOwn;
using rdgui::AudioConferenceExchange;
using rdgui::RDWidgetAudioConferenceModel;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
namespace conf = rdgui::conference;

// Stands in for the widget: it answers with the public fields, which a test sets, and notes the
// other calls as text in the order they arrive, so a test can check both what was called and that
// nothing was.
class Host : public AudioConferenceExchange::IHost {
public:
    std::vector<AudioConferenceExchange::SessionPtr> GetConferenceSessions() const override { return sessions; }
    int GetConferenceSide() const override { return side; }
    void SessionNumberNotAvailable() override { calls.push_back("number not available"); }
    void CountryListNotAvailable() override { calls.push_back("list not available"); }
    void ActivateConferenceWidget(uint32_t flags) override { calls.push_back("activate " + std::to_string(flags)); }
    void DisplayCountryNames(const AudioConferenceExchange::CountryList& list) override
    {
        calls.push_back("countries " + std::to_string(list.size()));
    }
    void SynchronizeAudioDevices() override { calls.push_back("devices"); }
    void DisplaySessionNumber() override { calls.push_back("session number"); }
    bool ConfirmConferenceModeChange() override
    {
        // The question is noted even when the answer is no.
        calls.push_back("confirm");
        return confirm;
    }

    std::vector<AudioConferenceExchange::SessionPtr> sessions;
    int side = 1;
    bool confirm = true;
    std::vector<std::string> calls;
};

// The same identity as the first other participant Attach puts into the session, so commands built
// by Partner come from someone the session knows.
const ParticipantIdentifier kPartner{1234, 20};

class ExchangeTest : public testing::Test {
protected:
    ExchangeTest()
    {
        // The link is process-wide, so it is installed before any session is made and taken out
        // again in the destructor; left in place it would reach into the next test.
        rdshared::InterProcessSharedInstance.Set(link);
        manager = rdgui::SessionManagerServer::getInstance();
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = 41;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        incoming = rdgui::CServerThreadInfo::CreateForSocketNumber(params, 41);
        // An incoming session beside the widget's own, so that forwarding of a session number
        // shows up under 41.
        manager->AddSession(41, incoming);
    }
    ~ExchangeTest() override
    {
        // Stopped first, while the manager, the sockets and the link are still in place for
        // whatever the exchange has running.
        exchange->Stop();
        manager->Release();
        // Sockets are found by number in a shared registry and would outlast the test. Number 7
        // exists only after Attach, hence the check.
        for (const uint32_t id : {41u, 7u})
            if (const auto socket = rdshared::CPseudoSocket::Find(id))
                socket->Close(false);
        rdshared::InterProcessSharedInstance.Reset();
    }

    // The widget's session: side, mode, own roles; the partner (a presenter) is participant 20.
    std::shared_ptr<conferencetest::Session> Attach(int side, uint32_t mode, uint32_t ownRoles = 0,
                                                    uint32_t partnerRoles = CParticipant::RolePresenter)
    {
        auto session = env.MakeSession(side, mode, ownRoles, {partnerRoles});
        auto socket = rdshared::CPseudoSocket::Create();
        // This number is what ToSession(7) looks up, and it also appears as the session id in what
        // a meeting is sent.
        socket->Register(7);
        session->SetSocket(socket);
        host->side = side;
        // Replaces the list, so after a second Attach the host reports the new session only.
        host->sessions = {session};
        model->SetSession(session);
        return session;
    }
    // Builds a partner's configuration command. An empty optional leaves its parameter out
    // altogether, which differs from sending 0; the sender's identity is always included.
    static BCommand Partner(std::optional<uint32_t> phone, std::optional<uint32_t> main,
                            const ParticipantIdentifier& from = kPartner)
    {
        BCommand command = conf::MakeTelephoneConferenceCommand();
        if (phone)
            command.SetParamU32(conf::kParamPhoneMode, *phone);
        if (main)
            command.SetParamU32(conf::kParamMainMode, *main);
        command.SetParamBuffer(BCommand::ParamParticipant, from.ToBuffer());
        return command;
    }

    conferencetest::ConferenceEnvironment env;
    std::shared_ptr<conferencetest::RecordingLink> link = std::make_shared<conferencetest::RecordingLink>();
    std::shared_ptr<rdgui::SessionManagerServer> manager;
    std::shared_ptr<rdgui::CServerThreadInfo> incoming;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<RDWidgetAudioConferenceModel> model = RDWidgetAudioConferenceModel::Create();
    std::shared_ptr<AudioConferenceExchange> exchange = AudioConferenceExchange::Create(model, host);
};

TEST_F(ExchangeTest, PartnerCommandModesFollowThePairOfPhoneAndMainMode)
{
    const auto session = Attach(1, CConnectParam::ModeRemoteControl);
    struct Case {
        std::optional<uint32_t> phone, main;
        int32_t expected;
    };
    // Main mode 2 wins whatever the phone mode is, so 7 with 2 still gives 1. With main mode 1 the
    // phone mode decides: 0 gives 0, 1 gives 2, 2 gives 3, and the unknown 5 gives 0. A command
    // without either parameter is still accepted and leaves 0.
    for (const Case& c : {Case{0, 1, 0}, Case{1, 1, 2}, Case{0, 2, 1}, Case{7, 2, 1}, Case{2, 1, 3},
                          Case{std::nullopt, std::nullopt, 0}, Case{5, 1, 0}}) {
        // Clears the previous row's mode, so each result comes from its own command.
        model->SetExtendedMode(0, false);
        EXPECT_TRUE(exchange->ReceivedPartnerConferenceCommand(Partner(c.phone, c.main), session));
        EXPECT_EQ(model->GetExtendedMode(), c.expected) << c.phone.value_or(99) << "," << c.main.value_or(99);
        // The session's value is not reset between rows, so it is compared only where a mode other
        // than 0 was applied.
        if (c.expected != 0)
            EXPECT_EQ(session->GetConferenceValue(), c.expected) << "the session keeps the applied mode";
    }
    // Text and number go with their own modes only.
    BCommand text = Partner(2, 1);
    text.SetParamString(conf::kParamCustomText, L"Dial 555");
    exchange->ReceivedPartnerConferenceCommand(text, session);
    EXPECT_EQ(model->GetCustomText(), L"Dial 555");
    // Phone and main mode 1 make combined mode 2, which takes the number and leaves the text
    // alone: "Dial 555" from the mode 3 command before must survive.
    BCommand number = Partner(1, 1);
    number.SetParamString(conf::kParamSessionNumber, L"31 41");
    number.SetParamString(conf::kParamCustomText, L"ignored");
    exchange->ReceivedPartnerConferenceCommand(number, session);
    EXPECT_EQ(model->GetSessionNumber(), L"31 41");
    EXPECT_EQ(model->GetCustomText(), L"Dial 555");
    // The count covers the whole test, so the earlier row with the same modes but no number
    // forwarded nothing here.
    ASSERT_EQ(link->ToSession(41).size(), 1u) << "the number goes on to the incoming sessions";
    EXPECT_EQ(link->ToSession(41)[0].GetParamString(conf::kParamSessionNumber).value, L"31 41");
}

TEST_F(ExchangeTest, ConfigurationFromAnyoneButTheOrganizerIsRefusedAndChangesNothing)
{
    struct Case {
        const char* what;
        int side;
        uint32_t mode;
        uint32_t partnerRoles;
        bool accepted;
    };
    // The first two rows give the partner the organizer role, so the side or the meeting mode must
    // cause the refusal. The last two differ only in the partner's role, which shows that the role
    // decides there.
    const Case cases[] = {
        {"the controlled side of remote control", 2, CConnectParam::ModeRemoteControl, CParticipant::RoleOrganizer, false},
        {"a meeting", 1, CConnectParam::ModeMeeting, CParticipant::RoleOrganizer, false},
        {"a participant without the organizer role", 1, 2, CParticipant::RolePresenter, false},
        {"the organizer", 1, 2, CParticipant::RoleOrganizer, true},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log{0};
        // Calls, mode and text are put back for each row, since the fixture's host and model are
        // shared by them all.
        host->calls.clear();
        model->SetExtendedMode(0, false);
        model->SetCustomText(L"");
        const auto session = Attach(c.side, c.mode, 0, c.partnerRoles);
        BCommand command = Partner(2, 1);
        command.SetParamString(conf::kParamCustomText, L"from the partner");
        EXPECT_EQ(exchange->ReceivedPartnerConferenceCommand(command, session), c.accepted) << c.what;
        EXPECT_EQ(model->GetExtendedMode(), c.accepted ? 3 : 0) << c.what;
        EXPECT_EQ(model->GetCustomText(), c.accepted ? L"from the partner" : L"") << c.what;
        // A refusal must come before any call to the host, not just leave the model unchanged.
        EXPECT_EQ(host->calls.empty(), !c.accepted) << c.what;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ReceivedPartnerConferenceCommand: refused"), c.accepted ? 0 : 1)
            << c.what;
    }
}

TEST_F(ExchangeTest, TheOrganizerSendsItsConfigurationToThePartnerOnlyWhenItChanges)
{
    const auto session = Attach(2, CConnectParam::ModeRemoteControl);
    const auto key = rdshared::UserSettingsKeys::AudioConference_MainMode;
    // Gives the stored main mode a known value that the first call, which repeats the model's own
    // configuration, must not overwrite.
    env.settings->SetValue(key, int32_t(0), false, rdhelper::ChangedByLogic);

    exchange->ChangeConferenceConfiguration(model->GetMainMode(), model->GetPhoneMode(), model->GetCustomText());
    EXPECT_TRUE(link->ToSession(7).empty()) << "nothing changed, nothing sent";
    EXPECT_EQ(env.settings->GetInt(key), 0);

    // Main mode 2 with phone mode 0 is combined mode 1. The change is stored in the settings, kept
    // in the session and sent once, without a text parameter because the text is empty.
    exchange->ChangeConferenceConfiguration(2, model->GetPhoneMode(), L"");
    auto sent = link->ToSession(7);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamU32(conf::kParamMarker).value, 2u);
    EXPECT_EQ(sent[0].GetParamU32(conf::kParamPhoneMode).value, 0u);
    EXPECT_EQ(sent[0].GetParamU32(conf::kParamMainMode).value, 2u);
    EXPECT_FALSE(sent[0].HasParam(conf::kParamCustomText));
    // The command carries the partner's own identifier.
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(sent[0].GetParam(247)), kPartner);
    EXPECT_EQ(env.settings->GetInt(key), 2);
    EXPECT_EQ(session->GetConferenceValue(), 1);

    exchange->ChangeConferenceConfiguration(1, 2, L"Call us");
    // Read again because the local list is a copy taken before this change; it now holds both
    // commands.
    sent = link->ToSession(7);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].GetParamU32(conf::kParamPhoneMode).value, 2u);
    EXPECT_EQ(sent[1].GetParamU32(conf::kParamMainMode).value, 1u);
    EXPECT_EQ(sent[1].GetParamString(conf::kParamCustomText).value, L"Call us");
    EXPECT_EQ(session->GetConferenceSecondText(), L"Call us");

    // The controlled side is no organizer: it applies, but tells nobody.
    Attach(1, CConnectParam::ModeRemoteControl);
    // The model goes from combined mode 3 to 1, so there is a real change, yet the count for
    // session 7 stays at the two commands from before.
    exchange->ChangeConferenceConfiguration(2, 0, L"");
    EXPECT_EQ(model->GetExtendedMode(), 1);
    EXPECT_EQ(link->ToSession(7).size(), 2u);
}

TEST_F(ExchangeTest, TheMeetingInformationSetsModeTextNumberAndThePartnerFlag)
{
    Attach(1, CConnectParam::ModeMeeting);
    // As used here, parameter 1 is the combined mode, 3 the session number, 4 the custom text and
    // 5 the partner flag.
    BCommand info(21, BCommand::ClassSessionControl);
    info.SetParamU32(1, 5);
    info.SetParamU8(5, 1);
    exchange->ReceivedConferenceInfo(info);
    // The flag is taken even though the mode is unknown; only the mode is ignored.
    EXPECT_EQ(model->GetExtendedMode(), 0) << "mode 5 is applied nowhere";
    EXPECT_TRUE(model->GetPartnerFlag());

    info.SetParamU32(1, 3);
    info.SetParamString(4, L"Bridge 12");
    info.SetParamU8(5, 0);
    exchange->ReceivedConferenceInfo(info);
    EXPECT_EQ(model->GetExtendedMode(), 3);
    EXPECT_EQ(model->GetCustomText(), L"Bridge 12");
    EXPECT_FALSE(model->GetPartnerFlag());

    // The command object is reused, so the text from the previous step is still in it while mode 2
    // takes the number from parameter 3.
    info.SetParamU32(1, 2);
    info.SetParamString(3, L"555 01");
    exchange->ReceivedConferenceInfo(info);
    EXPECT_EQ(model->GetSessionNumber(), L"555 01");
    ASSERT_EQ(link->ToSession(41).size(), 1u);
    EXPECT_EQ(link->ToSession(41)[0].GetParamString(conf::kParamSessionNumber).value, L"555 01");
    // The calls are not cleared in this test, so six is the total since the fixture was built.
    EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "activate 5"), 6);
}

// Outside a meeting the conference information can only come from the partner; taking it would
// let a partner that is no organizer set the configuration all the same.
TEST_F(ExchangeTest, ConferenceInformationOutsideAMeetingChangesNothing)
{
    BCommand info(21, BCommand::ClassSessionControl);
    info.SetParamU32(1, 3);
    info.SetParamString(4, L"from the partner");
    // Both sides are tried because the refusal rests on the connection mode: the controlling side,
    // which organizes remote control, refuses as well.
    for (const int side : {1, 2}) {
        rdtest::LogCapture log{0};
        host->calls.clear();
        Attach(side, CConnectParam::ModeRemoteControl);
        exchange->ReceivedConferenceInfo(info);
        EXPECT_EQ(model->GetExtendedMode(), 0) << side;
        EXPECT_EQ(model->GetCustomText(), L"") << side;
        EXPECT_TRUE(host->calls.empty()) << side;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ReceivedConferenceInfo: refused"), 1) << side;
    }
}

TEST_F(ExchangeTest, AMeetingOrganizerPublishesToTheMeeting)
{
    Attach(1, CConnectParam::ModeMeeting, CParticipant::RoleOrganizer);
    exchange->SetConferenceConfiguration(1, 2, L"Our bridge");
    // Looks at the last command of type 6, since the number of publications is not fixed here.
    const auto sent = link->Of(6);
    ASSERT_FALSE(sent.empty());
    const BCommand& info = sent.back().command;
    EXPECT_EQ(info.GetParamU8(BCommand::ParamCommandClass).value, 8);
    EXPECT_EQ(sent.back().mask, 1u);
    EXPECT_EQ(info.GetParamU32(BCommand::ParamSessionId).value, 7u);
    EXPECT_EQ(info.GetParamU32(100).value, 2u);
    EXPECT_EQ(info.GetParamString(101).value, L"Our bridge");
    // Parameter 102 holds a complete serialized command. It has to be unpacked to reach the
    // combined mode, 3 here from main mode 1 and phone mode 2.
    const BCommand inner = rdhelper::ByteArrayTupleToBCommand(info.GetParam(102));
    EXPECT_EQ(inner.GetType(), 2);
    EXPECT_EQ(inner.GetParamU32(1).value, 3u);
    EXPECT_TRUE(link->ToSession(7).empty()) << "a meeting is told through the service, not the partners";
}

TEST_F(ExchangeTest, FlagBGoesToEverySessionAsTheAudioStateCommand)
{
    Attach(2, CConnectParam::ModeRemoteControl);
    // The flag is already true without the test setting it, so the command below must carry 1.
    EXPECT_TRUE(exchange->GetWidgetFlagB());
    exchange->SendWidgetFlagB();
    const auto sent = link->ToSession(7, conf::kTypeAudioState);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamU8(conf::kParamAudioStateFlag).value, 1);
    EXPECT_EQ(sent[0].GetParamU32(conf::kParamMarker).value, 2u);
    // Read back through the receiving side's helper too, so writer and reader agree on the
    // parameter.
    EXPECT_EQ(conf::ReadAudioStateFlag(sent[0]), true);
}

TEST_F(ExchangeTest, AnswersOfThePartnerEndTheRequestAndUnaskedListsAreDropped)
{
    // Time moves only through Advance, so a request's timeout can be passed without real waiting.
    rdplatform::ScopedManualClock clock;
    Attach(2, CConnectParam::ModeRemoteControl);
    exchange->OnCountryListReceived({rdhelper::CountryPhoneData{}});
    EXPECT_TRUE(model->GetCountryList().empty()) << "no request was out";

    exchange->AcquireSessionNumber(true);
    ASSERT_TRUE(exchange->GetSessionNumberAcquirer()->IsBusy());
    exchange->OnSessionNumberReceived(L"77");
    EXPECT_FALSE(exchange->GetSessionNumberAcquirer()->IsBusy());
    // Advanced after the number was answered and before the table is requested, so only a number
    // request wrongly left running could report a failure.
    clock.Advance(20000);
    exchange->AcquireTelephoneTable(true);
    ASSERT_TRUE(exchange->GetTelephoneTableAcquirer()->IsBusy());
    exchange->OnCountryListError();
    EXPECT_FALSE(exchange->GetTelephoneTableAcquirer()->IsBusy());
    EXPECT_EQ(host->calls, (std::vector<std::string>{"list not available"}))
        << "the answered number request is not reported as failed later";
    EXPECT_EQ(model->GetSessionNumber(), L"77");
}

TEST_F(ExchangeTest, WaitingForTheDisplayTextEndsWithTheNumberOrWithTheFailedRequest)
{
    Attach(1, CConnectParam::ModeRemoteControl);
    // Combined mode 2 needs a session number, and the model has none yet, so the display text
    // cannot be complete at once.
    model->SetExtendedMode(2, false);
    model->SetCountryList({rdhelper::CountryPhoneData{49, {L"Germany", L"49", L"+49 30 5", L"0.01"}, 0}});
    model->SetSelectedIndex(0);

    // The call blocks until the number is there, so it runs on its own thread while the test plays
    // the master and answers the request.
    auto waiting = std::async(std::launch::async, [&] { return exchange->WaitForConferenceDisplayText(); });
    ASSERT_TRUE(rdtest::Eventually([&] { return !link->Of(conf::kTypeMasterRequest).empty(); }));
    BCommand answer(conf::kTypeMasterRequest);
    answer.SetParamString(conf::kParamMasterSessionNumber, L"123");
    link->Of(conf::kTypeMasterRequest)[0].callback(std::make_shared<BCommand>(answer), 0);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The selected country's dial-in number with its price in brackets, then the session number on
    // a line of its own.
    EXPECT_EQ(waiting.get(), L"+49 30 5 (0.01)\n123");

    // With "123" still in the model the second call would have its number and no reason to ask
    // again.
    model->SetSessionNumber(L"");
    auto failing = std::async(std::launch::async, [&] { return exchange->WaitForConferenceDisplayText(); });
    // Two, because the link still keeps the first request; the new one is therefore at index 1.
    ASSERT_TRUE(rdtest::Eventually([&] { return link->Of(conf::kTypeMasterRequest).size() == 2; }));
    // A result code of 1 with an empty command is the failure; the answer above came with 0.
    link->Of(conf::kTypeMasterRequest)[1].callback(std::make_shared<BCommand>(), 1);
    ASSERT_EQ(failing.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "a failed request ends the wait at once";
    // The country's line is still returned, with no line break left over for the missing number.
    EXPECT_EQ(failing.get(), L"+49 30 5 (0.01)");
}

// The conference mode reaches the meeting as meeting switch 4 and leaves the session options as
// they are: a meeting whose options lost bit 4 passed for a video call, and its organizer's close
// then left without asking whether to end the meeting for everyone.
TEST_F(ExchangeTest, TheConferenceModeIsAMeetingSwitchAndTheMeetingStaysOneToCloseFor)
{
    const auto session =
        env.MakeSession(1, CConnectParam::ModeMeeting, CParticipant::RoleOrganizer, {0, CParticipant::RolePresenter});
    host->sessions = {session};
    model->SetSession(session);
    const auto manager = session->GetParticipantManager();
    // Taken before any mode is applied, as the value each round must find again.
    const uint32_t options = manager->GetSessionOptions();
    ASSERT_FALSE(manager->CheckSessionOptions());
    // The order makes the switch change each round: off for 0, on for 2, off for 1, on for 3. That
    // tests clearing as well as setting.
    for (const int32_t mode : {0, 2, 1, 3}) {
        model->SetExtendedMode(mode, false);
        exchange->UpdateConferenceSessionOption();
        EXPECT_EQ(manager->IsMeetingSwitchSet(4), mode >= 2) << mode;
        EXPECT_EQ(manager->GetSessionOptions(), options) << mode;
        rdgui::SCollabConfig config;
        // Asked anew for each mode, because the choice at the end of a session must not depend on
        // the conference mode.
        ASSERT_TRUE(rdgui::DescribeSessionEndChoice(session->GetConnectParam(), config));
        EXPECT_TRUE(config.closeDialog.askUser) << mode;
        EXPECT_EQ(config.closeDialog.messageKey, L"IDS_COLLAB_DIALOG_END_MEETING_FOR_EVERYONE") << mode;
    }
}

} // namespace
