#include "clipboard/AckDataReceiver.h"
#include "clipboard/PasteboardDataDownloader.h"

#include "ClipboardReceivingFixture.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace ackdatareceivertest {
namespace {

namespace dt = rddatatransceiver;
using dt::AckDataBuffer;
using dt::TransmissionStatus;

constexpr dt::TransmissionID kSnapshot = 0xC0FFEE;

// Keeps every command it sends, and lets a stand-in partner answer each one on the spot.
class RecordingReceiver : public dt::AckDataReceiver {
public:
    explicit RecordingReceiver(std::shared_ptr<dt::DataTransceiverBaseParticipantOptions> options)
        : AckDataReceiver(kSnapshot, std::move(options), 1, 2)
    {
    }

    std::vector<dt::ChunksCommand> sent;
    std::function<void(const dt::ChunksCommand&)> partner;

protected:
    bool SendPacket(const dt::ChunksCommand& packet) override
    {
        const bool ok = AckDataReceiver::SendPacket(packet);
        if (ok)
            sent.push_back(packet);
        if (ok && partner)
            partner(packet);
        return ok;
    }
};

rdhelper::ByteArrayTuple Filled(uint32_t length, uint8_t value)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(length);
    std::fill(tuple.data.get(), tuple.data.get() + length, value);
    return tuple;
}

class AckDataReceiverTest : public rdtest::ClipboardReceivingFixture {
protected:
    AckDataReceiverTest() { receiver->CreateAckDataBuffer(kSnapshot, nullptr); }

    std::shared_ptr<RecordingReceiver> receiver = std::make_shared<RecordingReceiver>(options);
};

TEST_F(AckDataReceiverTest, StatusesBecomeChunkCommandsWithTheirParameters)
{
    struct Case {
        int32_t kind;
        uint32_t format, index;
        std::vector<std::pair<uint8_t, uint32_t>> present; // beyond the four every command has
        std::vector<uint8_t> absent;
    };
    const Case cases[] = {
        {TransmissionStatus::Request, 3, 0xFFFFFFFF, {{3, 0xFFFFFFFF}, {8, 3}}, {5, 7}},
        {TransmissionStatus::Acknowledge, 0, 0, {{5, 0}, {3, 0}, {8, 0}}, {7}},
        {TransmissionStatus::Cancel, 0, 0, {{7, 2}}, {3, 5, 8}},
        {TransmissionStatus::Done, 0, 0, {{7, 1}}, {3, 5, 8}},
        {7, 1, 1, {}, {3, 5, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        receiver->sent.clear();
        TransmissionStatus status;
        status.kind = c.kind;
        status.transmissionId = 0x1234;
        status.streamId = 77;
        status.format = c.format;
        status.index = c.index;
        dt::AckDataReceiver::SendStatus(receiver, status);
        ASSERT_EQ(receiver->sent.size(), 1u);
        const dt::ChunksCommand& command = receiver->sent[0];
        EXPECT_EQ(command.GetType(), 63);
        EXPECT_EQ(command.GetParamU32(246).value, 77u);
        EXPECT_EQ(command.GetParamU32(2).value, 0x1234u);
        EXPECT_EQ(command.GetParamU8(100).value, 1);
        EXPECT_EQ(command.GetParamU8(101).value, 3);
        for (const auto& [id, value] : c.present) {
            ASSERT_TRUE(command.HasParam(id)) << int(id);
            EXPECT_EQ(id == 3 || id == 8 ? command.GetParamU32(id).value : command.GetParamU8(id).value, value)
                << int(id);
        }
        for (uint8_t id : c.absent)
            EXPECT_FALSE(command.HasParam(id)) << int(id);
    }
    // A receiver that is gone sends nothing.
    std::weak_ptr<dt::AckDataReceiver> gone;
    {
        auto temporary = std::make_shared<RecordingReceiver>(options);
        gone = temporary;
    }
    dt::AckDataReceiver::SendStatus(gone, TransmissionStatus{TransmissionStatus::Done, 1, 1, 0, 0, L""});
}

TEST_F(AckDataReceiverTest, StoppingTellsThePartnerAndTheHandlerAndDropsTheBuffer)
{
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort);
        receiver->CreateAckDataBuffer(kSnapshot, nullptr);
        const auto buffer = receiver->GetAckDataBuffer();
        ASSERT_TRUE(buffer);
        buffer->Start(0, AckDataBuffer::kNoIndex, 10);
        receiver->sent.clear();
        if (abort)
            receiver->ReceiverFinSession(kSnapshot);
        else
            receiver->ReceiverStop(kSnapshot, false);
        ASSERT_EQ(receiver->sent.size(), 1u);
        EXPECT_EQ(receiver->sent[0].GetParamU8(7).value, abort ? 2 : 1);
        EXPECT_FALSE(receiver->GetAckDataBuffer());
        EXPECT_EQ(buffer->IsRunning(), !abort);
        int32_t result = 0;
        uint8_t byte = 0;
        if (abort) {
            EXPECT_EQ(buffer->Read(1, &byte, result), 0u);
            EXPECT_EQ(result, AckDataBuffer::Aborted) << "the reader that holds the buffer ends with the stop";
        }
        EXPECT_EQ(handler->Ends().back(), abort ? 2u : 6u);
        receiver->ReceiverStop(kSnapshot, abort);
        EXPECT_EQ(receiver->sent.size(), 1u) << "without a buffer a stop does nothing";
    }
}

TEST_F(AckDataReceiverTest, PacketsAndEndPacketsReachTheBuffer)
{
    const auto buffer = receiver->GetAckDataBuffer();
    buffer->Start(1, AckDataBuffer::kNoIndex, 100);
    receiver->ReceiverQueue(kSnapshot, Filled(40, 7), {});
    EXPECT_EQ(buffer->GetStoredLength(), 40u);
    EXPECT_EQ(buffer->GetPrefetchedLength(), 0u);
    EXPECT_TRUE(receiver->IsReceiving());
    receiver->ReceiverQueue(kSnapshot, rdhelper::ByteArrayTuple(), {dt::ExtendedData(2, 0, Filled(5, 1))});
    EXPECT_TRUE(buffer->HasPrefetched(2, 0));

    const std::pair<dt::CompletionCode, int32_t> ends[] = {
        {dt::CompletionCode::Complete, AckDataBuffer::Success},
        {dt::CompletionCode::SourceReadError, AckDataBuffer::SourceFailed},
        {dt::CompletionCode::Aborted, AckDataBuffer::Aborted},
    };
    for (const auto& [code, result] : ends) {
        buffer->Start(1, AckDataBuffer::kNoIndex, 3);
        receiver->ReceiverQueue(kSnapshot, Filled(3, 9), {});
        receiver->ReceiverSignalFileCompletion(kSnapshot, code);
        uint8_t bytes[8];
        int32_t got = -1;
        EXPECT_EQ(buffer->Read(8, bytes, got), result == AckDataBuffer::Success ? 3u : 0u);
        EXPECT_EQ(got, result);
    }
}

TEST_F(AckDataReceiverTest, WithoutARegisteredStreamNothingIsSentAndTheErrorIsLogged)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    options->SetValue(0);
    receiver->CreateAckDataBuffer(kSnapshot, nullptr);
    receiver->sent.clear(); // the replaced buffer's cancel, on the stream it was made for
    PartnerReceived();
    receiver->GetAckDataBuffer()->Start(0, AckDataBuffer::kNoIndex, 5);
    EXPECT_TRUE(receiver->sent.empty());
    EXPECT_TRUE(PartnerReceived().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DataReceiver: Got Sink Request with invalid Pid or socket"), 1);
    EXPECT_TRUE(receiver->GetAckDataBuffer()->IsRunning()) << "the buffer still changes state";
}

class DownloaderTest : public AckDataReceiverTest {
protected:
    // The partner answers a request with `packets` of `packet` bytes, then ends with `end`.
    void Serve(uint32_t packets, uint32_t packet,
               std::optional<dt::CompletionCode> end = dt::CompletionCode::Complete)
    {
        receiver->partner = [=, this](const dt::ChunksCommand& command) {
            if (!command.HasParam(3) || command.HasParam(5))
                return;
            for (uint32_t i = 0; i < packets; ++i)
                receiver->ReceiverQueue(kSnapshot, Filled(packet, uint8_t(i)), {});
            if (end)
                receiver->ReceiverSignalFileCompletion(kSnapshot, *end);
        };
    }
    int Sent(uint8_t parameter, uint32_t value) const
    {
        return int(std::count_if(receiver->sent.begin(), receiver->sent.end(), [&](const dt::ChunksCommand& c) {
            return c.HasParam(parameter) && (parameter == 7 ? c.GetParamU8(7).value : c.GetParamU32(parameter).value) == value;
        }));
    }

    dt::ClipboardContentRowPtr text = std::make_shared<dt::ClipboardContentRow>(
        L"text/plain;charset=utf-8", L"", 9000, rdhelper::ByteArrayTuple(), dt::ClipboardContentRow::kSnapshotRowFlags);
    dt::ClipboardContentRowPtr common = std::make_shared<dt::ClipboardContentRow>(
        dt::kClipboardFormatUnicodePlainText, L"text/plain;charset=utf-8", 3, rdhelper::ByteArrayTuple(),
        dt::ClipboardContentRow::kSnapshotRowFlags);
    std::shared_ptr<dt::ClipboardContent> content =
        std::make_shared<dt::ClipboardContent>(kSnapshot, dt::ClipboardContentRows{text, common});
    std::vector<uint8_t> received;
    int pieces = 0;
    dt::PasteboardDataDownloader::Callback collect = [this](const uint8_t* bytes, uint32_t length) {
        received.insert(received.end(), bytes, bytes + length);
        ++pieces;
    };
};

TEST_F(DownloaderTest, DeliversTheWholeItemInPiecesAndFilesReportTheirName)
{
    Serve(3, 3000);
    dt::PasteboardDataDownloader downloader(receiver, content, text);
    EXPECT_TRUE(downloader.StartDownload(collect, 9000));
    EXPECT_EQ(received.size(), 9000u);
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(received[8999], 2);
    EXPECT_EQ(Sent(8, 0), 4) << "the request for row 0 and three acknowledgements, the last for 808 bytes";

    // A common format outgrows the size of the format it was made from.
    received.clear();
    Serve(1, 8);
    EXPECT_TRUE(dt::PasteboardDataDownloader(receiver, content, common).StartDownload(collect, 3));
    EXPECT_EQ(received.size(), 8u);

    received.clear();
    Serve(1, 10);
    EXPECT_TRUE(dt::PasteboardDataDownloader(receiver, content, text).StartDownload(collect, 4, 10, L"a.txt"));
    EXPECT_EQ(Sent(3, 4), 1);
    EXPECT_EQ(handler->Files(), std::vector<std::wstring>{L"a.txt"});
}

TEST_F(DownloaderTest, StopDownloadSendsOneCancelAndFails)
{
    Serve(2, 4096, std::nullopt);
    dt::PasteboardDataDownloader downloader(receiver, content, text);
    const auto stopAfterFirst = [&](const uint8_t* bytes, uint32_t length) {
        collect(bytes, length);
        downloader.StopDownload();
    };
    EXPECT_FALSE(downloader.StartDownload(stopAfterFirst, 16384));
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(Sent(7, 2), 1);
}

TEST_F(DownloaderTest, APartnersFailureEndsTheDownloadWithoutFurtherPieces)
{
    Serve(1, 4096);
    dt::PasteboardDataDownloader downloader(receiver, content, text);
    const auto failAfterFirst = [&](const uint8_t* bytes, uint32_t length) {
        collect(bytes, length);
        receiver->ReceiverQueue(kSnapshot, Filled(100, 1), {});
        receiver->ReceiverSignalFileCompletion(kSnapshot, dt::CompletionCode::SourceReadError);
    };
    receiver->partner = [&](const dt::ChunksCommand& command) {
        if (command.HasParam(3) && !command.HasParam(5))
            receiver->ReceiverQueue(kSnapshot, Filled(4096, 1), {});
    };
    EXPECT_FALSE(downloader.StartDownload(failAfterFirst, 9000));
    EXPECT_EQ(pieces, 1);
}

TEST_F(DownloaderTest, RefusesWithoutReceiverRowOrBufferAndFormatsBeyondTheirBound)
{
    const auto foreign = std::make_shared<dt::ClipboardContentRow>(*text);
    EXPECT_FALSE(dt::PasteboardDataDownloader(receiver, content, foreign).StartDownload(collect, 10))
        << "an equal row that is not one of the content's";
    EXPECT_FALSE(dt::PasteboardDataDownloader(std::weak_ptr<dt::AckDataReceiver>(), content, text).StartDownload(collect, 10));
    EXPECT_FALSE(dt::PasteboardDataDownloader(receiver, content, text)
                     .StartDownload(collect, dt::PasteboardDataDownloader::kMostFormatBytes + 1));
    EXPECT_TRUE(receiver->sent.empty());

    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    receiver->ReceiverStop(kSnapshot, false);
    receiver->sent.clear();
    EXPECT_FALSE(dt::PasteboardDataDownloader(receiver, content, text).StartDownload(collect, 10));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Pasteboard: No acknowledge data buffer found."), 1);
    EXPECT_EQ(pieces, 0);
}

// One buffer carries one item at a time: a second reader waits for the first one's item, and one
// that waits no longer than its limit gives up with the line. What the readers send is ordered by
// that wait alone.
TEST_F(DownloaderTest, ASecondReaderWaitsForTheFirstOnesItemOrGivesUpAtItsLimit)
{
    Serve(3, 3000);
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::vector<uint8_t> first;
    const auto holdAtFirstPiece = [&](const uint8_t* bytes, uint32_t length) {
        first.insert(first.end(), bytes, bytes + length);
        holding = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    bool firstDone = false;
    std::thread reader([&] {
        firstDone = dt::PasteboardDataDownloader(receiver, content, text).StartDownload(holdAtFirstPiece, 9000);
    });
    ASSERT_TRUE(rdtest::Eventually([&] { return holding.load(); }));

    {
        rdtest::LogCapture log(rdhelper::LogLevel::Error);
        dt::PasteboardDataDownloader impatient(receiver, content, common);
        impatient.SetWaitMilliseconds(60);
        EXPECT_FALSE(impatient.StartDownload(collect, 3));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Pasteboard: Another item of the content is still being fetched"), 1);
    }

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release = true;
    });
    EXPECT_TRUE(dt::PasteboardDataDownloader(receiver, content, text).StartDownload(collect, 9000));
    releaser.join();
    reader.join();
    EXPECT_TRUE(firstDone);
    EXPECT_EQ(first.size(), 9000u);
    EXPECT_EQ(received.size(), 9000u) << "the waiting reader's own item, none of the first one's bytes";
    EXPECT_EQ(Sent(8, 0), 8) << "each reader's request and three acknowledgements";
}

} // namespace
} // namespace ackdatareceivertest
