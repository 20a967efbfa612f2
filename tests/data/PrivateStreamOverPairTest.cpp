#include "data/DataReceiver.h"
#include "data/DataSender.h"
#include "data/DataTransceiverPackets.h"
#include "data/DataTransmissionSink.h"
#include "data/DataTransmissionSource.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"
#include "data/TransmitterSlots.h"
#include "platform/MonotonicClock.h"

#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PrivateStreamEndpoint.h"
#include "support/PrivateStreamPairFixture.h"
#include "support/PseudoSocketPair.h"
#include "support/TransmitterDoubles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <vector>

namespace privatestreamtransfertest {
namespace {

using rddatatransceiver::CompletionCode;
using rddatatransceiver::DataSender;
using rddatatransceiver::ReceivingBuffer;
using rddatatransceiver::TransmissionControl;
using rddatatransceiver::Transmitter;
using rddatatransceiver::TransmitterSlots;
using rdtest::Eventually;
using rdtest::PacketKind;
using rdtest::PrivateStreamEndpoint;
using rdtest::PseudoSocketPair;
using Ends = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kId = 7;
constexpr uint32_t P = TransmissionControl::kDefaultPackageSize;

std::shared_ptr<const std::vector<uint8_t>> Block(size_t size, uint8_t seed = 1)
{
    return std::make_shared<const std::vector<uint8_t>>(rdtest::Pattern(size, seed));
}

class PrivateStreamOverPairTest : public rdtest::PrivateStreamPairFixture {};

TEST_F(PrivateStreamOverPairTest, BlockMovesFromRequestToFinishedAndBothEndsReportItComplete)
{
    const auto block = Block(100 * 1024);
    a.Offer(kId, block);
    const auto receiver = b.Request(kId, block->size());
    const rdtest::ReadOutcome outcome = rdtest::ReadToEnd(*receiver);

    EXPECT_EQ(outcome.bytes, *block);
    EXPECT_EQ(outcome.status, ReceivingBuffer::ReadResult::Ended);
    EXPECT_EQ(outcome.code, CompletionCode::Complete);
    ASSERT_TRUE(Eventually([&] { return a.status->Ends().size() == 1; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(a.status->Ends(), (Ends{{kId, 6}}));
    EXPECT_EQ(b.status->Ends(), (Ends{{kId, 6}}));
    EXPECT_EQ(a.status->TransferCount(), 0u);
    EXPECT_EQ(b.status->TransferCount(), 0u);

    // The sender saw the request, one acknowledgement per package and the receiver's finish.
    const size_t packages = block->size() / P + 1;
    std::vector<PacketKind> toSender{PacketKind::DataRequest};
    toSender.insert(toSender.end(), packages, PacketKind::Acknowledgement);
    toSender.push_back(PacketKind::FinSession);
    EXPECT_EQ(a.ReceivedKinds(), toSender);
    EXPECT_EQ(a.CountReceived(PacketKind::FinSession, 1), 1u);
    std::vector<PacketKind> toReceiver(packages, PacketKind::Package);
    toReceiver.push_back(PacketKind::FinRequest);
    EXPECT_EQ(b.ReceivedKinds(), toReceiver);
    EXPECT_EQ(b.CountReceived(PacketKind::FinRequest, 1), 1u);
    EXPECT_FALSE(a.Instance()->GetSource()->HasSender(kId));
    EXPECT_TRUE(Eventually([] { return Transmitter::LiveThreads() == 0; }));
}

TEST_F(PrivateStreamOverPairTest, NothingToSendEndsBothSidesAborted)
{
    a.Offer(kId, nullptr);
    const auto receiver = b.Request(kId, 0);
    const rdtest::ReadOutcome outcome = rdtest::ReadToEnd(*receiver);
    EXPECT_TRUE(outcome.bytes.empty());
    EXPECT_EQ(outcome.code, CompletionCode::Aborted);
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(b.CountReceived(PacketKind::FinRequest, 3), 1u);
    EXPECT_EQ(a.status->Ends(), (Ends{{kId, 2}}));
    EXPECT_EQ(b.status->Ends(), (Ends{{kId, 2}}));
    EXPECT_FALSE(receiver->IsActive());
}

TEST_F(PrivateStreamOverPairTest, FinSessionForASenderWithoutTransmitterAnswersNoData)
{
    a.Offer(kId, Block(10));
    SendFromB(rddatatransceiver::MakeFinSession(HeaderOfB(kId), rddatatransceiver::FinSession::Finished));
    ASSERT_TRUE(pair.WaitUntilIdle());
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(b.CountReceived(PacketKind::FinRequest, 3), 1u);
    EXPECT_EQ(b.Received().size(), 1u);
    EXPECT_FALSE(a.Instance()->GetSource()->HasSender(kId));
}

TEST_F(PrivateStreamOverPairTest, AbortingSendersThatNeverTransmittedAnswersNoDataForEach)
{
    a.Offer(1, Block(10));
    a.Offer(2, Block(10));
    a.Instance()->GetSource()->AbortAll();
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(b.CountReceived(PacketKind::FinRequest, 3), 2u);
    EXPECT_EQ(a.Instance()->GetSource()->SenderCount(), 0u);
    EXPECT_EQ(a.status->TransferCount(), 0u);
}

TEST_F(PrivateStreamOverPairTest, SecondTransmitterSupersedesTheRunningFirst)
{
    const auto sender = a.Offer(kId, Block(64 * P));
    SendFromB(rddatatransceiver::MakeDataRequest(HeaderOfB(kId), 0, 3));
    // Nobody acknowledges: the first transmitter runs with its window full.
    ASSERT_TRUE(Eventually([&] { return b.CountReceived(PacketKind::Package) == 16; }));
    ASSERT_TRUE(sender->IsActive());

    sender->SetTransmitter(kId, sender->MakeTransmitter());
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(a.status->Ends(), (Ends{{kId, 0}}));
    EXPECT_EQ(b.CountReceived(PacketKind::FinSession, 2), 1u);
    EXPECT_FALSE(sender->IsActive());
    EXPECT_TRUE(Eventually([] { return Transmitter::LiveThreads() == 0; }));
}

TEST_F(PrivateStreamOverPairTest, LostAcknowledgementsEndBothSidesTimedOutAfterTheWait)
{
    // Installed before the first wait starts.
    rdplatform::ScopedManualClock clock;
    for (int i = 0; i < 64; ++i)
        pair.Drop(PseudoSocketPair::B, rdtest::IsAcknowledgement);
    // Each side's abort is held back, so that each side ends by its own wait.
    const uint64_t heldFromA = pair.Delay(PseudoSocketPair::A, rdtest::IsFinSession);
    const uint64_t heldFromB = pair.Delay(PseudoSocketPair::B, rdtest::IsFinSession);

    const auto block = Block(40 * P);
    a.Offer(kId, block);
    const auto receiver = b.Request(kId, block->size());
    auto reading = std::async(std::launch::async, [&] { return rdtest::ReadToEnd(*receiver); });
    ASSERT_TRUE(Eventually([&] { return b.CountReceived(PacketKind::Package) == 16; }));
    ASSERT_TRUE(Eventually([&] { return receiver->GetBuffer()->HeldBytes() == 0; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(a.status->Ends().empty());
    EXPECT_TRUE(b.status->Ends().empty());

    // Each side starts its wait on its own thread: the clock moves until both have given up.
    ASSERT_TRUE(Eventually([&] {
        clock.Advance(1000);
        return a.status->Ends().size() == 1 && b.status->Ends().size() == 1;
    }));
    const rdtest::ReadOutcome outcome = reading.get();
    EXPECT_EQ(outcome.status, ReceivingBuffer::ReadResult::TimedOut);
    EXPECT_EQ(outcome.packages, 16u);
    EXPECT_EQ(a.status->Ends(), (Ends{{kId, 5}}));
    EXPECT_EQ(b.status->Ends(), (Ends{{kId, 5}}));
    EXPECT_TRUE(Eventually([] { return Transmitter::LiveThreads() == 0; }));

    // The late aborts find both transfers ended and change nothing.
    ASSERT_TRUE(pair.Release(heldFromA));
    ASSERT_TRUE(pair.Release(heldFromB));
    ASSERT_TRUE(pair.WaitUntilIdle());
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(a.status->Ends(), (Ends{{kId, 5}}));
    EXPECT_EQ(b.status->Ends(), (Ends{{kId, 5}}));
    EXPECT_EQ(a.status->TransferCount(), 0u);
    EXPECT_EQ(b.status->TransferCount(), 0u);
    EXPECT_FALSE(a.Instance()->GetSource()->HasSender(kId));
    EXPECT_FALSE(b.Instance()->GetSink()->HasReceiver(kId));
}

TEST_F(PrivateStreamOverPairTest, RequestsBeyondTheSessionsTransmitterThreadsWaitAndPastTheQueueAreRefused)
{
    const auto slots = a.options->GetTransmitterSlots();
    constexpr uint32_t kQueued = 17;
    std::vector<std::shared_ptr<DataSender>> senders;
    for (uint32_t id = 1; id <= kQueued; ++id)
        senders.push_back(a.Offer(id, Block(64 * P, uint8_t(id))));
    for (uint32_t id = 1; id < kQueued; ++id)
        SendFromB(rddatatransceiver::MakeDataRequest(HeaderOfB(id), 0, 3));
    ASSERT_TRUE(Eventually([] { return Transmitter::LiveThreads() == TransmitterSlots::kMaxRunning; }));

    for (size_t i = 0; i <= TransmitterSlots::kMaxWaiting; ++i)
        SendFromB(rddatatransceiver::MakeDataRequest(HeaderOfB(kQueued), 0, 3));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(slots->Running(), TransmitterSlots::kMaxRunning);
    EXPECT_EQ(slots->Waiting(), TransmitterSlots::kMaxWaiting);
    EXPECT_FALSE(senders.back()->IsActive());
    // The one request past the queue is answered as an abort by the sending side.
    EXPECT_EQ(b.CountReceived(PacketKind::FinSession, 2), 1u);
    EXPECT_EQ(a.Instance()->Source()->requests, int(kQueued - 1));

    // The partner aborts the first transmission: its thread ends and the first waiting request
    // takes its slot.
    SendFromB(rddatatransceiver::MakeFinSession(HeaderOfB(1), rddatatransceiver::FinSession::Aborted));
    ASSERT_TRUE(Eventually([&] { return senders.back()->IsActive(); }));
    EXPECT_EQ(slots->Running(), TransmitterSlots::kMaxRunning);
    EXPECT_EQ(slots->Waiting(), TransmitterSlots::kMaxWaiting - 1);
    EXPECT_TRUE(Eventually([] { return Transmitter::LiveThreads() == TransmitterSlots::kMaxRunning; }));

    // The next slot that comes free goes to the waiting requests for the same transmission, each
    // superseding the one before once it has started: one transmitter of it is left.
    SendFromB(rddatatransceiver::MakeFinSession(HeaderOfB(2), rddatatransceiver::FinSession::Aborted));
    ASSERT_TRUE(Eventually([&] { return slots->Waiting() == 0; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(slots->Running(), TransmitterSlots::kMaxRunning - 1);
    EXPECT_TRUE(senders.back()->IsActive());
    EXPECT_EQ(a.Instance()->Source()->requests, int(kQueued + TransmitterSlots::kMaxWaiting - 1));
    EXPECT_TRUE(Eventually([] { return Transmitter::LiveThreads() == TransmitterSlots::kMaxRunning - 1; }));

    a.Instance()->GetSource()->AbortAll();
    EXPECT_TRUE(Eventually([] { return Transmitter::LiveThreads() == 0; }));
    EXPECT_EQ(slots->Running(), 0u);
    EXPECT_EQ(slots->Waiting(), 0u);
    EXPECT_EQ(a.status->TransferCount(), 0u);
}

TEST_F(PrivateStreamOverPairTest, ReceiverThatIsOverrunAbortsTheReception)
{
    // B acknowledges nothing and reads nothing, while A is made to send without a window.
    const auto receiver = b.Request(kId, 0);
    const auto capacity = receiver->GetBuffer()->Capacity();
    const auto header = rddatatransceiver::PrivateStreamHeader{uint32_t(a.options->GetValue()), kId, 1, 3};
    const auto package = rdhelper::ByteArrayTuple::Allocate(P);
    for (uint64_t sent = 0; sent <= capacity; sent += P) {
        auto packet = rddatatransceiver::MakeDataPackage(header, package);
        ASSERT_TRUE(pair[PseudoSocketPair::A].socket->Send(packet, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0));
    }
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_FALSE(receiver->IsActive());
    EXPECT_EQ(b.status->Ends(), (Ends{{kId, 2}}));
    EXPECT_EQ(a.CountReceived(PacketKind::FinSession, 2), 1u);
    EXPECT_EQ(receiver->GetBuffer(), nullptr);
}

// ---- The instance on its own ----

class PrivateStreamInstanceTest : public ::testing::Test {
protected:
    std::shared_ptr<rddatatransceiver::DataTransceiverSessionOptions> session =
        std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(1);
    std::shared_ptr<rddatatransceiver::ParticipantOptionsClipboard> options =
        std::make_shared<rddatatransceiver::ParticipantOptionsClipboard>(session);
    std::shared_ptr<rdtest::TestPrivateStreamInstance> instance =
        std::make_shared<rdtest::TestPrivateStreamInstance>(options);

    void MakeReady()
    {
        rdhelper::BCommand reply(1, rdhelper::BCommand::ClassMeeting);
        reply.SetParamU32(3, 1234);
        instance->OnStreamRegistered(reply, rdclientbase::CallbackAnswered);
        ASSERT_EQ(instance->ready, 1);
    }
    static std::shared_ptr<rdhelper::BCommand> FinSession(const void* id, int32_t idLength)
    {
        auto packet = std::make_shared<rdhelper::BCommand>(rdhelper::RDCmdDataTransceiverChunks::Make());
        if (idLength)
            packet->SetParam(rddatatransceiver::chunkparam::TransmissionId, id, idLength);
        packet->SetParamU8(rddatatransceiver::chunkparam::FinSession, 2);
        return packet;
    }
    std::shared_ptr<rddatatransceiver::DataReceiver> Receiver(uint32_t id)
    {
        auto receiver = std::make_shared<rddatatransceiver::DataReceiver>(id, options, 1, 2);
        receiver->ReceiverRequestData(id, 3, 0);
        instance->GetSink()->AddReceiver(id, receiver);
        return receiver;
    }
};

TEST_F(PrivateStreamInstanceTest, PacketsGoToTheSinkFirstThenTheSourceAndNeedATransmission)
{
    const uint32_t id = 5;
    const uint16_t shortId = 5;
    {
        const rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
        // Before the stream is ready nothing is read, and nothing is said about it.
        instance->ReceivedStreamPacket(FinSession(&id, 0));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Malformed"), 0);
    }
    MakeReady();
    EXPECT_EQ(options->GetValue(), 1234);
    auto sender = std::make_shared<DataSender>(id, options, 1, 2);
    instance->GetSource()->AddSender(id, sender);
    const auto receiver = Receiver(id);
    const auto receiverOfZero = Receiver(0);

    const rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    instance->ReceivedStreamPacket(FinSession(&id, 0));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! DataTransceiverInstancePrivateStream: Received Malformed DataStream request"), 1);

    // Known to both: the sink takes it, and the sender stays.
    instance->ReceivedStreamPacket(FinSession(&id, 4));
    EXPECT_FALSE(instance->GetSink()->HasReceiver(id));
    EXPECT_TRUE(instance->GetSource()->HasSender(id));
    // A two-byte transmission is transmission 0.
    instance->ReceivedStreamPacket(FinSession(&shortId, 2));
    EXPECT_FALSE(instance->GetSink()->HasReceiver(0));
    // Known to the source only.
    instance->ReceivedStreamPacket(FinSession(&id, 4));
    EXPECT_FALSE(instance->GetSource()->HasSender(id));
    instance->ReceivedStreamPacket(nullptr);
}

TEST(PrivateStreamInstance, FailedRegistrationLeavesNoStreamAndItsCloseSendsNothing)
{
    struct Case {
        PseudoSocketPair::Registration answer;
        const char* line;
    };
    for (const Case& c : {Case{PseudoSocketPair::Registration::TimeOut,
                               "!! DataTransceiverInstancePrivateStream::OnStreamRegistered(): Result: 1"},
                          Case{PseudoSocketPair::Registration::WithoutStreamId,
                               "!! DataTransceiverInstancePrivateStream::OnStreamRegistered(): StreamId not found"}}) {
        SCOPED_TRACE(c.line);
        PseudoSocketPair pair;
        PrivateStreamEndpoint a{pair, PseudoSocketPair::A};
        pair.SetRegistration(PseudoSocketPair::A, c.answer);
        const rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
        ASSERT_TRUE(a.Instance()->Init());
        ASSERT_TRUE(pair.WaitUntilIdle());
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1);
        EXPECT_EQ(a.options->GetValue(), 0);
        EXPECT_EQ(a.Instance()->ready, 0);
        EXPECT_EQ(a.Instance()->GetSource(), nullptr);

        a.Close();
        ASSERT_TRUE(pair.WaitUntilIdle());
        EXPECT_EQ(rdtest::CountContaining(
                      log.Lines(), "!  DataTransceiverInstancePrivateStream::CloseStream: Close stream called with streamID 0"),
                  1);
        EXPECT_EQ(pair.MeetingCommands(PseudoSocketPair::A).size(), 1u);
    }
}

TEST(PrivateStreamInstance, ClosingARegisteredStreamRemovesIt)
{
    PseudoSocketPair pair;
    PrivateStreamEndpoint a{pair, PseudoSocketPair::A};
    ASSERT_TRUE(a.Instance()->Init());
    ASSERT_TRUE(pair.WaitUntilIdle());
    const uint32_t stream = uint32_t(a.options->GetValue());
    ASSERT_TRUE(pair.OwnsStream(PseudoSocketPair::A, stream));
    a.Close();
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_FALSE(pair.OwnsStream(PseudoSocketPair::A, stream));
}

// ---- Senders, registries, buffer and slots ----

TEST(DataSender, WithoutOptionsOrStreamNothingIsSent)
{
    const rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    auto bare = std::make_shared<DataSender>(kId, nullptr, 1, 2);
    EXPECT_EQ(bare->GetControl(), nullptr);
    bare->Finish(kId, CompletionCode::Complete);
    bare->SenderAck(kId);
    EXPECT_FALSE(bare->IsActive());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SenderSignalNoData"), 0);

    // Options without a registered stream: the packet is refused.
    auto session = std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(1);
    auto sender = std::make_shared<DataSender>(
        kId, std::make_shared<rddatatransceiver::ParticipantOptionsClipboard>(session), 1, 2);
    sender->Finish(kId, CompletionCode::Complete);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! DataSender: Got Source Request with invalid Pid or socket"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DataSender::SenderSignalNoData: Snapshot: 7"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DataSender::SenderAck"), 0);
}

TEST(DataTransmissionRegistries, KeepAtMost64TransmissionsAndReplaceAKnownOne)
{
    auto session = std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(1);
    auto options = std::make_shared<rddatatransceiver::ParticipantOptionsClipboard>(session);
    rdtest::BlockSource source(options, 1);
    rddatatransceiver::DataTransmissionSink sink(options, 1);
    EXPECT_FALSE(source.HasActiveTransmissions());
    EXPECT_FALSE(sink.HasActiveTransmissions());
    EXPECT_FALSE(source.AddSender(1, nullptr));
    EXPECT_FALSE(sink.AddReceiver(1, nullptr));
    for (uint32_t id = 0; id < rddatatransceiver::DataTransmissionSource::kMaxTransmissions; ++id) {
        ASSERT_TRUE(source.AddSender(id, std::make_shared<DataSender>(id, options, 1, 2)));
        ASSERT_TRUE(sink.AddReceiver(id, std::make_shared<rddatatransceiver::DataReceiver>(id, options, 1, 2)));
    }
    EXPECT_FALSE(source.AddSender(1000, std::make_shared<DataSender>(1000, options, 1, 2)));
    EXPECT_FALSE(sink.AddReceiver(1000, std::make_shared<rddatatransceiver::DataReceiver>(1000, options, 1, 2)));
    const auto replacement = std::make_shared<DataSender>(3, options, 1, 2);
    EXPECT_TRUE(source.AddSender(3, replacement));
    EXPECT_EQ(source.FindSender(3), replacement);
    EXPECT_EQ(source.SenderCount(), 64u);
    EXPECT_EQ(sink.ReceiverCount(), 64u);
    // An unknown id changes nothing.
    source.FinishTransmission(1000, CompletionCode::Complete);
    sink.AbortReception(1000);
    EXPECT_EQ(source.SenderCount(), 64u);
    EXPECT_EQ(sink.ReceiverCount(), 64u);
}

TEST(ReceivingBuffer, HoldsNoMoreThanTheWindowAndAcknowledgesEachPackageTaken)
{
    auto control = std::make_shared<TransmissionControl>(TransmissionControl::kModePrivateStream, 1);
    int acknowledgements = 0;
    ReceivingBuffer buffer(control, 3, 0, [&] { ++acknowledgements; });
    EXPECT_EQ(buffer.Capacity(), uint64_t(P) * (TransmissionControl::kDefaultSendAhead + 1));
    const auto package = rdhelper::ByteArrayTuple::Allocate(P);
    for (uint32_t i = 0; i <= TransmissionControl::kDefaultSendAhead; ++i)
        ASSERT_EQ(buffer.Append(package, {}), ReceivingBuffer::AppendResult::Taken);
    EXPECT_EQ(buffer.Append(package, {}), ReceivingBuffer::AppendResult::Overrun);
    EXPECT_EQ(buffer.Append(rdhelper::ByteArrayTuple::Allocate(P + 1), {}), ReceivingBuffer::AppendResult::Overrun);
    EXPECT_EQ(acknowledgements, 0);

    EXPECT_EQ(buffer.Read().status, ReceivingBuffer::ReadResult::Data);
    EXPECT_EQ(acknowledgements, 1);
    EXPECT_EQ(buffer.Append(package, {}), ReceivingBuffer::AppendResult::Taken);
    EXPECT_EQ(buffer.Append(package, {}), ReceivingBuffer::AppendResult::Overrun);

    // Items only: consumed as they arrive, kept by format and index.
    buffer.Read();
    const rddatatransceiver::ExtendedData item(3, 1, rdhelper::ByteArrayTuple::Allocate(20));
    EXPECT_EQ(buffer.Append({}, {item}), ReceivingBuffer::AppendResult::Taken);
    EXPECT_EQ(acknowledgements, 3);
    EXPECT_EQ(buffer.TakeItem(3, 1), item);
    EXPECT_FALSE(buffer.TakeItem(3, 1));

    buffer.Complete(CompletionCode::Complete);
    EXPECT_EQ(buffer.Append(package, {}), ReceivingBuffer::AppendResult::Ended);
    uint32_t rest = 0;
    while (buffer.Read().status == ReceivingBuffer::ReadResult::Data)
        ++rest;
    EXPECT_EQ(rest, TransmissionControl::kDefaultSendAhead);
    EXPECT_EQ(buffer.HeldBytes(), 0u);
    EXPECT_EQ(buffer.Read().code, CompletionCode::Complete);
}

TEST(ReceivingBuffer, ReaderGivesUpAfterTheControlsWaitOnTheTestClock)
{
    rdplatform::ScopedManualClock clock;
    ReceivingBuffer buffer(std::make_shared<TransmissionControl>(2, 1), 3, 0, {});
    auto reading = std::async(std::launch::async, [&] { return buffer.Read(); });
    // A package inside the wait is read; the wait starts again for the next.
    ASSERT_EQ(buffer.Append(rdhelper::ByteArrayTuple::Allocate(10), {}), ReceivingBuffer::AppendResult::Taken);
    EXPECT_EQ(reading.get().status, ReceivingBuffer::ReadResult::Data);

    reading = std::async(std::launch::async, [&] { return buffer.Read(); });
    ASSERT_TRUE(Eventually([&] {
        clock.Advance(1000);
        return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    const auto result = reading.get();
    EXPECT_EQ(result.status, ReceivingBuffer::ReadResult::TimedOut);
    EXPECT_EQ(buffer.GetCompletion(), CompletionCode::TimedOut);
}

TEST(TransmitterSlots, SixteenRunSixtyFourWaitTheRestAreRefused)
{
    const auto slots = TransmitterSlots::Create();
    std::vector<std::shared_ptr<TransmitterSlots::Slot>> held;
    std::vector<int> started;
    const auto take = [&](int n) {
        return [&, n](std::shared_ptr<TransmitterSlots::Slot> slot) {
            started.push_back(n);
            held.push_back(std::move(slot));
        };
    };
    int n = 0;
    for (; n < int(TransmitterSlots::kMaxRunning); ++n)
        ASSERT_EQ(slots->Request(take(n)), TransmitterSlots::Result::Started);
    for (; n < int(TransmitterSlots::kMaxRunning + TransmitterSlots::kMaxWaiting); ++n)
        ASSERT_EQ(slots->Request(take(n)), TransmitterSlots::Result::Queued);
    EXPECT_EQ(slots->Request(take(n)), TransmitterSlots::Result::Refused);
    EXPECT_EQ(started.size(), TransmitterSlots::kMaxRunning);

    // A slot that goes starts a waiting request, which may take it.
    const auto drop = [&](size_t i) {
        auto slot = std::move(held[i]);
        held.erase(held.begin() + std::ptrdiff_t(i));
        slot.reset();
    };
    drop(0);
    EXPECT_EQ(started.back(), int(TransmitterSlots::kMaxRunning));
    EXPECT_EQ(slots->Running(), TransmitterSlots::kMaxRunning);
    // A request that does not keep its slot passes it on at once.
    ASSERT_EQ(slots->Request([](std::shared_ptr<TransmitterSlots::Slot>) {}), TransmitterSlots::Result::Queued);
    while (!held.empty())
        drop(held.size() - 1);
    EXPECT_EQ(started.size(), TransmitterSlots::kMaxRunning + TransmitterSlots::kMaxWaiting);
    EXPECT_EQ(slots->Running(), 0u);
    EXPECT_EQ(slots->Waiting(), 0u);
}

} // namespace
} // namespace privatestreamtransfertest
