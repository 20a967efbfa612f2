// The command receiver of one partner against B's participant manager: the partner's version
// from its streams, the subscriptions, and the commands turned into pipeline items.
#include "media/audio/AudioFrameEncoded.h"
#include "media/voip/VoIPBCommandReceiver.h"
#include "support/LogCapture.h"
#include "media/CollectingPort.h"
#include "media/VoiceReceiveRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using rdhelper::BCommand;
using rdmultimedia::VoIPBCommandReceiver;
using rdtest::PseudoSocketPair;
using testing::ElementsAre;
using testing::Pair;
using Side = PseudoSocketPair::Side;

// Stream IDs are free choices of the tests; what a stream is for comes from the type given to
// Announce: 3 for version 1, 25 for control, 26 for data.
constexpr uint32_t kV1Stream = 500;
constexpr uint32_t kControlStream = 501;
constexpr uint32_t kDataStream = 502;
// Item kinds as CollectingPort::Kinds returns them.
constexpr int kEncoded = 8, kMute = 3, kReset = 4;

std::shared_ptr<BCommand> Command(uint8_t type)
{
    return std::make_shared<BCommand>(type);
}

// Builds a command 85 with the counter in parameter 0 and a single frame in parameter 1. An empty
// frame leaves parameter 1 out altogether, which is the "no frame at all" case.
std::shared_ptr<BCommand> Data(uint32_t counter, std::vector<uint8_t> frame)
{
    auto command = Command(85);
    command->SetParamU32(0, counter);
    if (!frame.empty())
        command->SetParamBuffer(1, rdhelper::ByteArrayTuple(uint32_t(frame.size()),
                                                            rdtest::PartnerVoice::CopyOf(frame.data(), uint32_t(frame.size()))));
    return command;
}

// A frame block: count, then per frame a length and its bytes.
std::shared_ptr<BCommand> Block(uint32_t counter, uint16_t count, const std::vector<std::vector<uint8_t>>& frames,
                                std::size_t cut = 0)
{
    // Count and lengths are two bytes each, low byte first. The count is the caller's word and
    // need not match the frames, so a test can announce more than it delivers.
    std::vector<uint8_t> block{uint8_t(count), uint8_t(count >> 8)};
    for (const auto& frame : frames) {
        block.push_back(uint8_t(frame.size()));
        block.push_back(uint8_t(frame.size() >> 8));
        block.insert(block.end(), frame.begin(), frame.end());
    }
    // Takes bytes off the end, so the parameter becomes shorter than the lengths inside it say.
    // cut must not exceed the block's size, or the unsigned subtraction wraps.
    block.resize(block.size() - cut);
    auto command = Command(85);
    command->SetParamU32(0, counter);
    command->SetParamBuffer(3, rdhelper::ByteArrayTuple(uint32_t(block.size()),
                                                        rdtest::PartnerVoice::CopyOf(block.data(), uint32_t(block.size()))));
    return command;
}

std::vector<uint8_t> BytesOf(const MultimediaPipeline::DataPtr& item)
{
    // The cast is unchecked: call this only for an item whose kind is known to be kEncoded.
    const auto& bytes = static_cast<const rdmultimedia::AudioFrameEncoded&>(*item).GetEncodedData();
    return {bytes.begin(), bytes.end()};
}

class VoIPBCommandReceiverTest : public ::testing::Test {
protected:
    // Sets up B's receiver for partner A. The output is connected after Create, so items are
    // collected from here on, while subscriptions made during Create show in the rig.
    std::shared_ptr<VoIPBCommandReceiver> Make()
    {
        auto receiver = VoIPBCommandReceiver::Create(rig.Participant(Side::A), rig.Session(Side::B), L"R: ", rig.finder);
        receiver->SetOutput(out.port);
        return receiver;
    }

    rdtest::LogCapture log{0};
    rdtest::VoiceReceiveRig rig;
    rdtest::CollectingPort out;
};

TEST_F(VoIPBCommandReceiverTest, AVersionOnePartnerIsSubscribedAndItsPacketsAreNumberedFromOne)
{
    // Announced before the receiver exists: Create has to find the streams the partner already
    // has.
    rig.Announce(Side::A, kV1Stream, 3);
    const auto receiver = Make();
    EXPECT_THAT(rig.Subscriptions(), ElementsAre(Pair(kV1Stream, true)));
    EXPECT_EQ(receiver->GetVersion(), 1);
    EXPECT_EQ(receiver->GetPeriodMs(), 80u);
    receiver->ProcessCommand(Data(9, {1}));  // 85 is read whatever the version
    auto v1 = Command(43);
    v1->SetParamBuffer(1, rdhelper::ByteArrayTuple(2, rdtest::PartnerVoice::CopyOf((const uint8_t*)"\x05\x06", 2)));
    receiver->ProcessCommand(v1);
    receiver->ProcessCommand(Command(43)); // an empty packet is a packet too
    receiver->ProcessCommand(Command(54));
    EXPECT_THAT(out.Kinds(), ElementsAre(kEncoded, kEncoded, kEncoded, kMute));
    // The 85 keeps its own counter 9 and leaves the version-1 count alone. The two 43 packets are
    // numbered 1 and 2, and the stop repeats the last number, 2.
    EXPECT_THAT(out.SequenceNumbers(), ElementsAre(9, 1, 2, 2));
    EXPECT_THAT(BytesOf(out.items[1]), ElementsAre(5, 6));
}

TEST_F(VoIPBCommandReceiverTest, AControlStreamSwitchesToVersionThreeForGood)
{
    const auto receiver = Make();
    std::vector<int> switched;
    receiver->ConnectIntNotification([&](int session) { switched.push_back(session); });
    rig.Announce(Side::A, kV1Stream, 3);
    receiver->ProcessCommand(Command(43));
    rig.Announce(Side::A, kControlStream, 25);
    rig.Announce(Side::A, kV1Stream + 10, 3); // ignored from now on
    rig.Announce(Side::C, 900, 25);           // another participant's stream changes nothing
    // The test's version three is reported as 2, and with it the period drops from 80 to 20 ms.
    EXPECT_EQ(receiver->GetVersion(), 2);
    EXPECT_EQ(receiver->GetPeriodMs(), 20u);
    EXPECT_EQ(receiver->GetV1StreamId(), 0u);
    EXPECT_THAT(switched, ElementsAre(int(rig.Session(Side::B))));
    // The old stream is given up before the control stream is taken. The second version-1 stream,
    // 510, never shows up here.
    EXPECT_THAT(rig.Subscriptions(),
                ElementsAre(Pair(kV1Stream, true), Pair(kV1Stream, false), Pair(kControlStream, true)));
    // Version-1 data after the switch is dropped and does not count; the stop keeps the count.
    receiver->ProcessCommand(Command(43));
    receiver->ProcessCommand(Command(54));
    EXPECT_THAT(out.Kinds(), ElementsAre(kEncoded, kMute));
    EXPECT_THAT(out.SequenceNumbers(), ElementsAre(1, 1));
}

TEST_F(VoIPBCommandReceiverTest, TheDataStreamIsSubscribedOnlyWhileTheChannelUsesIt)
{
    const auto receiver = Make();
    // Called twice before a data stream exists, so the receiver has to remember the last value: it
    // is true when the stream is announced, and the stream is subscribed at once.
    receiver->SetStatusStreamIsUsed(false); // no data stream yet: a mute item only
    receiver->SetStatusStreamIsUsed(true);  // and nothing at all
    rig.Announce(Side::A, kDataStream, 26);
    receiver->SetStatusStreamIsUsed(false);
    receiver->SetStatusStreamIsUsed(true);
    EXPECT_THAT(rig.Subscriptions(),
                ElementsAre(Pair(kDataStream, true), Pair(kDataStream, false), Pair(kDataStream, true)));
    EXPECT_THAT(out.Kinds(), ElementsAre(kMute, kMute, kMute, kMute));
    // No encoded frame has arrived, so the mute items carry number 0.
    EXPECT_THAT(out.SequenceNumbers(), ElementsAre(0, 0, 0, 0));
}

// What each data, reset and stop command yields: a partner's frame block is read with unsigned
// lengths within its parameter, and a block that does not hold what it announces gives nothing.
TEST_F(VoIPBCommandReceiverTest, VersionThreeCommandsBecomeItemsAndMalformedBlocksNone)
{
    const auto receiver = Make();
    struct Case {
        const char* name;
        std::shared_ptr<BCommand> command;
        std::vector<int> kinds;
        std::vector<int> numbers;
    };
    // Starts as a normal command, then parameter 0 is overwritten with two bytes. A counter of the
    // wrong width is read as 0, not as 9, and the frame is still delivered.
    auto narrow = Data(0, {7});
    narrow->SetParamBuffer(0, rdhelper::ByteArrayTuple(2, rdtest::PartnerVoice::CopyOf((const uint8_t*)"\x09\x00", 2)));
    auto stop = Command(87);
    // Parameter 1 of a stop names the sequence number its mute item carries.
    stop->SetParamU32(1, 41);
    // Frames of a block are numbered from the counter on: 20, 21, 22. A bad block loses its good
    // frames too. Block 40 has 11 bytes cut to 10, so its second frame announces 3 bytes where 2
    // are left, and the intact first frame is not delivered either. Block 50 is cut from 5 bytes
    // to 3, which leaves half a length field.
    const std::vector<Case> cases = {
        {"one frame", Data(7, {1, 2, 3}), {kEncoded}, {7}},
        {"block of three", Block(20, 3, {{1}, {2, 2}, {3, 3, 3}}), {kEncoded, kEncoded, kEncoded}, {20, 21, 22}},
        {"counter of two bytes", narrow, {kEncoded}, {0}},
        {"count past the block", Block(30, 4, {{1}, {2}}), {}, {}},
        {"frame past the parameter", Block(40, 2, {{1, 1}, {2, 2, 2}}, 1), {}, {}},
        {"length field cut", Block(50, 1, {{1}}, 2), {}, {}},
        {"count of 65535", Block(60, 0xFFFF, {{1}}), {}, {}},
        {"no frame at all", Data(70, {}), {}, {}},
        {"reset", Command(86), {kReset}, {0}},
        {"stop", stop, {kMute}, {41}},
    };
    for (const Case& c : cases) {
        // One receiver serves all cases, so the items of the case before have to go first.
        out.items.clear();
        receiver->ProcessCommand(c.command);
        EXPECT_EQ(out.Kinds(), c.kinds) << c.name;
        EXPECT_EQ(out.SequenceNumbers(), c.numbers) << c.name;
    }
    out.items.clear();
    // The table compares kinds and numbers only; this repeats the good block to see that the frame
    // bytes are cut at the right places.
    receiver->ProcessCommand(Block(20, 3, {{1}, {2, 2}, {3, 3, 3}}));
    ASSERT_EQ(out.items.size(), 3u);
    EXPECT_THAT(BytesOf(out.items[2]), ElementsAre(3, 3, 3));
    EXPECT_THAT(log.Text(), testing::HasSubstr("VoIPBCommandReceiver: "));
}

// A command that names a stream is taken only on the partner's stream the receiver knows.
TEST_F(VoIPBCommandReceiverTest, CommandsOnAStreamThatIsNotThePartnersAreDropped)
{
    rig.Announce(Side::A, kDataStream, 26);
    rig.Announce(Side::A, kControlStream, 25);
    const auto receiver = Make();
    // A stop counts on the control stream and data on the data stream. The two stops carry
    // different numbers, 3 and 4, so the 3 expected below shows which of them got through.
    auto stopOnControl = Command(87);
    stopOnControl->SetParamU32(1, 3);
    stopOnControl->SetParamU32(BCommand::ParamStreamId, kControlStream);
    auto stopOnData = Command(87);
    stopOnData->SetParamU32(1, 4);
    stopOnData->SetParamU32(BCommand::ParamStreamId, kDataStream);
    // Stream 900 was never announced, so this data is dropped although the same command without a
    // stream ID would be taken.
    auto foreign = Data(1, {1});
    foreign->SetParamU32(BCommand::ParamStreamId, 900);
    auto own = Data(2, {1});
    own->SetParamU32(BCommand::ParamStreamId, kDataStream);
    auto v1 = Command(43);
    v1->SetParamU32(BCommand::ParamStreamId, kDataStream); // not a version-1 stream
    receiver->ProcessCommand(foreign);
    receiver->ProcessCommand(own);
    receiver->ProcessCommand(v1);
    receiver->ProcessCommand(stopOnData);
    receiver->ProcessCommand(stopOnControl);
    EXPECT_THAT(out.Kinds(), ElementsAre(kEncoded, kMute));
    EXPECT_THAT(out.SequenceNumbers(), ElementsAre(2, 3));
    EXPECT_THAT(log.Text(), testing::HasSubstr("on stream 900 dropped"));
}

TEST_F(VoIPBCommandReceiverTest, InitObserversHearTheStoredDescriptionAndTheSessionLearnsTheSource)
{
    const auto receiver = Make();
    std::vector<std::pair<int, unsigned long>> first, second;
    const auto owner = std::make_shared<int>();
    receiver->ConnectInit([&](const auto&, int version, unsigned long ms) { first.emplace_back(version, ms); }, owner);
    receiver->ProcessCommand(Command(41));
    receiver->ProcessCommand(Command(84));
    // Connected after both descriptions came in, yet this observer gets the stored one, the later
    // of the two. The version and period it hears are those of version three.
    receiver->ConnectInit([&](const auto&, int version, unsigned long ms) { second.emplace_back(version, ms); }, owner);
    EXPECT_THAT(first, ElementsAre(Pair(1, 80u), Pair(2, 20u), Pair(2, 20u)));
    EXPECT_THAT(second, ElementsAre(Pair(2, 20u)));
    // Once on version 3, a version-1 description that comes late neither replaces the stored one
    // nor reaches the observers: the channel would decode the Opus frames with it.
    receiver->ProcessCommand(Command(41));
    EXPECT_THAT(first, ElementsAre(Pair(1, 80u), Pair(2, 20u), Pair(2, 20u)));
    std::vector<int> stored;
    // Looks at the command itself: 84 must still be stored after the late 41.
    receiver->ConnectInit([&](const auto& command, int, unsigned long) { stored.push_back(command->GetType()); }, owner);
    EXPECT_THAT(stored, ElementsAre(84));
    EXPECT_TRUE(rig.sessions->at(rig.Session(Side::B))->IsMediaSourceKnown(rig.Participant(Side::A)));
    EXPECT_EQ(receiver->GetDataStreamInfo(), (MultimediaPipeline::DataStreamInfo{true, true}));
}

} // namespace
