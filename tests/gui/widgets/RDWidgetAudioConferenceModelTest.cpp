/*
 * Exercises the audio-conference model: its modes, the dial-in number, the conference text, the
 * rights and the notifications. The extended mode stands for a pair of phone mode and main mode;
 * setting the pair recalculates the extended mode, and setting the extended mode recalculates the
 * pair. Answers that depend on role or side come from the session passed to SetSession. The model
 * does not keep that session alive, so the tests hold it in a local variable. Voice rights arrive
 * as events from the session's participant manager, and setters report changes through connected
 * slots.
 */
#include "gui/widgets/RDWidgetAudioConferenceModel.h"

#include "ConferenceFixture.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/ConferenceModes.h"
#include "platform/MonotonicClock.h"
#include "session/CEventProperties.h"
#include "session/ClientSettingsKeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using conferencetest::CConnectParam;
using conferencetest::CParticipant;
using conferencetest::kOwn;
using rdgui::RDWidgetAudioConferenceModel;
using rdhelper::CountryPhoneData;
using rdclientbase::ConferenceModeFromPair;
using rdclientbase::ConferenceModeToPair;

// The texts are name, code, number and cost, in that order; the model puts the cost in brackets
// when it returns it.
CountryPhoneData Country(int32_t code, const std::wstring& number, const std::wstring& cost)
{
    CountryPhoneData record;
    record.firstNumber = code;
    record.texts = {L"Name " + std::to_wstring(code), std::to_wstring(code), number, cost};
    return record;
}

class ModelTest : public testing::Test {
protected:
    // Declared before the model, so the settings and the main-thread loop are in place when the
    // model is created and are removed only after it has been destroyed.
    conferencetest::ConferenceEnvironment env;
    std::shared_ptr<RDWidgetAudioConferenceModel> model = RDWidgetAudioConferenceModel::Create();
};

TEST(ConferenceModesTest, ConversionsFollowTheirTables)
{
    struct Row {
        int32_t phone, main, extended;
    };
    // With main mode 1 the phone mode decides: 3 gives 1, 1 gives 2, 2 gives 3, 4 and 5 give 4,
    // while 0 and -1 give 0. The unknown main mode 7 with phone mode 1 gives 2, the same as main
    // mode 1.
    for (const Row& row : {Row{0, 0, 0}, Row{3, 0, 0}, Row{0, 2, 1}, Row{1, 2, 1}, Row{0, 1, 0}, Row{1, 1, 2},
                           Row{2, 1, 3}, Row{3, 1, 1}, Row{4, 1, 4}, Row{5, 1, 4}, Row{-1, 1, 0}, Row{1, 7, 2}})
        EXPECT_EQ(ConferenceModeFromPair(row.phone, row.main), row.extended) << row.phone << "," << row.main;

    struct Back {
        int32_t extended, phone, main;
    };
    // The way back is not an exact inverse. Extended mode 4 gives phone 3 and main 1, and that
    // pair converts to 1, not 4.
    for (const Back& row : {Back{0, 0, 0}, Back{1, 0, 2}, Back{2, 1, 1}, Back{3, 2, 1}, Back{4, 3, 1}}) {
        // No row expects -9, so a main mode that was not written would show.
        int32_t main = -9;
        EXPECT_EQ(ConferenceModeToPair(row.extended, main), row.phone) << row.extended;
        EXPECT_EQ(main, row.main) << row.extended;
    }
    // For an unknown extended mode the function returns phone mode 3 and does not write the main
    // mode, so a caller has to give it a value beforehand.
    int32_t untouched = 42;
    EXPECT_EQ(ConferenceModeToPair(5, untouched), 3);
    EXPECT_EQ(untouched, 42);
}

TEST_F(ModelTest, ANewModelHoldsItsInitialValues)
{
    EXPECT_EQ(model->GetExtendedMode(), 0);
    EXPECT_EQ(model->GetMainMode(), 0);
    EXPECT_EQ(model->GetPhoneMode(), 3);
    EXPECT_EQ(model->GetSelectedIndex(), -1);
    EXPECT_TRUE(model->GetPhoneNumber().empty());
    EXPECT_TRUE(model->GetPhoneCost().empty());
    EXPECT_TRUE(model->GetConferenceText().empty());
    EXPECT_EQ(model->GetMicrophoneState(), RDWidgetAudioConferenceModel::NotConnected);
    EXPECT_EQ(model->GetSpeakerState(), RDWidgetAudioConferenceModel::NotConnected);
    EXPECT_TRUE(model->GetWidgetFlagB());
    EXPECT_FALSE(model->HasSessionNumber());
    EXPECT_FALSE(model->IsCountryListFresh());
}

TEST_F(ModelTest, TheDialInNumberFollowsTheSelectionAndFallsBackToTheLastRecord)
{
    int numberChanges = 0;
    model->ConnectPhoneNumberChanged([&] { ++numberChanges; });
    model->SetCountryList({Country(43, L"+43 1", L"0.10"), Country(49, L"+49 2", L""), Country(1, L"+1 3", L"free")});
    EXPECT_TRUE(model->GetPhoneNumber().empty()) << "nothing selected yet";

    // Index 7 is past the three records, so the last one is used, here the record with code 1.
    model->SetSelectedIndex(7);
    EXPECT_EQ(model->GetPhoneNumber(), L"+1 3");
    EXPECT_EQ(model->GetPhoneCost(), L"(free)");
    model->SetSelectedIndex(1);
    EXPECT_EQ(model->GetPhoneNumber(), L"+49 2");
    // An empty cost still gets its brackets.
    EXPECT_EQ(model->GetPhoneCost(), L"()");
    // -1 means that nothing is selected, which clears both number and cost and does not fall back
    // to the last record.
    model->SetSelectedIndex(-1);
    EXPECT_TRUE(model->GetPhoneNumber().empty());
    EXPECT_TRUE(model->GetPhoneCost().empty());
    // One list and three selections make at least four notifications; more are allowed.
    EXPECT_GE(numberChanges, 4);

    // An empty list with a selection: no record, no out-of-range read.
    model->SetSelectedIndex(2);
    // The selection stays at 2 while the list becomes empty, so the fallback to the last record
    // has no record to use.
    model->SetCountryList({});
    EXPECT_TRUE(model->GetPhoneNumber().empty());
}

TEST_F(ModelTest, TheLastCountryIsRememberedOnlyForAPresenterOrOrganizer)
{
    const auto key = rdshared::UserSettingsKeys::Last_Tel_Conf_Country;
    const auto list = std::vector<CountryPhoneData>{Country(43, L"+43", L"x"), Country(49, L"+49", L"y")};

    // Starts from 0, which is neither of the two codes, so a value that was stored without the
    // right role would show.
    env.settings->SetValue(key, int32_t(0), false, rdhelper::ChangedByLogic);
    const auto plain = env.MakeSession(1, CConnectParam::ModeMeeting, 0);
    model->SetSession(plain);
    model->SetCountryList(list);
    model->SetSelectedIndex(1);
    EXPECT_EQ(env.settings->GetInt(key), 0);

    const auto organizer = env.MakeSession(1, CConnectParam::ModeMeeting, CParticipant::RoleOrganizer);
    model->SetSession(organizer);
    // The index is already 1 from the plain participant, yet selecting it again must store the
    // country. What is stored is the code 49, not the index.
    model->SetSelectedIndex(1);
    EXPECT_EQ(env.settings->GetInt(key), 49);

    const auto presenter = env.MakeSession(1, CConnectParam::ModeMeeting, CParticipant::RolePresenter);
    model->SetSession(presenter);
    model->SetSelectedIndex(0);
    EXPECT_EQ(env.settings->GetInt(key), 43);
}

TEST_F(ModelTest, TheCountryListIsFreshForADayAfterItArrives)
{
    rdplatform::ScopedManualClock clock(5'000'000);
    model->SetCountryList({Country(43, L"+43", L"")});
    EXPECT_TRUE(model->IsCountryListFresh());
    // 86,400,000 milliseconds are 24 hours. A list of exactly that age still counts as fresh; one
    // second more ends it.
    clock.Advance(86'400'000);
    EXPECT_TRUE(model->IsCountryListFresh());
    clock.Advance(1000);
    EXPECT_FALSE(model->IsCountryListFresh());

    model->SetCountryList({});
    EXPECT_FALSE(model->IsCountryListFresh()) << "an empty list is never fresh";
}

TEST_F(ModelTest, ExtendedModeFourResolvesFromTheVoiceRight)
{
    const auto session = env.MakeSession(1, CConnectParam::ModeMeeting);
    model->SetSession(session);
    for (const bool granted : {false, true}) {
        env.GrantVoice(session, granted);
        ASSERT_EQ(model->HasVoiceRight(), granted);
        // The mode read back is 1 with the voice right and 0 without it. The pair is 3 and 1
        // either way, as the conversion table gives for mode 4.
        model->SetExtendedMode(4, false);
        EXPECT_EQ(model->GetExtendedMode(), granted ? 1 : 0);
        EXPECT_EQ(model->GetPhoneMode(), 3);
        EXPECT_EQ(model->GetMainMode(), 1);
    }
}

TEST_F(ModelTest, ModeSettersCombineTheOtherModeAndNotifyOnlyWhenAsked)
{
    int changes = 0;
    model->ConnectModeChanged([&] { ++changes; });

    model->SetMainMode(1, false);
    // Each setter combines its argument with the other mode already stored: phone 3 with main 1
    // gives 1, then phone 5 gives 4 and phone 1 gives 2.
    model->SetPhoneMode(3, false);
    EXPECT_EQ(model->GetExtendedMode(), 1);
    model->SetPhoneMode(5, false);
    EXPECT_EQ(model->GetExtendedMode(), 4);
    model->SetPhoneMode(1, false);
    EXPECT_EQ(model->GetExtendedMode(), 2);
    EXPECT_EQ(changes, 0);

    // Main mode 0 gives extended mode 0 although the phone mode is still 1. This is the first call
    // that asks for a notification.
    model->SetMainMode(0, true);
    EXPECT_EQ(model->GetExtendedMode(), 0);
    EXPECT_EQ(changes, 1);

    // keepExtended keeps the stored mode and its pair; the argument still adjusts the pair.
    model->SetExtendedMode(3, false);
    EXPECT_EQ(model->GetExtendedMode(), 3);
    // Mode 3 had set the pair to phone 2 and main 1. The argument 1 moves the main mode to 2 as
    // its table row says, but the phone mode stays at 2 and does not become 0.
    model->SetExtendedMode(1, true);
    EXPECT_EQ(model->GetExtendedMode(), 3);
    EXPECT_EQ(model->GetMainMode(), 2);
    EXPECT_EQ(model->GetPhoneMode(), 2);
    // One from SetMainMode and one from each SetExtendedMode call, which has no argument to
    // silence it.
    EXPECT_EQ(changes, 3);
}

TEST_F(ModelTest, TheConferenceTextFollowsTheModeTheRoleAndLanOnly)
{
    model->SetCustomText(L"Call 555");
    model->SetExtendedMode(3, false);
    EXPECT_EQ(model->GetConferenceText(), L"Call 555");
    // The custom text is kept but shown only in mode 3, so another mode gives an empty text.
    model->SetExtendedMode(2, false);
    EXPECT_TRUE(model->GetConferenceText().empty());

    env.settings->SetValue(rdclientbase::ClientSettingsKeys::kLanOnly, true, false, rdhelper::ChangedByLogic);
    // The mode set before was 2. The setting takes effect on reading, without another call of a
    // mode setter.
    EXPECT_EQ(model->GetExtendedMode(), 0) << "LAN-only hides the dial-in";
    model->SetPhoneMode(1, false);
    EXPECT_EQ(model->GetPhoneMode(), 0);
    model->UpdateConferenceText();
    EXPECT_EQ(model->GetConferenceText(), GetLocalizedWString(L"IDS_CONFERENCE_NOCALLSELECTED"));

    // Until here there was no session, which counts as being the organizer. A participant without
    // a role cannot choose a call and gets a different text.
    const auto participant = env.MakeSession(1, CConnectParam::ModeMeeting, 0);
    model->SetSession(participant);
    model->UpdateConferenceText();
    EXPECT_EQ(model->GetConferenceText(), GetLocalizedWString(L"IDS_CONFERENCE_NO_CONFERENCE_AVAILABLE"));
}

TEST_F(ModelTest, AudioStatesFireOnlyOnChangeWithThePreviousState)
{
    std::vector<int> previous;
    model->ConnectMicrophoneStateChanged(
        [&](const std::any& value) { previous.push_back(std::any_cast<RDWidgetAudioConferenceModel::AudioState>(value)); });
    model->SetMicrophoneState(RDWidgetAudioConferenceModel::On);
    model->SetMicrophoneState(RDWidgetAudioConferenceModel::On);
    model->SetMicrophoneState(RDWidgetAudioConferenceModel::Muted);
    // The slot receives the state that was left: first NotConnected, which is 0, then On, which is
    // 1. Setting On twice adds no entry.
    EXPECT_EQ(previous, (std::vector<int>{0, 1}));

    std::vector<bool> voice;
    model->ConnectVoiceModeChanged([&](bool value) { voice.push_back(value); });
    model->SetExtendedMode(1, false);
    model->SetExtendedMode(1, false);
    model->SetExtendedMode(2, false);
    // Reports true on entering extended mode 1 and false on leaving it; setting mode 1 again is
    // silent.
    EXPECT_EQ(voice, (std::vector<bool>{true, false}));
}

TEST_F(ModelTest, TheOrganizerIsTheControllingSideOrTheParticipantWithTheOrganizerRole)
{
    EXPECT_TRUE(model->IsOrganizer()) << "no session";
    struct Row {
        int side;
        uint32_t mode;
        uint32_t roles;
        bool organizer;
    };
    // In remote control the side decides and the organizer role does not count. In a meeting it is
    // the other way round: side 2 with only the presenter role is not the organizer.
    for (const Row& row : {Row{2, CConnectParam::ModeRemoteControl, 0, true},
                           Row{1, CConnectParam::ModeRemoteControl, CParticipant::RoleOrganizer, false},
                           Row{1, CConnectParam::ModeMeeting, CParticipant::RoleOrganizer, true},
                           Row{2, CConnectParam::ModeMeeting, CParticipant::RolePresenter, false}}) {
        auto session = env.MakeSession(row.side, row.mode, row.roles);
        model->SetSession(session);
        EXPECT_EQ(model->IsOrganizer(), row.organizer) << row.side << " " << row.mode << " " << row.roles;
        // Drops the last owner, so the model's reference to the session expires.
        session.reset();
        EXPECT_TRUE(model->IsOrganizer()) << "a session that went counts as none";
    }

    // The list adds two others without roles to the own participant; the session after it has the
    // own participant alone.
    const auto meeting = env.MakeSession(1, CConnectParam::ModeMeeting, 0, {0, 0});
    model->SetSession(meeting);
    EXPECT_TRUE(model->HasSeveralParticipants());
    const auto alone = env.MakeSession(1, CConnectParam::ModeMeeting, 0);
    model->SetSession(alone);
    EXPECT_FALSE(model->HasSeveralParticipants());
}

TEST_F(ModelTest, LosingTheVoiceRightMutesTheMicrophoneAndRegainingItRestoresIt)
{
    const auto session = env.MakeSession(1, CConnectParam::ModeMeeting);
    model->SetSession(session);
    env.GrantVoice(session, true);
    ASSERT_TRUE(model->GetVoiceRight()) << "the rights change reaches the model through the event hub";
    model->SetMicrophoneState(RDWidgetAudioConferenceModel::On);

    // Hands the event straight to the model, past the participant manager, whose stored rights
    // stay as they are.
    auto raise = [&](uint64_t participant, int32_t kind) {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt64(rdshared::EventParam::ParticipantID, static_cast<int64_t>(participant));
        properties->SetInt(rdshared::EventParam::StreamType, kind);
        model->HandleEvent(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, properties);
    };
    // Events for another participant or another stream kind leave a stale value alone.
    model->SetVoiceRight(false);
    // The manager still grants the right while the model's copy now says no, so an event that was
    // wrongly accepted would turn it back to true. Stream kind 3 is the one that GrantVoice uses.
    raise(kOwn.ToUInt64() + 1, 3);
    raise(kOwn.ToUInt64(), 4);
    EXPECT_FALSE(model->GetVoiceRight());
    // Setting the copy directly does not mute the microphone; the loss reported through the
    // manager further down does.
    EXPECT_EQ(model->GetMicrophoneState(), RDWidgetAudioConferenceModel::On);
    // The event carries no right itself, so the model has to fetch it again from the manager,
    // which still grants it.
    raise(kOwn.ToUInt64(), 3);
    EXPECT_TRUE(model->GetVoiceRight());

    model->SetMicrophoneState(RDWidgetAudioConferenceModel::On);
    // Set before the right is lost, so that the microphone goes from On to Muted and back to On
    // when the right returns.
    model->SetRestoreMicrophone(true);
    env.GrantVoice(session, false);
    EXPECT_FALSE(model->GetVoiceRight());
    EXPECT_EQ(model->GetMicrophoneState(), RDWidgetAudioConferenceModel::Muted);
    env.GrantVoice(session, true);
    EXPECT_TRUE(model->GetVoiceRight());
    EXPECT_EQ(model->GetMicrophoneState(), RDWidgetAudioConferenceModel::On);
}

TEST_F(ModelTest, SlotsRunAfterTheLockIsReleased)
{
    // A slot that waits for another thread's read would hang if the state lock were still held.
    bool read = false;
    model->ConnectCustomTextChanged([&] {
        // launch::async forces a second thread. A read on the slot's own thread could get past a
        // recursive lock and would prove nothing.
        auto other = std::async(std::launch::async, [&] { return model->GetCustomText(); });
        // The future of std::async waits for its thread when it is destroyed, so a lock that is
        // still held shows as a hang and not just as a failed check.
        read = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready && other.get() == L"x";
    });
    model->SetCustomText(L"x");
    EXPECT_TRUE(read);
}

TEST_F(ModelTest, WaitingForTheSessionNumberEndsWhenItArrives)
{
    EXPECT_FALSE(model->WaitForSessionNumber(1));
    // The number may arrive before the wait begins or during it, and the wait has to return true
    // in both cases.
    std::thread writer([&] { model->SetSessionNumber(L"123 456"); });
    EXPECT_TRUE(model->WaitUntilSessionNumber(20000));
    writer.join();
    EXPECT_EQ(model->GetSessionNumber(), L"123 456");
    // An empty number counts as none, so this takes the model back to its initial state.
    model->SetSessionNumber(L"");
    EXPECT_FALSE(model->HasSessionNumber());
}

TEST_F(ModelTest, CountryNamesComeFromTheTableOrTheRecord)
{
    // Code 49 has a localized name, which wins over the record's own text. Code 86 falls back to
    // the first text of the record.
    EXPECT_EQ(model->GetCountryDisplayName(Country(49, L"", L"")), GetLocalizedWString(L"IDS_COUNTRY_NAME_GERMANY_CODE49"));
    EXPECT_EQ(model->GetCountryDisplayName(Country(86, L"", L"")), L"Name 86");
}

} // namespace
