#include "clipboard/ClipboardReceiver.h"
#include "clipboard/ClipboardSink.h"
#include "clipboard/PasteboardDataDownloader.h"

#include "ClipboardReceivingFixture.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

namespace clipboardsinktest {
namespace {

namespace dt = rddatatransceiver;
using dt::AckDataBuffer;

// Records what a receiver asks of the platform's provider.
struct ProviderLog {
    std::mutex lock;
    std::vector<std::string> calls; // "provide 5", "stop 5 0", "finish 5"
    std::vector<std::string> Calls()
    {
        std::lock_guard guard(lock);
        return calls;
    }
    void Add(std::string call)
    {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }
};

class FakeProviderImpl : public dt::ClipboardDataProviderImpl {
public:
    FakeProviderImpl(dt::ClipboardSnapshotID id, std::shared_ptr<ProviderLog> log)
        : ClipboardDataProviderImpl(id), m_log(std::move(log))
    {
    }
    void ProvideClipboardData(const std::weak_ptr<dt::ClipboardReceiver>& receiver,
                              const std::shared_ptr<dt::ClipboardContent>&) override
    {
        EXPECT_TRUE(receiver.lock());
        m_log->Add("provide " + std::to_string(GetSnapshotId()));
    }
    void StopProviding(bool reset) override
    {
        m_log->Add("stop " + std::to_string(GetSnapshotId()) + (reset ? " 1" : " 0"));
    }
    void FinishProviding() override
    {
        m_finished = true;
        m_log->Add("finish " + std::to_string(GetSnapshotId()));
    }
    bool IsProvidingFinished() const override { return m_finished; }

private:
    const std::shared_ptr<ProviderLog> m_log;
    std::atomic<bool> m_finished{false};
};

dt::ClipboardContentRowPtr Row(const std::wstring& name, uint64_t size, rdhelper::ByteArrayTuple data = {})
{
    return std::make_shared<dt::ClipboardContentRow>(name, L"", size, std::move(data),
                                                     dt::ClipboardContentRow::kSnapshotRowFlags);
}

rdhelper::ByteArrayTuple Filled(uint32_t length, uint8_t value)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(length);
    std::fill(tuple.data.get(), tuple.data.get() + length, value);
    return tuple;
}

class ClipboardSinkTest : public rdtest::ClipboardReceivingFixture {
protected:
    ClipboardSinkTest()
    {
        dt::ClipboardDataProvider::SetImplMaker(
            [log = providers](dt::ClipboardSnapshotID id) { return std::make_shared<FakeProviderImpl>(id, log); });
    }
    ~ClipboardSinkTest() override { dt::ClipboardDataProvider::SetImplMaker(nullptr); }

    // A content whose only row is fetched at a paste, not ahead.
    std::shared_ptr<dt::ClipboardContent> Content(dt::ClipboardSnapshotID id)
    {
        return std::make_shared<dt::ClipboardContent>(id, dt::ClipboardContentRows{Row(L"image/png", 5 << 20)});
    }
    // The partner's packet on the stream, as the network side hands it over.
    rdhelper::BCommand FromPartner(dt::TransmissionID id, const rdhelper::ByteArrayTuple& data,
                                   std::optional<dt::FinRequest> end = std::nullopt)
    {
        dt::PrivateStreamHeader header{kStream, id, 1, 3};
        rdhelper::BCommand command = end ? dt::MakeFinRequest(header, *end) : dt::MakeDataPackage(header, data);
        command.SetParticipantId(pair[rdtest::PseudoSocketPair::B].participant);
        return command;
    }

    std::shared_ptr<ProviderLog> providers = std::make_shared<ProviderLog>();
    std::shared_ptr<dt::ClipboardSink> sink = std::make_shared<dt::ClipboardSink>(options);
};

TEST_F(ClipboardSinkTest, EachContentGetsAReceiverThatOffersIt)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    const auto content = std::make_shared<dt::ClipboardContent>(
        7, dt::ClipboardContentRows{Row(L"image/png", 5 << 20), Row(dt::kClipboardInformationRowName, 13, Filled(13, 1))});
    sink->SinkProvideClipboardContent(content);
    EXPECT_EQ(sink->ReceiverCount(), 1u);
    const auto receiver = sink->FindClipboardReceiver(7);
    ASSERT_TRUE(receiver);
    EXPECT_TRUE(receiver->GetAckDataBuffer());
    EXPECT_EQ(providers->Calls(), std::vector<std::string>{"provide 7"});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "ClipboardReceiver::ReceiverProvideClipboardData: Snapshot: 7, formats: 2 "),
              1);
    EXPECT_TRUE(PartnerReceived().empty()) << "nothing is fetched before a paste";

    sink->SinkProvideClipboardContent(nullptr);
    dt::ClipboardSink(nullptr).SinkProvideClipboardContent(content);
    EXPECT_EQ(sink->ReceiverCount(), 1u);
}

TEST_F(ClipboardSinkTest, ANewerContentStopsTheOlderOnesAndRetiresThoseNobodyReads)
{
    sink->SinkProvideClipboardContent(Content(1));
    sink->SinkProvideClipboardContent(Content(2));
    // A reader holds the buffer of the second.
    auto reading = sink->FindClipboardReceiver(2)->GetAckDataBuffer();
    PartnerReceived();
    sink->SinkProvideClipboardContent(Content(3));

    EXPECT_FALSE(sink->HasReceiver(1)) << "retired at the second content";
    EXPECT_TRUE(sink->HasReceiver(2)) << "its reader is still at work";
    EXPECT_TRUE(sink->HasReceiver(3));
    const auto calls = providers->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop 1 0"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop 2 0"), 1);
    EXPECT_EQ(PartnerReceived().size(), 0u) << "the reader's receiver is not ended";

    // Without its reader, the second goes at the next content, telling the partner it is done.
    const std::weak_ptr<AckDataBuffer> released = reading;
    reading.reset();
    sink->SinkProvideClipboardContent(Content(4));
    EXPECT_FALSE(sink->HasReceiver(2));
    EXPECT_FALSE(sink->HasReceiver(3)) << "nobody read it either";
    EXPECT_EQ(sink->ReceiverCount(), 1u);
    std::vector<std::pair<uint32_t, uint8_t>> ends;
    for (const auto& command : PartnerReceived())
        if (command->HasParam(7))
            ends.emplace_back(command->GetParamU32(2).value, command->GetParamU8(7).value);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.front(), std::make_pair(2u, uint8_t(1)));
    EXPECT_TRUE(released.expired());
}

TEST_F(ClipboardSinkTest, FinishedReceiversAndReplacedSnapshotsLeaveTheTable)
{
    sink->SinkProvideClipboardContent(Content(1));
    const auto first = sink->FindClipboardReceiver(1);
    const auto holder = first->GetAckDataBuffer(); // a reader, so that only finishing retires it
    first->ReceiverStopProvider(false);
    EXPECT_TRUE(first->IsProvidingFinished());
    sink->SinkProvideClipboardContent(Content(2));
    EXPECT_FALSE(sink->HasReceiver(1));

    const auto before = sink->FindClipboardReceiver(2);
    const auto held = before->GetAckDataBuffer();
    sink->SinkProvideClipboardContent(Content(2));
    EXPECT_EQ(sink->ReceiverCount(), 1u);
    EXPECT_NE(sink->FindClipboardReceiver(2), before) << "the same snapshot again replaces its receiver";
}

TEST_F(ClipboardSinkTest, KeepsAtMostFourReceiversEvenWhileTheyAreRead)
{
    std::vector<std::shared_ptr<AckDataBuffer>> readers;
    for (dt::ClipboardSnapshotID id = 1; id <= 6; ++id) {
        sink->SinkProvideClipboardContent(Content(id));
        readers.push_back(sink->FindClipboardReceiver(id)->GetAckDataBuffer());
        readers.back()->Start(0, AckDataBuffer::kNoIndex, 100);
        EXPECT_LE(sink->ReceiverCount(), dt::ClipboardSink::kMostReceivers);
    }
    EXPECT_FALSE(sink->HasReceiver(1));
    EXPECT_FALSE(sink->HasReceiver(2));
    EXPECT_TRUE(sink->HasReceiver(3));
    uint8_t byte = 0;
    int32_t result = 0;
    EXPECT_EQ(readers[0]->Read(1, &byte, result), 0u);
    EXPECT_EQ(result, AckDataBuffer::Aborted) << "the oldest reader's item ends";
}

TEST_F(ClipboardSinkTest, StoppingAProviderEndsTheTransmissionAndFinishesIt)
{
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort);
        const dt::ClipboardSnapshotID id = abort ? 11 : 10;
        sink->SinkProvideClipboardContent(Content(id));
        const auto receiver = sink->FindClipboardReceiver(id);
        const auto buffer = receiver->GetAckDataBuffer();
        buffer->Start(0, AckDataBuffer::kNoIndex, 4);
        receiver->ReceiverQueue(id, Filled(4, 3), {});
        PartnerReceived();
        receiver->ReceiverStopProvider(abort);
        EXPECT_EQ(PartnerEnds(), std::vector<uint8_t>{uint8_t(abort ? 2 : 1)});
        EXPECT_FALSE(receiver->GetAckDataBuffer());
        EXPECT_TRUE(receiver->IsProvidingFinished());
        uint8_t bytes[8];
        int32_t result = 0;
        receiver->ReceiverSignalFileCompletion(id, dt::CompletionCode::Complete);
        buffer->SetState(AckDataBuffer::Success);
        EXPECT_EQ(buffer->Read(8, bytes, result), abort ? 0u : 4u) << "the reader finishes against its buffer";
        EXPECT_EQ(result, abort ? AckDataBuffer::Aborted : AckDataBuffer::Success);
        const auto calls = providers->Calls();
        EXPECT_EQ(calls.back(), "finish " + std::to_string(id));
    }
}

TEST_F(ClipboardSinkTest, PacketsReachOnlyTheirParticipantsKnownSnapshot)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    sink->SinkProvideClipboardContent(Content(5));
    const auto buffer = sink->FindClipboardReceiver(5)->GetAckDataBuffer();
    buffer->Start(0, AckDataBuffer::kNoIndex, 100);

    sink->ReceivedChunks(FromPartner(6, Filled(10, 1)));
    EXPECT_EQ(buffer->GetStoredLength(), 0u) << "an unknown snapshot";
    auto foreign = FromPartner(5, Filled(10, 1));
    foreign.SetParticipantId(rdhelper::ParticipantIdentifier(0x99, 1));
    sink->ReceivedChunks(foreign);
    EXPECT_EQ(buffer->GetStoredLength(), 0u) << "another participant";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ClipboardSink::ReceivedChunks: Dropped a packet of another participant"), 1);

    sink->ReceivedChunks(FromPartner(5, Filled(60, 1)));
    EXPECT_EQ(buffer->GetStoredLength(), 60u);
    PartnerReceived();
    sink->ReceivedChunks(FromPartner(5, Filled(41, 1)));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "more than the item's announced size"), 1);
    EXPECT_EQ(PartnerEnds(), std::vector<uint8_t>{2});
    uint8_t bytes[8];
    int32_t result = 0;
    EXPECT_EQ(buffer->Read(8, bytes, result), 0u);
    EXPECT_EQ(result, AckDataBuffer::Aborted);
}

TEST(ClipboardPrefetch, ChoosesSmallFormatsUpToAMebibyte)
{
    const uint64_t MiB = 1024 * 1024;
    const auto content = std::make_shared<dt::ClipboardContent>(
        1, dt::ClipboardContentRows{
               Row(L"text/plain;charset=utf-8", 10),               // 0: yes
               Row(dt::kClipboardInformationRowName, 13, Filled(13, 0)), // inline
               Row(dt::kClipboardFormatFileContents, 20),          // files are fetched by the paste
               Row(L"image/png", MiB + 1),                         // too large
               Row(L"text/html", 0),                               // empty
               Row(L"text/rtf", MiB / 2),                          // 5: yes
               Row(L"image/bmp", MiB / 2),                         // would pass the mebibyte
               Row(L"text/uri-list", 5),                           // after the limit: no
           });
    EXPECT_EQ(dt::ClipboardReceiver::RowsToPrefetch(*content), (std::vector<uint32_t>{0, 5}));
}

TEST_F(ClipboardSinkTest, SmallFormatsArriveBeforeTheyAreOfferedAndAPasteTakesThemWithoutAsking)
{
    const auto text = Row(L"text/plain;charset=utf-8", 6);
    const auto image = Row(L"image/png", 5 << 20);
    const auto content = std::make_shared<dt::ClipboardContent>(8, dt::ClipboardContentRows{image, text});
    sink->SinkProvideClipboardContent(content);

    // The partner gets the request for row 1 and answers it.
    std::vector<std::shared_ptr<rdhelper::BCommand>> requests;
    ASSERT_TRUE(rdtest::Eventually([&] {
        for (const auto& command : PartnerReceived())
            requests.push_back(command);
        return !requests.empty();
    }));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->GetParamU32(8).value, 1u);
    EXPECT_EQ(requests[0]->GetParamU32(3).value, AckDataBuffer::kNoIndex);
    EXPECT_TRUE(providers->Calls().empty()) << "not offered before the small formats are here";
    sink->ReceivedChunks(FromPartner(8, Filled(6, 0x61)));
    sink->ReceivedChunks(FromPartner(8, {}, dt::FinRequest::DataComplete));
    ASSERT_TRUE(rdtest::Eventually([&] { return providers->Calls() == std::vector<std::string>{"provide 8"}; }));
    PartnerReceived(); // the prefetch's acknowledgement

    std::vector<uint8_t> pasted;
    dt::PasteboardDataDownloader downloader(sink->FindClipboardReceiver(8), content, text);
    downloader.SetWaitMilliseconds(AckDataBuffer::kMainThreadWaitMilliseconds);
    EXPECT_TRUE(downloader.StartDownload([&](const uint8_t* b, uint32_t n) { pasted.insert(pasted.end(), b, b + n); }, 6));
    EXPECT_EQ(pasted, std::vector<uint8_t>(6, 0x61));
    EXPECT_TRUE(PartnerReceived().empty()) << "no request and no acknowledgement";
}

TEST_F(ClipboardSinkTest, ANewerContentDropsAnOfferStillBeingPrepared)
{
    const auto content =
        std::make_shared<dt::ClipboardContent>(8, dt::ClipboardContentRows{Row(L"text/plain;charset=utf-8", 6)});
    sink->SinkProvideClipboardContent(content);
    ASSERT_TRUE(rdtest::Eventually([&] { return !PartnerReceived().empty(); }));
    sink->SinkProvideClipboardContent(Content(9));
    ASSERT_TRUE(rdtest::Eventually([&] { return !sink->FindClipboardReceiver(8) || !sink->FindClipboardReceiver(8)->HasActiveReader(); }));
    const auto calls = providers->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "provide 8"), 0) << "the older content never reaches the pasteboard";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "provide 9"), 1);
    EXPECT_EQ(calls.front(), "stop 8 0");
}


TEST_F(ClipboardSinkTest, AStoppedSinkDropsAnOfferStillBeingPrepared)
{
    sink->SinkProvideClipboardContent(
        std::make_shared<dt::ClipboardContent>(8, dt::ClipboardContentRows{Row(L"text/plain;charset=utf-8", 6)}));
    ASSERT_TRUE(rdtest::Eventually([&] { return !PartnerReceived().empty(); }));
    const std::weak_ptr<dt::ClipboardReceiver> receiver = sink->FindClipboardReceiver(8);
    sink->AbortAll();
    // The fetch ahead holds the receiver until it has ended.
    ASSERT_TRUE(rdtest::Eventually([&] { return receiver.expired(); }));
    const auto calls = providers->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "provide 8"), 0)
        << "the session's end leaves the pasteboard alone";
}

TEST_F(ClipboardSinkTest, APasteWhileAFileDownloadsWaitsForItInsteadOfTakingItsBytes)
{
    // One content, one buffer: a format pasted while one of its files arrives must not start its
    // item under the file's feet.
    const auto text = Row(L"text/plain;charset=utf-8", (1 << 20) + 1);
    const auto files = Row(dt::kClipboardFormatFileContents, 8);
    const auto content = std::make_shared<dt::ClipboardContent>(1, dt::ClipboardContentRows{text, files});
    sink->SinkProvideClipboardContent(content);
    const auto requests = [&] {
        int count = 0;
        for (const auto& command : PartnerReceived())
            count += command->HasParam(8) && !command->HasParam(5) ? 1 : 0;
        return count;
    };
    PartnerReceived();

    std::vector<uint8_t> file, pasted;
    dt::PasteboardDataDownloader fileReader(sink->FindClipboardReceiver(1), content, files);
    std::thread downloading([&] {
        EXPECT_TRUE(fileReader.StartDownload([&](const uint8_t* b, uint32_t n) { file.insert(file.end(), b, b + n); }, 1,
                                             8, L"a"));
    });
    int asked = 0;
    ASSERT_TRUE(rdtest::Eventually([&] { return (asked += requests()) >= 1; }));
    sink->ReceivedChunks(FromPartner(1, Filled(4, 'F')));

    dt::PasteboardDataDownloader textReader(sink->FindClipboardReceiver(1), content, text);
    std::thread pasting([&] {
        textReader.StartDownload([&](const uint8_t* b, uint32_t n) { pasted.insert(pasted.end(), b, b + n); }, 10);
    });
    // Where the paste does start its item at once, its request comes now.
    rdtest::Eventually([&] { return (asked += requests()) >= 2; }, std::chrono::seconds(1));
    sink->ReceivedChunks(FromPartner(1, Filled(4, 'F')));
    sink->ReceivedChunks(FromPartner(1, {}, dt::FinRequest::DataComplete));
    downloading.join();
    EXPECT_EQ(file, std::vector<uint8_t>(8, 'F'));

    ASSERT_TRUE(rdtest::Eventually([&] { return asked + requests() >= 2; }));
    sink->ReceivedChunks(FromPartner(1, Filled(10, 'T')));
    sink->ReceivedChunks(FromPartner(1, {}, dt::FinRequest::DataComplete));
    pasting.join();
    EXPECT_EQ(pasted, std::vector<uint8_t>(10, 'T'));
}

TEST_F(ClipboardSinkTest, AContentArrivingBetweenTheFilesOfAPasteLeavesThePasteItsReceiver)
{
    // Between two files of a paste nobody reads the buffer: the paste's hold keeps its receiver
    // from a newer content, and once the paste is done the receiver goes as any other.
    sink->SinkProvideClipboardContent(Content(1));
    auto hold = sink->FindClipboardReceiver(1)->HoldForPaste();
    sink->SinkProvideClipboardContent(Content(2));
    EXPECT_TRUE(sink->HasReceiver(1));
    hold.reset();
    sink->SinkProvideClipboardContent(Content(3));
    EXPECT_FALSE(sink->HasReceiver(1));
    EXPECT_FALSE(sink->HasReceiver(2));
}

} // namespace
} // namespace clipboardsinktest
