// The remote-audio commands as they travel: the init command's copy per receiver, a data
// command's fields and frame block after the wire, the stream-management commands, and which
// registration answers give a stream.
#include "core/BCommand.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/remoteaudio/RemoteAudioCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace remote_audio_commands_test {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
namespace ra = rdmultimedia::RemoteAudioCommands;

const ParticipantIdentifier kOwn(10, 1);
const ParticipantIdentifier kFirst(10, 2);
const ParticipantIdentifier kSecond(10, 3);

BCommand OverTheWire(const BCommand& command)
{
    return BCommand::FromBuffer(command.Serialize());
}

TEST(RemoteAudioCommandsTest, EachReceiverGetsItsOwnCopyOfTheInitCommand)
{
    const auto stored = ra::MakeInitCommand();
    stored->SetParamU32(ra::kParamFramesPerPacket, ra::kFramesPerCommand);
    const BCommand first = OverTheWire(ra::PersonalisedInitCommand(*stored, kFirst));
    const BCommand second = ra::PersonalisedInitCommand(*stored, kSecond);

    EXPECT_EQ(first.GetType(), ra::kTypeInit);
    EXPECT_EQ(first.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(first.GetParamU32(BCommand::ParamStreamSelector).value, 1u);
    EXPECT_EQ(first.GetParamU32(ra::kParamFramesPerPacket).value, 23u);
    const auto target = [](const BCommand& c) {
        const auto p = c.GetParam(BCommand::ParamTargetParticipant);
        return ParticipantIdentifier::FromBytes(p.begin(), p.length);
    };
    EXPECT_EQ(target(first), kFirst);
    EXPECT_EQ(target(second), kSecond);
    EXPECT_FALSE(stored->HasParam(BCommand::ParamTargetParticipant)) << "the stored command is never edited";
}

TEST(RemoteAudioCommandsTest, DataCommandCarriesItsFieldsAndFramesAcrossTheWire)
{
    rdmultimedia::CEncodedAudioData frames;
    for (uint8_t i = 0; i < ra::kFramesPerCommand; ++i) {
        std::shared_ptr<uint8_t[]> bytes(new uint8_t[3]{i, uint8_t(i + 1), uint8_t(i + 2)});
        ASSERT_TRUE(frames.Append(bytes, 1 + i % 3));
    }
    const BCommand command = OverTheWire(ra::MakeDataCommand(502, 7, frames, 123456789012));

    EXPECT_EQ(command.GetType(), ra::kTypeData);
    EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(command.GetParamU32(BCommand::ParamStreamId).value, 502u);
    EXPECT_EQ(command.GetParamU32(ra::kParamPacketId).value, 7u);
    EXPECT_EQ(command.GetParamInt64(ra::kParamTimeStamp).value, 123456789012);
    const auto payload = command.GetParam(ra::kParamPayload);
    ASSERT_GE(payload.length, 2u);
    EXPECT_EQ(payload.begin()[0], 23);
    EXPECT_EQ(payload.begin()[1], 0);

    rdmultimedia::CEncodedAudioData walked(payload);
    uint16_t length = 0;
    for (uint8_t i = 0; i < ra::kFramesPerCommand; ++i) {
        const uint8_t* frame = walked.GetNextFrame(length);
        ASSERT_EQ(length, 1 + i % 3) << "frame " << int(i);
        EXPECT_EQ(frame[0], i);
    }
    walked.GetNextFrame(length);
    EXPECT_EQ(length, 0) << "the walk ends at the count";
}

TEST(RemoteAudioCommandsTest, StreamManagementCommands)
{
    const BCommand remove = OverTheWire(ra::MakeRemoveStreamCommand(77));
    EXPECT_EQ(remove.GetType(), ra::kTypeRemoveStream);
    EXPECT_EQ(remove.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassMeeting);
    EXPECT_EQ(remove.GetParamU32(ra::kParamZero).length, 4u);
    EXPECT_EQ(remove.GetParamU32(ra::kParamStreamId).value, 77u);

    for (const bool subscribe : {true, false}) {
        const BCommand sub = OverTheWire(ra::MakeSubscriptionCommand(78, subscribe));
        EXPECT_EQ(sub.GetType(), ra::kTypeSubscribe);
        EXPECT_EQ(sub.GetParamU32(ra::kParamStreamId).value, 78u);
        EXPECT_EQ(sub.GetParamU8(ra::kParamSubscribe).value, subscribe ? 1 : 0);
    }
}

TEST(RemoteAudioCommandsTest, RegistrationAnswers)
{
    struct Case {
        ParticipantIdentifier participant;
        bool withError;
        uint32_t error;
        bool withStream;
        uint32_t expected;
        bool failed;
    };
    const Case cases[] = {
        {kOwn, true, 0, true, 600, false},
        {kOwn, false, 0, true, 600, false},
        {kOwn, true, 5, true, 0, true},
        {kOwn, true, 0, false, 0, false},
        {kFirst, true, 0, true, 0, false},          // an answer for someone else
        {ParticipantIdentifier(), true, 0, true, 0, false},
    };
    for (const Case& c : cases) {
        BCommand answer(1, uint8_t(BCommand::ClassMeeting));
        if (c.participant != ParticipantIdentifier())
            answer.SetParamBuffer(ra::kParamAnswerParticipant, c.participant.ToBuffer());
        if (c.withError)
            answer.SetParamU32(ra::kParamAnswerError, c.error);
        if (c.withStream)
            answer.SetParamU32(ra::kParamAnswerStreamId, 600);
        bool failed = !c.failed;
        EXPECT_EQ(ra::ReadStreamRegistration(answer, kOwn, failed), c.expected);
        EXPECT_EQ(failed, c.failed);
    }
}

} // namespace remote_audio_commands_test
