#include "clipboard/ClipboardSender.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/ClipboardSnapshotImpl.h"
#include "clipboard/ClipboardSource.h"
#include "clipboard/DataTransceiverInstanceClipboard.h"
#include "ClipboardStreamEnd.h"
#include "data/ByteStream.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverPackets.h"
#include "data/DataTransmissionSink.h"
#include "data/Transmitter.h"

#include "support/Eventually.h"
#include "support/PrivateStreamEndpoint.h"
#include "support/PseudoSocketPair.h"
#include "support/TransmitterDoubles.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace clipboardtest {
namespace {

namespace dt = rddatatransceiver;
using dt::CompletionCode;
using rdtest::Eventually;
using rdtest::PacketKind;
using rdtest::PseudoSocketPair;

// A snapshot's platform half that holds each format's bytes, answers whether a format can be
// had, and records what it was asked for.
class BytesSnapshotImpl : public dt::ClipboardSnapshotImpl {
public:
    explicit BytesSnapshotImpl(std::map<uint32_t, std::vector<uint8_t>> formats) : m_formats(std::move(formats)) {}

    bool SnapshotInit(dt::ClipboardSnapshotID&) override { return true; }
    bool SnapshotGetProvider(dt::ClipboardSnapshotID, rdhelper::ParticipantIdentifier&) override { return false; }
    void SnapshotProvideData(dt::ClipboardSnapshotID, uint32_t format, uint32_t index,
                             std::weak_ptr<dt::ClipboardSnapshot> snapshot) override
    {
        bool available = false;
        {
            std::lock_guard lock(m_lock);
            m_asked.emplace_back(format, index);
            available = m_formats.count(format) != 0;
        }
        if (const auto live = snapshot.lock())
            live->SnapshotSignalAvailable(format, index, available);
    }
    void SnapshotTransmit(dt::ClipboardSnapshotID, uint32_t format, uint32_t index, bool,
                          std::shared_ptr<dt::ITransmitter> transmitter) override
    {
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        {
            std::lock_guard lock(m_lock);
            bytes = std::make_shared<const std::vector<uint8_t>>(m_formats.at(format));
        }
        transmitter->SetTransmissionData(std::make_shared<dt::ByteStream>(bytes));
        transmitter->Transmit(format, int32_t(index), 0);
    }
    void SnapshotShutdown(dt::ClipboardSnapshotID) override {}

    std::vector<std::pair<uint32_t, uint32_t>> Asked() const
    {
        std::lock_guard lock(m_lock);
        return m_asked;
    }

private:
    mutable std::mutex m_lock;
    const std::map<uint32_t, std::vector<uint8_t>> m_formats;
    std::vector<std::pair<uint32_t, uint32_t>> m_asked;
};

// A's clipboard instance serves B, whose receivers ask it for formats of announced snapshots.
class ClipboardSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        a.Deliver(std::static_pointer_cast<dt::IDataTransceiverInstanceClipboard>(instance));
        ASSERT_TRUE(instance->Init());
        ASSERT_TRUE(b.Instance()->Init());
        ASSERT_TRUE(pair.WaitUntilIdle());
        source = instance->GetClipboardSource();
        ASSERT_TRUE(source);
    }
    void TearDown() override
    {
        instance->Stop();
        b.Instance()->GetSink()->AbortAll();
        EXPECT_TRUE(pair.WaitUntilIdle());
        a.Close();
        b.Close();
        EXPECT_TRUE(Eventually([] { return dt::Transmitter::LiveThreads() == 0; }));
    }

    std::shared_ptr<BytesSnapshotImpl> Announce(dt::ClipboardSnapshotID id,
                                                std::map<uint32_t, std::vector<uint8_t>> formats = {})
    {
        auto impl = std::make_shared<BytesSnapshotImpl>(std::move(formats));
        source->AddSnapshot(std::make_shared<dt::ClipboardSnapshot>(id, impl));
        return impl;
    }
    rdtest::ReadOutcome Fetch(dt::ClipboardSnapshotID id, uint32_t format, uint32_t index = 0)
    {
        return rdtest::ReadToEnd(*b.Request(id, 0, format, index));
    }

    PseudoSocketPair pair;
    ClipboardStreamEnd a{pair, PseudoSocketPair::A};
    rdtest::PrivateStreamEndpoint b{pair, PseudoSocketPair::B};
    const std::shared_ptr<dt::DataTransceiverInstanceClipboard> instance =
        std::make_shared<dt::DataTransceiverInstanceClipboard>(a.options);
    std::shared_ptr<dt::ClipboardSource> source;
};

TEST_F(ClipboardSourceTest, OneTransmitterServesEveryFormatOfTheSnapshot)
{
    const std::vector<uint8_t> text = rdtest::Pattern(70 * 1024, 1);
    const std::vector<uint8_t> html = rdtest::Pattern(300, 2);
    const auto impl = Announce(41, {{0, text}, {1, html}});
    // The partner ends the transfer once it is done with the whole content; this side's plain
    // receiver would end it after the first format already.
    pair.Drop(PseudoSocketPair::B, rdtest::IsFinSession);

    const rdtest::ReadOutcome first = Fetch(41, 0);
    EXPECT_EQ(first.bytes, text);
    EXPECT_EQ(first.code, CompletionCode::Complete);
    const auto sender = std::dynamic_pointer_cast<dt::ClipboardSender>(source->FindSender(41));
    ASSERT_TRUE(sender);
    const std::shared_ptr<dt::ITransmitter> transmitter = sender->GetSnapshotTransmitter();
    ASSERT_TRUE(transmitter);

    const rdtest::ReadOutcome second = Fetch(41, 1, 7);
    EXPECT_EQ(second.bytes, html);
    EXPECT_EQ(second.code, CompletionCode::Complete);
    EXPECT_EQ(sender->GetSnapshotTransmitter(), transmitter);
    EXPECT_EQ(sender->GetTransmitter(), transmitter) << "the base sends through the same one";
    EXPECT_EQ(impl->Asked(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 7}}));
}

TEST_F(ClipboardSourceTest, RequestsThatCannotBeServedGetNoData)
{
    Announce(51, {{0, {1, 2, 3}}});
    const auto current = Announce(52, {{0, {4, 5}}});
    EXPECT_FALSE(source->GetSnapshot(51)) << "nothing was being sent of it";
    EXPECT_EQ(source->SnapshotCount(), 1u);

    // The earlier snapshot is gone: its sender answers "no data" and goes.
    const rdtest::ReadOutcome late = Fetch(51, 0);
    EXPECT_TRUE(late.bytes.empty());
    EXPECT_EQ(late.code, CompletionCode::Aborted);
    EXPECT_FALSE(source->HasSender(51));

    // The current snapshot cannot produce a format: "no data", and it is still served.
    const rdtest::ReadOutcome missing = Fetch(52, 5);
    EXPECT_TRUE(missing.bytes.empty());
    EXPECT_EQ(missing.code, CompletionCode::Aborted);
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(b.CountReceived(PacketKind::FinRequest, 3), 2u);

    ASSERT_TRUE(source->HasSender(52));
    // A request that names no format asks the snapshot for the format 0xFFFFFFFF.
    rdhelper::BCommand request(rdhelper::RDCmdDataTransceiverChunks::kType);
    request.SetParamU32(dt::chunkparam::TransmissionId, 52);
    request.SetParamU32(dt::chunkparam::Index, 0);
    source->HandlePacket(request);
    ASSERT_TRUE(pair.WaitUntilIdle()); // its "no data" is heard before the next request
    EXPECT_EQ(current->Asked().back(), (std::pair<uint32_t, uint32_t>{0xFFFFFFFF, 0}));
    EXPECT_EQ(Fetch(52, 0).bytes, (std::vector<uint8_t>{4, 5}));
}

TEST_F(ClipboardSourceTest, StopEndsTheTransfersThatRun)
{
    const std::vector<uint8_t> image = rdtest::Pattern(2 * 1024 * 1024, 3);
    Announce(61, {{0, image}});
    Announce(62, {{0, image}});
    // Nothing is read: the transmitter waits for acknowledgements once its window is out.
    const auto receiver = b.Request(62, image.size(), 0, 0);
    ASSERT_TRUE(Eventually([&] { return source->IsTransmissionActive(62); }));

    instance->Stop();
    const rdtest::ReadOutcome outcome = rdtest::ReadToEnd(*receiver);
    EXPECT_LT(outcome.bytes.size(), image.size());
    EXPECT_EQ(outcome.code, CompletionCode::Aborted);
    EXPECT_EQ(source->SenderCount(), 0u);
    EXPECT_FALSE(instance->HasActiveTransmissions());
}

// The partner cancels a paste while the sender runs ahead of it: that item stops, and nothing
// comes back that would end the partner's reception of the snapshot; the snapshot and its sender
// stay, and the next paste of it arrives whole.
TEST_F(ClipboardSourceTest, ACancelledPasteLeavesTheSnapshotToBePastedAgain)
{
    const std::vector<uint8_t> file = rdtest::Pattern(2 * 1024 * 1024, 4);
    Announce(71, {{0, file}});
    const auto cancelled = b.Request(71, file.size(), 0, 0);
    ASSERT_TRUE(Eventually([&] { return source->IsTransmissionActive(71); }));
    cancelled->Abort(71);
    ASSERT_TRUE(Eventually([&] { return !source->IsTransmissionActive(71); }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(b.CountReceived(PacketKind::FinSession), 0u);
    ASSERT_TRUE(source->HasSender(71));
    EXPECT_TRUE(source->GetSnapshot(71));

    b.Instance()->GetSink()->RemoveReceiver(71);
    const rdtest::ReadOutcome again = Fetch(71, 0);
    EXPECT_EQ(again.bytes, file);
    EXPECT_EQ(again.code, CompletionCode::Complete);
}

TEST_F(ClipboardSourceTest, SendersOfGoneSnapshotsMakeRoomOnceTheStreamKeepsTheMost)
{
    const dt::ClipboardSnapshotID last = 1000 + dt::DataTransmissionSource::kMaxTransmissions + 5;
    for (dt::ClipboardSnapshotID id = 1000; id <= last; ++id)
        Announce(id, {{0, {uint8_t(id)}}});
    EXPECT_LE(source->SenderCount(), dt::DataTransmissionSource::kMaxTransmissions);
    EXPECT_EQ(source->SnapshotCount(), 1u);
    EXPECT_EQ(Fetch(last, 0).bytes, std::vector<uint8_t>{uint8_t(last)});
}

} // namespace
} // namespace clipboardtest
