// Consent to the recording of video and voice: the confirmation requests to the partners on the
// test clock (the delayed pass, the repeats of unanswered requests and when they stop), which
// settings ask at all, and the own camera and voice recorded from the start while a partner's
// only after its answer.
#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecorderSessionFixture.h"

#include <gtest/gtest.h>

namespace sessionrecorderconsenttest {
namespace {

using rdhelper::BCommand;
using rdtest::RecorderSessionFixture;

// Gives the recorder a fixed name to put into its requests: "Host Screen" must come back as
// parameter 0 of the request checked in the first test.
struct NamedScreen : rdgui::CSessionRecorder::IScreenSource {
    std::wstring GetNameText() const override { return L"Host Screen"; }
};

// Stands in for the camera encoder. It ignores the event it is given and hands back a 3-byte frame
// each time, so a test can recognise an encoded picture in the file by its length alone.
class FixedEncoder : public rdgui::CSessionRecorder::IOwnVideoEncoder {
public:
    std::optional<rdhelper::ByteArrayTuple> Encode(const rdgui::CSessionRecorder::MediaEvent&) override
    {
        auto frame = rdhelper::ByteArrayTuple::Allocate(3);
        frame.data[0] = 'v';
        return frame;
    }
};

class SessionRecorderConsentTest : public RecorderSessionFixture {
protected:
    // Leaves the fixture ready for a remote control session whose partner must be asked. The value
    // 45 is chosen to be found again as parameter 2 of the request. Both participants are listed
    // as sources, so a request to the own one would show up as an extra entry in Requests().
    SessionRecorderConsentTest()
    {
        Set(rdshared::UserSettingsKeys::ConfirmRecordingRemoteControl, true);
        Set(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, 45);
        recorder->audioVideoSources = {kOwn, kPartner};
        recorder->SetRemoteDesktop(screenSource);
    }
    // Filters everything sent over the link so far down to the commands of type 81. The result is
    // a running total of copies, not the news since the last call, so the tests compare against 1,
    // 2 and then 4.
    std::vector<BCommand> Requests() const
    {
        std::vector<BCommand> requests;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == 81)
                requests.push_back(sent.command);
        return requests;
    }
    // Has to follow clock.Advance(): moving the test clock makes a timer due, and this call then
    // runs its handler.
    static void RunTimers() { rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService()); }

    // Initialised before the constructor body runs, which is why the body can already pass it to
    // the recorder.
    std::shared_ptr<NamedScreen> screenSource = std::make_shared<NamedScreen>();
};

TEST_F(SessionRecorderConsentTest, UnansweredRequestsAreRepeatedThreeTimesOnTheClock)
{
    StartRecording();
    std::vector<BCommand> requests = Requests();
    ASSERT_EQ(requests.size(), 1u) << "the partner is asked when the file opens; the own participant never";
    const BCommand& request = requests[0];
    EXPECT_EQ(request.GetParamU8(BCommand::ParamCommandClass).value, 4);
    EXPECT_EQ(request.GetParamString(0).value, L"Host Screen");
    EXPECT_EQ(request.GetParamU32(2).value, 45u);
    EXPECT_EQ(request.GetParamU32(245).value, 1u);
    EXPECT_EQ(rdhelper::ParticipantIdentifier::FromBuffer(request.GetParam(247)), kPartner);
    EXPECT_EQ(request.GetParamU32(rdshared::CPseudoSocket::ParamSendClass).value, 136u);
    EXPECT_TRUE(recorder->IsParticipantRecorded(kOwn));
    EXPECT_FALSE(recorder->IsParticipantRecorded(kPartner));

    // Delayed triggers within 5 s of each other make one pass, 5 s after the last.
    wallClock += 31;
    // Triggers fall at 0, 2000 and 4000 ms and the loop ends at 6000 ms. A delay counted from the
    // first trigger would have fired at 5000 ms and sent a second request inside the loop.
    for (int i = 0; i < 3; ++i) {
        recorder->ScheduleConfirmationPass(true);
        clock.Advance(2000);
        RunTimers();
    }
    EXPECT_EQ(Requests().size(), 1u);
    // Brings the clock to 8999 ms, one short of the last trigger at 4000 plus 5000. The next
    // single millisecond makes the pass due.
    clock.Advance(2999);
    RunTimers();
    EXPECT_EQ(Requests().size(), 1u);
    clock.Advance(1);
    RunTimers();
    ASSERT_EQ(Requests().size(), 2u);
    EXPECT_EQ(recorder->GetConsentEntry(kPartner)->retries, 1u);

    // A request younger than 30 s is not repeated; older ones are, until the third repeat.
    wallClock += 29;
    recorder->ScheduleConfirmationPass(false);
    EXPECT_EQ(Requests().size(), 2u);
    // The first round finds a request 59 s old, the second one exactly 30 s old, so the limit
    // itself already counts as old enough. With the opening request and the earlier repeat this
    // makes 1 + 3 = 4 requests.
    for (const uint32_t retries : {2u, 3u}) {
        wallClock += 30;
        recorder->ScheduleConfirmationPass(false);
        EXPECT_EQ(recorder->GetConsentEntry(kPartner)->retries, retries);
    }
    EXPECT_EQ(Requests().size(), 4u);
    {
        // Passes keep coming with the partners' events; the ignored participant is not a line each.
        rdtest::LogCapture log{0};
        // The 50 passes span 15000 s, each far beyond the 30 s limit, so only the retry count can
        // be what stops further requests.
        for (int pass = 0; pass < 50; ++pass) {
            wallClock += 300;
            recorder->ScheduleConfirmationPass(false);
        }
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ignoring participant now"), 5);
    }
    EXPECT_EQ(Requests().size(), 4u) << "ignored after three repeats";
    EXPECT_EQ(recorder->GetConsentEntry(kPartner)->state, rdgui::CSessionRecorder::ConsentPending);
    EXPECT_FALSE(recorder->IsParticipantRecorded(kPartner));

    // An answer ends the questions.
    recorder->SetParticipantRecording(kPartner, false);
    // The answer resets the count, so it can no longer be what keeps the partner from being asked.
    // The pass 300 s later shows that the answered state does this by itself.
    EXPECT_EQ(recorder->GetConsentEntry(kPartner)->retries, 0u);
    wallClock += 300;
    recorder->ScheduleConfirmationPass(false);
    EXPECT_EQ(Requests().size(), 4u);
}

TEST_F(SessionRecorderConsentTest, AnswersOfEverComingParticipantsAreBoundedButTheOwnAlwaysCounts)
{
    // Answers for participants the recorder never asked, as a session may pass them on.
    const uint32_t bound = uint32_t(rdgui::CSessionRecorder::kMaxConsentEntries);
    // Offers ten answers more than the map holds. Numbers 0 to bound - 1 get an entry and the rest
    // are dropped, which the two checks below probe on either side of the edge.
    for (uint32_t k = 0; k < bound + 10; ++k)
        recorder->SetParticipantRecording(rdhelper::ParticipantIdentifier(kSessionId + 1, int32_t(k)), true);
    EXPECT_TRUE(recorder->IsParticipantRecorded(rdhelper::ParticipantIdentifier(kSessionId + 1, int32_t(bound - 1))));
    EXPECT_FALSE(recorder->GetConsentEntry(rdhelper::ParticipantIdentifier(kSessionId + 1, int32_t(bound))));

    // The full map still takes the own participant and the answers of those it holds.
    StartRecording();
    EXPECT_TRUE(recorder->IsParticipantRecorded(kOwn));
    recorder->SetParticipantRecording(rdhelper::ParticipantIdentifier(kSessionId + 1, 0), false);
    EXPECT_FALSE(recorder->IsParticipantRecorded(rdhelper::ParticipantIdentifier(kSessionId + 1, 0)));
    // A participant without room is not asked again and again: it is not asked at all.
    EXPECT_FALSE(recorder->GetConsentEntry(kPartner));
    EXPECT_TRUE(Requests().empty());
    wallClock += 31;
    recorder->ScheduleConfirmationPass(false);
    EXPECT_TRUE(Requests().empty());
    // Being marked as recorded is not enough: the own voice must also reach the file while the map
    // is full.
    BCommand ownVoice(43, 4);
    ownVoice.SetParamBuffer(BCommand::ParamParticipant, kOwn.ToBuffer());
    recorder->ProcessCommand(ownVoice);
    const auto blocks = ReadBlocks(StopRecording());
    ASSERT_EQ(blocks.size(), 1u);
    // The voice is the last but one record, because a closing record follows it in the block.
    EXPECT_EQ(Types(blocks[0]).end()[-2], 43);
}

TEST_F(SessionRecorderConsentTest, ARepeatedAnswerDoesNotRepeatThePartnersState)
{
    // Noise hardly compresses, so each copy of the state that is stored shows in the file size.
    // The fixed seed 7 gives the same bytes in each run.
    std::vector<uint8_t> noise(512 * 1024);
    uint32_t x = 7;
    // Takes the top byte of the generator's state, since the low bits of such a generator repeat
    // after short periods.
    for (uint8_t& byte : noise)
        byte = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    BCommand source(41, 4);
    source.SetParamBuffer(BCommand::ParamParticipant, kPartner.ToBuffer());
    source.SetParam(2, noise.data(), int32_t(noise.size()));
    // Processed before recording starts and before any answer, so the recorder must keep this
    // state and write it once the partner agrees.
    recorder->ProcessCommand(source);
    StartRecording();
    // Only the first of these 20 equal answers changes anything. The refusal and the new consent
    // after them are a real change, and so bring the second copy.
    for (int i = 0; i < 20; ++i)
        recorder->SetParticipantRecording(kPartner, true);
    recorder->SetParticipantRecording(kPartner, false);
    recorder->SetParticipantRecording(kPartner, true);

    const std::filesystem::path stored = StopRecording();
    // Two copies of 524288 bytes plus the other records must stay below 1572864 bytes, whereas one
    // copy per answer would go far beyond it.
    EXPECT_LT(std::filesystem::file_size(stored), 3 * noise.size());
    const auto blocks = ReadBlocks(stored);
    ASSERT_EQ(blocks.size(), 1u);
    const std::vector<int> types = Types(blocks[0]);
    EXPECT_EQ(std::count(types.begin(), types.end(), 41), 2) << "once at the first answer, once after the refusal";
}

TEST_F(SessionRecorderConsentTest, OnlyTheSettingOfTheConnectionModeAsks)
{
    struct Case {
        uint32_t mode;
        bool remoteControl;
        bool meeting;
        size_t requests;
    };
    // Mode 1 follows only the remote control setting and mode 9 only the meeting setting. In the
    // crossed cases the other setting is on and must not lead to a request; mode 5 does not ask
    // even with both on.
    const Case cases[] = {{1, true, false, 1}, {1, false, true, 0}, {9, false, true, 1},
                          {9, true, false, 0}, {5, true, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " " << c.remoteControl << c.meeting);
        // Requests() counts all that was sent, so the previous case's request has to go first.
        link->sent.clear();
        params->SetConnectionMode(c.mode);
        Set(rdshared::UserSettingsKeys::ConfirmRecordingRemoteControl, c.remoteControl);
        Set(rdshared::UserSettingsKeys::ConfirmRecordingMeeting, c.meeting);
        // A new recorder for each case, as the old one would still hold the partner's consent
        // entry and the time of its last request.
        recorder = rdtest::TestSessionRecorder::Create();
        recorder->SetSession(session);
        recorder->audioVideoSources = {kPartner};
        recorder->ScheduleConfirmationPass(false);
        EXPECT_EQ(Requests().size(), c.requests);
    }
}

TEST_F(SessionRecorderConsentTest, OwnMediaIsRecordedFromTheStartAPartnersAfterItsAnswer)
{
    Set(rdshared::UserSettingsKeys::ConfirmRecordingRemoteControl, false);
    // Set before the recording starts, so that the encoder is in place for the first video event.
    recorder->camera = std::make_shared<FixedEncoder>();
    StartRecording();
    const uint8_t voice[3] = {'a', 'b', 'c'};
    using Event = rdgui::CSessionRecorder::MediaEvent;
    recorder->HandleMediaEvent(Event{259, nullptr, voice, 3}); // own voice not yet active
    recorder->SetOwnVoIP(true);
    recorder->HandleMediaEvent(Event{259, nullptr, voice, 3});
    recorder->HandleMediaEvent(Event{264, nullptr, nullptr, 0});
    recorder->HandleMediaEvent(Event{258, nullptr, nullptr, 0}); // own video not active
    recorder->SetOwnVideo(true);
    recorder->HandleMediaEvent(Event{258, nullptr, nullptr, 0});
    recorder->SetOwnVideo(false);
    recorder->HandleMediaEvent(Event{258, nullptr, nullptr, 0});

    BCommand partnerVoice(43, 4);
    partnerVoice.SetParamBuffer(BCommand::ParamParticipant, kPartner.ToBuffer());
    // Dropped although nobody is asked: with the setting off, a partner still counts as not
    // recorded until an answer arrives.
    recorder->ProcessCommand(partnerVoice);
    EXPECT_TRUE(Requests().empty()) << "not asked with the setting off";
    recorder->SetParticipantRecording(kPartner, true);
    recorder->ProcessCommand(partnerVoice);

    const auto blocks = ReadBlocks(StopRecording());
    ASSERT_EQ(blocks.size(), 1u);
    // Keeps only the records between the one of type 25 and the closing record, so that the
    // positions checked below start with the first media record.
    std::vector<Record> records(std::find_if(blocks[0].begin(), blocks[0].end(),
                                             [](const Record& r) { return r.command.GetType() == 25; }) + 1,
                                blocks[0].end() - 1);
    // The voice event gives 43 and event 264 gives 54. Switching the video on and the one frame
    // after it give the two 44s, switching it off gives 42, and the last 43 is the partner's voice
    // after its answer. The three events sent while voice or video was inactive leave nothing.
    ASSERT_EQ(Types(records), (std::vector<int>{43, 54, 44, 44, 42, 43}));
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(records[i].command.GetParticipantId(), kOwn) << i;
    EXPECT_EQ(records[0].command.GetParamU32(245).value, 4u);
    EXPECT_EQ(records[0].command.GetParamByteString(1).value, "abc");
    EXPECT_EQ(records[1].command.GetParamU32(245).value, 4u);
    EXPECT_EQ(records[3].command.GetParamU32(245).value, 5u);
    // Three bytes is the length of FixedEncoder's frame, so this record carries the encoded
    // picture.
    EXPECT_EQ(records[3].command.GetParam(1).length, 3u);
    EXPECT_EQ(records[4].command.GetParamU32(245).value, 5u);
    EXPECT_EQ(records[4].command.GetParamU8(1).value, 2) << "video stopped";
    EXPECT_EQ(records[5].command.GetParticipantId(), kPartner);
}

} // namespace
} // namespace sessionrecorderconsenttest
