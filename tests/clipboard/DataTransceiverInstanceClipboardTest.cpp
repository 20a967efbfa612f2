#include "clipboard/DataTransceiverInstanceClipboard.h"

#include "clipboard/ClipboardRecords.h"
#include "clipboard/ClipboardReceiver.h"
#include "clipboard/ClipboardSink.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/ClipboardSource.h"
#include "ClipboardStreamEnd.h"
#include "FakeSnapshotImpl.h"

#include "support/PseudoSocketPair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace clipboardtest {
namespace {

namespace dt = rddatatransceiver;
using rdhelper::ParticipantIdentifier;
using rdtest::PseudoSocketPair;

std::shared_ptr<dt::ClipboardContentRow> MarkerRow(const ParticipantIdentifier& participant, dt::ClipboardSnapshotID id)
{
    rdhelper::ByteArrayTuple information = dt::ClipboardInformation(participant, id).ToBuffer();
    const uint64_t size = information.length;
    return std::make_shared<dt::ClipboardContentRow>(dt::kClipboardInformationRowName, L"", size, std::move(information),
                                                     dt::ClipboardContentRow::kInformationRowFlags);
}

std::vector<std::wstring> RowNames(const dt::ClipboardContent& content)
{
    std::vector<std::wstring> names;
    for (const auto& row : content.GetRows())
        names.push_back(row->GetName());
    return names;
}

// A's clipboard instance announces to B, which records what arrives.
class DataTransceiverInstanceClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(instance->Init());
        ASSERT_TRUE(pair.WaitUntilIdle());
        ASSERT_TRUE(instance->GetClipboardSource());
    }
    void TearDown() override
    {
        instance->Stop();
        EXPECT_TRUE(pair.WaitUntilIdle());
    }

    std::shared_ptr<dt::ClipboardSnapshot> Snapshot(dt::ClipboardSnapshotID id)
    {
        return std::make_shared<dt::ClipboardSnapshot>(id, std::make_shared<FakeSnapshotImpl>(script));
    }

    PseudoSocketPair pair;
    ClipboardStreamEnd a{pair, PseudoSocketPair::A};
    ClipboardStreamEnd b{pair, PseudoSocketPair::B};
    const std::shared_ptr<FakeSnapshotScript> script = std::make_shared<FakeSnapshotScript>();
    const std::shared_ptr<dt::DataTransceiverInstanceClipboard> instance =
        std::make_shared<dt::DataTransceiverInstanceClipboard>(a.options);
};

TEST_F(DataTransceiverInstanceClipboardTest, AnnouncesTheContentWithOneMarkerRowOfItsOwn)
{
    // A content that a third participant's data put on the clipboard carries that one's marker.
    const ParticipantIdentifier third(0x7A0009, 9);
    const auto content = std::make_shared<dt::ClipboardContent>(
        77, dt::ClipboardContentRows{Row(L"text/plain;charset=utf-8", 5), MarkerRow(third, 5), Row(L"text/html", 9)});
    ASSERT_TRUE(instance->SendClipboardContent(Snapshot(77), content, third, L"ignored"));
    ASSERT_TRUE(pair.WaitUntilIdle());

    const auto announced = b.Announced();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]->GetSnapshotId(), 77u);
    EXPECT_EQ(RowNames(*announced[0]),
              (std::vector<std::wstring>{L"text/plain;charset=utf-8", L"text/html", dt::kClipboardInformationRowName}));
    const dt::ClipboardInformation marker = dt::ClipboardInformation::FromBuffer(announced[0]->GetRows()[2]->GetData());
    EXPECT_EQ(marker.GetParticipant(), a.own);
    EXPECT_EQ(marker.GetSnapshotId(), 77u);
    EXPECT_EQ(announced[0]->GetRows()[2]->GetSize(), announced[0]->GetRows()[2]->GetData().length);
    EXPECT_EQ(RowNames(*content).size(), 3u) << "the controller's content stays as it was";
    EXPECT_TRUE(instance->GetClipboardSource()->GetSnapshot(77));
    EXPECT_TRUE(instance->GetClipboardSource()->HasSender(77));
}

TEST_F(DataTransceiverInstanceClipboardTest, SendsNothingBackAndNothingWithoutItsStream)
{
    const auto content = std::make_shared<dt::ClipboardContent>(5, dt::ClipboardContentRows{Row(L"text/plain", 1)});
    EXPECT_TRUE(instance->SendClipboardContent(Snapshot(5), content, a.partner, L"")) << "the partner's own clipboard";
    EXPECT_TRUE(instance->SendClipboardContent(Snapshot(6), content, a.own, L"")) << "this side's participant's";
    EXPECT_FALSE(instance->SendClipboardContent(nullptr, content, {}, L""));
    EXPECT_FALSE(instance->SendClipboardContent(Snapshot(7), nullptr, {}, L""));
    auto fresh = std::make_shared<dt::ParticipantOptionsClipboard>(a.session);
    fresh->SetParticipantId(a.partner);
    const auto unregistered = std::make_shared<dt::DataTransceiverInstanceClipboard>(fresh);
    EXPECT_FALSE(unregistered->SendClipboardContent(Snapshot(8), content, {}, L""));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(b.ClipboardCommands().empty());
    EXPECT_EQ(instance->GetClipboardSource()->SnapshotCount(), 0u);
}

// The partner announces once its own stream is registered, which may be before this side's is:
// the latest content that came before is handed to the sink once the stream is there.
TEST_F(DataTransceiverInstanceClipboardTest, AContentAnnouncedBeforeTheStreamIsRegisteredReachesTheSinkOnceItIs)
{
    const auto receiving = std::make_shared<dt::DataTransceiverInstanceClipboard>(b.options);
    // Too large to be fetched ahead: the receiver offers it at once.
    const auto content = [](dt::ClipboardSnapshotID id) {
        return std::make_shared<dt::ClipboardContent>(id, dt::ClipboardContentRows{Row(L"text/html", 2 * 1024 * 1024)});
    };
    receiving->ReceivedClipboardContent(content(31));
    receiving->ReceivedClipboardContent(content(32));
    ASSERT_FALSE(receiving->GetClipboardSink());

    ASSERT_TRUE(receiving->Init());
    ASSERT_TRUE(pair.WaitUntilIdle());
    const auto sink = receiving->GetClipboardSink();
    ASSERT_TRUE(sink);
    EXPECT_TRUE(sink->FindClipboardReceiver(32));
    EXPECT_FALSE(sink->FindClipboardReceiver(31)) << "the newer content replaced it";
    receiving->Stop();
}

} // namespace
} // namespace clipboardtest
