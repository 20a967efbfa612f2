/*
 * Drives a V3 command sender with encoded frames and status changes, and checks the commands that
 * reach a recording socket, the calls to its observer and the lines in the log. The test sets the
 * clock, so the rule that compares elapsed time with processed samples can be tested to the
 * millisecond. Data commands take their numbers from one counter, which the stop and reset
 * commands report to the partner. The remaining tests take something away: the socket's consent, a
 * stream id, the frame's bytes or the socket itself.
 */
#include "media/voip/VoIPV3BCommandSender.h"

#include "RecordingPseudoSocket.h"
#include "core/BCommand.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/pipeline/Data.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <optional>
#include <vector>

namespace v3sendertest {

using rdhelper::BCommand;
using rdmultimedia::AudioFrameEncoded;
using rdmultimedia::VoIPV3BCommandSender;
using rdtest::RecordingPseudoSocket;

constexpr uint32_t kControl = 501;
constexpr uint32_t kData = 502;

// The stored init command that the sender is built with. Values 320 and 16000 match the reset
// arithmetic below: a frame counts as 320 samples, and a second as 16000.
BCommand OpusInit()
{
    BCommand init(84);
    for (const auto& [id, value] : {std::pair{1, 6}, {2, 320}, {3, 1}, {4, 16000}, {5, 1}})
        init.SetParamU32(uint8_t(id), uint32_t(value));
    return init;
}

// Wraps the bytes as a codec would hand them over. The array has one spare byte, so an empty frame
// still has a real array and differs from a full one by its length of 0.
std::shared_ptr<AudioFrameEncoded> Encoded(std::vector<uint8_t> bytes)
{
    auto frame = AudioFrameEncoded::Create();
    std::shared_ptr<uint8_t[]> array(new uint8_t[bytes.size() + 1]);
    // An empty vector may return a null pointer from data(), which memcpy must not be given even
    // for 0 bytes.
    if (!bytes.empty())
        std::memcpy(array.get(), bytes.data(), bytes.size());
    frame->SetEncodedData(uint32_t(bytes.size()), std::move(array));
    frame->SetFrameState(1);
    return frame;
}

std::shared_ptr<MultimediaPipeline::ControlDataSenderStatus> Status(bool active)
{
    return std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(active);
}

// A sender over a recording socket on a clock the test sets, in milliseconds.
struct SenderRig {
    // The sender's clock counts in microseconds, hence the factor 1000. The lambda reads nowMs
    // through `this`, so the rig must stay where it was built for as long as the sender is used.
    explicit SenderRig(uint32_t control = kControl, uint32_t data = kData)
        : sender(std::make_shared<VoIPV3BCommandSender>(control, data, OpusInit(), socket, [this] { return nowMs * 1000; }))
    {
        sender->SetLogPrefix(L"VoIP: Sender: Session-format channel (7, V3): ");
    }
    // Takes an absolute time, not a step: callers that want the next 20 ms frame pass nowMs + 20.
    void FrameAt(int64_t ms)
    {
        nowMs = ms;
        sender->Process(Encoded({1, 2, 3}));
    }
    int64_t nowMs = 1'700'000'000'000;
    // Must be declared before `sender`: members are initialised in order of declaration, and the
    // sender's initialiser already uses the socket.
    std::shared_ptr<RecordingPseudoSocket> socket = RecordingPseudoSocket::Create();
    std::shared_ptr<VoIPV3BCommandSender> sender;
};

TEST(VoIPV3BCommandSender, DataIsCountedFromOneAndStopAndResetCarryTheCounter)
{
    SenderRig rig;
    rig.sender->SendInitCommand();
    for (int i = 0; i < 10; ++i)
        rig.FrameAt(rig.nowMs + 20);
    rig.sender->Process(Status(false));
    // Becoming active sends nothing by itself. The 14 commands are one init, ten data, one stop,
    // one data and one init.
    rig.sender->Process(Status(true));
    rig.FrameAt(rig.nowMs + 20);
    rig.sender->SendInitCommand();

    const auto sent = rig.socket->TakeSent();
    // An assertion rather than an expectation, because the fixed indexes below would run past the
    // end of a shorter list.
    ASSERT_EQ(sent.size(), 14u);
    const BCommand& init = sent[0].command;
    EXPECT_EQ(init.GetType(), 84);
    EXPECT_EQ(init.GetParamU16(244).value, 1);
    EXPECT_EQ(init.GetParamU32(246).value, kControl);
    EXPECT_EQ(init.GetParamU32(1).value, 6u);
    for (int i = 1; i <= 10; ++i) {
        const BCommand& data = sent[size_t(i)].command;
        EXPECT_EQ(data.GetType(), 85);
        EXPECT_EQ(data.GetParamU32(0).value, uint32_t(i));
        EXPECT_EQ(data.GetParamU32(246).value, kData);
        EXPECT_EQ(data.GetParamByteString(1).value, std::string("\x01\x02\x03", 3));
    }
    const BCommand& stop = sent[11].command;
    EXPECT_EQ(stop.GetType(), 87);
    // The stop carries the counter in parameter 1, where a data command has its frame bytes; a
    // data command's own counter is in parameter 0.
    EXPECT_EQ(stop.GetParamU32(1).value, 10u);
    EXPECT_EQ(stop.GetParamU32(246).value, kControl);
    // Numbering goes on after a stop.
    EXPECT_EQ(sent[12].command.GetParamU32(0).value, 11u);
    // The same stored init command each time.
    EXPECT_EQ(sent[13].command.GetType(), 84);
    EXPECT_EQ(sent[13].command.GetParamU32(246).value, kControl);
    EXPECT_EQ(sent[13].command.GetParamU16(244).value, 1);
    for (const auto& one : sent) {
        EXPECT_EQ(one.command.GetParamU8(254).value, 4) << int(one.command.GetType());
        EXPECT_EQ(one.sendClass, 136u);
        EXPECT_EQ(one.destinations, 1u);
    }
}

// The distance is the elapsed time in samples minus the samples of the counted frames. For 1100 ms
// and 50 frames that is 1100 * 16 - 50 * 320 = 1600, so a reset is sent.
TEST(VoIPV3BCommandSender, AWindowOfMoreThanASecondWithTooFewSamplesAsksForAReset)
{
    struct Case {
        int64_t elapsedMs;
        int frames;
        std::optional<int> distance; // the reset's distance, none for no reset
    };
    // With 49 frames, 1001 ms gives a distance of 336 and no reset, while 1002 ms gives 352 and a
    // reset. At exactly 1000 ms the window is not yet over, so even 10 frames pass. 70 frames in
    // 1200 ms are more than enough: the distance is -3200.
    const std::vector<Case> cases = {
        {1100, 50, 1600}, {1100, 55, std::nullopt}, {1001, 49, std::nullopt}, {1002, 49, 352},
        {1000, 10, std::nullopt}, {1200, 70, std::nullopt},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        SenderRig rig;
        const int64_t start = rig.nowMs;
        // The first frame only opens the window.
        rig.FrameAt(start);
        // Starts at 1 because the frame that closes the window is counted too: for 50 frames, 49
        // arrive here in the middle of the window and one at its end.
        for (int i = 1; i < c.frames; ++i)
            rig.FrameAt(start + 500);
        rig.FrameAt(start + c.elapsedMs);
        const auto types = rig.socket->Types();
        const bool reset = std::count(types.begin(), types.end(), 86) == 1;
        EXPECT_EQ(reset, c.distance.has_value()) << c.elapsedMs << " ms, " << c.frames << " frames";
        if (c.distance)
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VoIPV3BCommandSender: Send reset buffer due to audio processing "
                                                           "lack sampleDistance=" + std::to_string(*c.distance)),
                      1);
    }

    // The reset carries the counter of the last data command; a stop restarts the window, so the
    // frame after it is not counted either.
    SenderRig rig;
    const int64_t start = rig.nowMs;
    rig.FrameAt(start);
    rig.sender->Process(Status(false));
    rig.FrameAt(start + 1);
    // 1100 ms after the window reopened, only this one frame counts: 17600 - 320 leaves far too
    // large a distance.
    rig.FrameAt(start + 1101);
    const auto sent = rig.socket->TakeSent();
    ASSERT_EQ(sent.size(), 5u);
    // The reset goes out before the data command of the frame that triggered it, which is why it
    // reports 2 and not 3.
    EXPECT_EQ(sent[3].command.GetType(), 86);
    EXPECT_EQ(sent[3].command.GetParamU32(0).value, 2u);
    EXPECT_EQ(sent[3].command.GetParamU32(246).value, kControl);
}

TEST(VoIPV3BCommandSender, RefusedCommandsAreDroppedAndFailuresLoggedSparingly)
{
    rdtest::LogCapture log;
    SenderRig rig;
    std::vector<uint8_t> observed;
    rig.sender->ConnectSentCommandsObserver([&](const BCommand& command) { observed.push_back(command.GetType()); });

    rig.socket->SetAccept(false);
    // A failure of the very first data command is not logged.
    rig.FrameAt(rig.nowMs + 20);
    rig.socket->SetAccept(true);
    rig.FrameAt(rig.nowMs + 20);
    rig.socket->SetAccept(false);
    rig.FrameAt(rig.nowMs + 20);
    // The second refusal in a row. Frames 3 and 4 together yield a single log line.
    rig.FrameAt(rig.nowMs + 20);
    for (int i = 0; i < 20; ++i)
        rig.sender->Process(Status(false));
    rig.socket->SetAccept(true);
    rig.FrameAt(rig.nowMs + 20);

    // Nothing refused comes back later: the socket saw the two accepted data commands only.
    const auto sent = rig.socket->TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command.GetParamU32(0).value, 2u);
    // Refused frames use up their numbers: 1, 3 and 4 were lost, so the partner sees a gap between
    // 2 and 5.
    EXPECT_EQ(sent[1].command.GetParamU32(0).value, 5u);
    // The observer heard every attempt.
    EXPECT_EQ(observed.size(), 25u);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "VoIPV3BCommandSender: SendDataCommand on Stream 502 failed"), 1);
    // Twenty stops were refused, but repeated lines are limited, so only 14 appear.
    EXPECT_EQ(rdtest::CountContaining(lines, "VoIPV3BCommandSender: SendControlCommand 87 failed"), 14);
}

// Each accepted frame ends a run of failures, so logging the first failure of each run would still
// give 100 lines here. The limit on repeated lines has to hold across the runs as well.
TEST(VoIPV3BCommandSender, ASocketThatRefusesEveryOtherFrameIsLoggedAFewTimesOnly)
{
    rdtest::LogCapture log;
    SenderRig rig;
    for (int i = 0; i < 200; ++i) {
        rig.socket->SetAccept(i % 2 == 0);
        // Frames 20 ms apart keep pace with the clock (1020 ms * 16 equals 51 * 320), so no reset
        // command disturbs the count of 100.
        rig.FrameAt(rig.nowMs + 20);
    }
    EXPECT_EQ(rig.socket->TakeSent().size(), 100u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SendDataCommand on Stream 502 failed"), 14);
}

TEST(VoIPV3BCommandSender, WithoutADataStreamFramesAreDroppedAndNoStopIsSent)
{
    rdtest::LogCapture log;
    SenderRig rig(kControl, 0);
    rig.FrameAt(rig.nowMs);
    rig.FrameAt(rig.nowMs + 20);
    rig.sender->Process(Status(false));
    EXPECT_TRUE(rig.socket->Types().empty());
    // Frames dropped for want of a stream take no number, unlike frames the socket refuses.
    EXPECT_EQ(rig.sender->GetPacketCounter(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VoIPV3BCommandSender: SendData, stream not available yet"), 2);

    // Without a control stream the stop is left out, but the data goes.
    SenderRig noControl(0, kData);
    noControl.FrameAt(noControl.nowMs);
    noControl.sender->Process(Status(false));
    EXPECT_EQ(noControl.socket->Types(), std::vector<uint8_t>{85});
}

// A data command refers to the frame's own array, so a copy of the command has to take the bytes
// along. If it shared the array, the memset below would turn the kept bytes into zeros.
TEST(VoIPV3BCommandSender, AnObserverThatCopiesTheCommandKeepsTheFrameBytes)
{
    SenderRig rig;
    std::vector<BCommand> kept;
    rig.sender->ConnectSentCommandsObserver([&](const BCommand& command) { kept.push_back(command); });
    {
        auto frame = Encoded({9, 8, 7, 6});
        rig.sender->Process(frame);
        // The frame is reused for the next packet.
        std::memset(frame->GetEncodedData().data.get(), 0, 4);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].GetParamByteString(1).value, std::string("\x09\x08\x07\x06", 4));
    // The observer sees the command as the socket left it.
    EXPECT_EQ(kept[0].GetParamU8(254).value, 4);
}

TEST(VoIPV3BCommandSender, AFrameWithoutBytesIsCountedButCarriesNoFrame)
{
    SenderRig rig;
    // The frame with bytes stands between two empty ones, so the last check would also notice
    // bytes left over from the frame before.
    for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{5, 6}, std::vector<uint8_t>{}})
        rig.sender->Process(Encoded(bytes));
    const auto sent = rig.socket->TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(sent[i].command.GetParamU32(0).value, i + 1);
    EXPECT_FALSE(sent[0].command.HasParam(1));
    EXPECT_EQ(sent[1].command.GetParamByteString(1).value, std::string("\x05\x06", 2));
    EXPECT_FALSE(sent[2].command.HasParam(1));
}

TEST(VoIPV3BCommandSender, WithTheSocketGoneControlCommandsCountAsSent)
{
    rdtest::LogCapture log;
    auto socket = RecordingPseudoSocket::Create();
    int64_t now = 1'000'000;
    auto sender = std::make_shared<VoIPV3BCommandSender>(kControl, kData, OpusInit(), socket, [&] { return now; });
    sender->SetLogPrefix(L"P: ");
    // This accepted frame has to come first: a failure of the very first data command would leave
    // no line to look for.
    sender->Process(Encoded({1}));
    // The sender does not keep the socket alive, so after this its commands have nowhere to go.
    // Data then counts as failed, while the stop and the init leave no failure line.
    socket.reset();
    sender->Process(Encoded({2}));
    sender->Process(Status(false));
    sender->SendInitCommand();
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "P: VoIPV3BCommandSender: SendDataCommand on Stream 502 failed"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "SendControlCommand"), 0);
}

} // namespace v3sendertest
