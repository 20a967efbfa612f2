// Consent to the recording of video and voice across both sides of a session: the recorder asks
// only the participants the session lists with an audio or video source, the asked side shows the
// question on fake dialog views without waiting, its buttons (or its count-down, which denies)
// send the answer once, and the answer enables or disables that participant's recording.
#include "gui/remote/RecordingConsent.h"

#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "core/LogRepeatLimiter.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecorderSessionFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace recordingconsenttest {
namespace {

using rdgui::RecordingConsent;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdtest::RecorderSessionFixture;

struct NamedScreen : rdgui::CSessionRecorder::IScreenSource {
    std::wstring GetNameText() const override { return L"Host Screen"; }
};

class SourceAddedEvents : public rdshared::IEventHandler {
public:
    void HandleEvent(rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) override
    {
        participants.push_back(properties->GetInt64(rdshared::CServerClientBase::PropertyParticipant));
        sessions.push_back(properties->GetInt(rdshared::CServerClientBase::PropertySession));
    }
    std::vector<int64_t> participants;
    std::vector<int32_t> sessions;
};

class RecordingConsentTest : public RecorderSessionFixture {
protected:
    RecordingConsentTest()
    {
        Set(rdshared::UserSettingsKeys::ConfirmRecordingRemoteControl, true);
        Set(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, 45);
        recorder->SetRemoteDesktop(screenSource);
    }

    // The type-81 commands sent since the last call, each as its addressee receives it: from the
    // given sender.
    std::vector<BCommand> TakeSent(const ParticipantIdentifier& sender)
    {
        std::vector<BCommand> sent;
        for (const auto& entry : link->sent)
            if (entry.command.GetType() == RecordingConsent::kType) {
                sent.push_back(entry.command);
                sent.back().SetParamBuffer(BCommand::ParamParticipant, sender.ToBuffer());
            }
        link->sent.clear();
        return sent;
    }

    rdtest::ScopedDialogViews views;
    std::shared_ptr<NamedScreen> screenSource = std::make_shared<NamedScreen>();
    // The asked side answers through the same link; it records nothing.
    std::shared_ptr<RecordingConsent> asked = RecordingConsent::Create(socket, params);
    std::shared_ptr<RecordingConsent> recording =
        RecordingConsent::Create(socket, params, [this](const std::wstring&) { return recorder; });
};

} // namespace
} // namespace recordingconsenttest

using namespace recordingconsenttest;

TEST_F(RecordingConsentTest, AParticipantWithAMediaSourceIsAskedAndItsAllowEnablesItsRecording)
{
    const auto events = std::make_shared<SourceAddedEvents>();
    rdshared::CEventHub::GetInstance()->RegisterEvent(rdshared::EVENT_AUDIO_VIDEO_SOURCE_ADDED, events);
    StartRecording();
    EXPECT_TRUE(TakeSent(kOwn).empty()) << "nobody has a media source yet";

    session->AnnounceMediaSource(kPartner);
    session->AnnounceMediaSource(kPartner);
    EXPECT_EQ(events->participants, (std::vector<int64_t>{int64_t(kPartner.ToUInt64())})) << "raised once";
    EXPECT_EQ(events->sessions, (std::vector<int32_t>{int32_t(kSessionId)}));
    EXPECT_FALSE(session->IsMediaSourceKnown(kOwn));
    recorder->ScheduleConfirmationPass(false);
    std::vector<BCommand> requests = TakeSent(kOwn);
    ASSERT_EQ(requests.size(), 1u);

    // The partner's side shows the question without waiting.
    EXPECT_TRUE(asked->Received(requests[0]));
    ASSERT_EQ(views->boxes.size(), 1u);
    const rdtest::ShownBox box = views->boxes[0];
    EXPECT_FALSE(box.modal);
    EXPECT_EQ(box.title, L"Confirmation for " + params->ParticipantManager->GetParticipantDisplayName(kOwn, 60));
    EXPECT_EQ(box.message, L"IDS_ACCESS_ASKCONFIRMATION_TORECORDAUDIOVIDEO");
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"Deny"}, {1, L"Allow"}}));
    EXPECT_EQ(box.buttonFlags, (std::map<int, int>{{0, 2}, {1, 2}}));
    EXPECT_EQ(box.timer, (std::optional<std::pair<uint32_t, int>>{{45u, 0}})) << "the asker's time-out; then deny";
    EXPECT_EQ(box.cancel, 0);
    EXPECT_TRUE(box.blockedForRemoteInput);
    EXPECT_EQ(box.focus, rdshared::IMessageBox::NoButton) << "the question would take the keyboard";

    // Allow answers the asker once; the count-down ending later sends nothing more.
    box.callbacks.at(1)();
    box.callbacks.at(0)();
    std::vector<BCommand> answers = TakeSent(kPartner);
    ASSERT_EQ(answers.size(), 1u);
    const BCommand& answer = answers[0];
    EXPECT_EQ(answer.GetParamString(0).value, L"Host Screen");
    EXPECT_EQ(answer.GetParamU8(1).value, 1);
    EXPECT_EQ(answer.GetParamU32(245).value, 1u);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(answer.GetParam(247)), kOwn);
    EXPECT_EQ(answer.GetParamU32(rdshared::CPseudoSocket::ParamSendClass).value, 136u);

    EXPECT_FALSE(recorder->IsParticipantRecorded(kPartner));
    EXPECT_TRUE(recording->Received(answer));
    EXPECT_TRUE(recorder->IsParticipantRecorded(kPartner));
    EXPECT_EQ(recorder->GetConsentEntry(kPartner)->state, rdgui::CSessionRecorder::ConsentEnabled);
    rdshared::CEventHub::GetInstance()->UnregisterEvent(rdshared::EVENT_AUDIO_VIDEO_SOURCE_ADDED, events);
}

TEST_F(RecordingConsentTest, TheCountDownDeniesAndAnAnswerInTheOwnNameIsIgnored)
{
    StartRecording();
    ASSERT_TRUE(recorder->IsParticipantRecorded(kOwn));

    // Without a time-out of its own, the question stays open for the setting's seconds.
    BCommand question(RecordingConsent::kType, BCommand::ClassSession);
    question.SetParamString(0, L"-");
    question.SetParamBuffer(BCommand::ParamParticipant, kOwn.ToBuffer());
    Set(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, 12);
    asked->Received(question);
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].timer, (std::optional<std::pair<uint32_t, int>>{{12u, 0}}));
    views->boxes[0].callbacks.at(views->boxes[0].timer->second)();
    std::vector<BCommand> answers = TakeSent(kPartner);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetParamU8(1).length, 1u);
    EXPECT_EQ(answers[0].GetParamU8(1).value, 0);
    recording->Received(answers[0]);
    EXPECT_EQ(recorder->GetConsentEntry(kPartner)->state, rdgui::CSessionRecorder::ConsentDisabled);

    // Only a partner's own recording is its to allow or deny.
    for (const ParticipantIdentifier& forged : {kOwn, ParticipantIdentifier()}) {
        BCommand denial = answers[0];
        denial.SetParamBuffer(BCommand::ParamParticipant, forged.ToBuffer());
        EXPECT_TRUE(recording->Received(denial));
    }
    EXPECT_TRUE(recorder->IsParticipantRecorded(kOwn));

    // Without a recording ID nothing happens; a question still open closes with its session.
    BCommand empty(RecordingConsent::kType, BCommand::ClassSession);
    asked->Received(empty);
    EXPECT_EQ(views->boxes.size(), 1u);
    asked->Received(question);
    ASSERT_EQ(views->boxes.size(), 2u);
    asked.reset();
    EXPECT_EQ(views->closedBoxes, 1);
    views->boxes[1].callbacks.at(1)();
    EXPECT_TRUE(TakeSent(kPartner).empty()) << "the session is gone";
}

// A partner that asks again and again, or under many recording IDs, holds one box per question
// and at most a bounded number in all; an answered question can be asked again.
TEST_F(RecordingConsentTest, RepeatedAndManyQuestionsHoldABoundedNumberOfBoxes)
{
    const auto ask = [&](const std::wstring& recordingId) {
        BCommand question(RecordingConsent::kType, BCommand::ClassSession);
        question.SetParamString(0, recordingId);
        question.SetParamBuffer(BCommand::ParamParticipant, kPartner.ToBuffer());
        asked->Received(question);
    };
    for (int i = 0; i < 5; ++i)
        ask(L"r0");
    ASSERT_EQ(views->boxes.size(), 1u) << "a repeat while the box is open shows no second one";
    for (int i = 1; i < 1000; ++i)
        ask(L"r" + std::to_wstring(i));
    EXPECT_EQ(views->boxes.size(), RecordingConsent::kMaxOpenQuestions);

    views->boxes[0].callbacks.at(1)();
    EXPECT_EQ(TakeSent(kOwn).size(), 1u);
    ask(L"r0");
    EXPECT_EQ(views->boxes.size(), RecordingConsent::kMaxOpenQuestions + 1) << "answered, it may be asked again";
    ask(L"r0");
    ask(L"other");
    EXPECT_EQ(views->boxes.size(), RecordingConsent::kMaxOpenQuestions + 1);
}

// Answers come as often as the partner sends them: each still reaches the recorder, but the lines
// they cost are bounded, forged ones as well.
TEST_F(RecordingConsentTest, RepeatedAnswersCostAFewLines)
{
    rdtest::LogCapture log;
    StartRecording();
    BCommand answer(RecordingConsent::kType, BCommand::ClassSession);
    answer.SetParamString(0, L"Host Screen");
    for (int i = 0; i < 200; ++i) {
        answer.SetParamU8(1, uint8_t(i % 2));
        answer.SetParamBuffer(BCommand::ParamParticipant, kPartner.ToBuffer());
        EXPECT_TRUE(recording->Received(answer));
        answer.SetParamBuffer(BCommand::ParamParticipant, kOwn.ToBuffer());
        EXPECT_TRUE(recording->Received(answer));
    }
    EXPECT_EQ(recorder->GetConsentEntry(kPartner)->state, rdgui::CSessionRecorder::ConsentEnabled) << "the last said allow";
    EXPECT_TRUE(recorder->IsParticipantRecorded(kOwn));
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "recording of his/her Video and VoIP"),
              int(2 * rdhelper::LogRepeatLimiter::kLinesPerWindow))
        << log.Text();
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "is ignored"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}
