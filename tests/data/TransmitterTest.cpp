#include "data/ByteStream.h"
#include "data/FileTableStream.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"
#include "platform/MonotonicClock.h"

#include "support/Eventually.h"
#include "core/Logging.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TransmitterDoubles.h"

#include <gtest/gtest.h>

#include <memory>

namespace transmittertest {
namespace {

using rddatatransceiver::ByteStream;
using rddatatransceiver::TransmissionControl;
using rddatatransceiver::Transmitter;
using rddatatransceiver::TransmitterEvent;
using rdtest::Eventually;
using rdtest::MemoryItems;
using rdtest::Pattern;

constexpr uint32_t P = TransmissionControl::kDefaultPackageSize;
constexpr uint32_t kId = 77;
constexpr uint32_t kPid = 9;

using Codes = std::vector<uint32_t>;

class TransmitterTest : public ::testing::Test {
protected:
    void Make(int32_t mode = TransmissionControl::kModePrivateStream, int32_t version = 1)
    {
        control = std::make_shared<TransmissionControl>(mode, version);
        transmitter = std::make_shared<Transmitter>(owner, rdtest::TransmitterOwner::Callback(), kId, kPid, control,
                                                    rdhelper::ParticipantIdentifier(5, 6));
    }
    std::shared_ptr<ByteStream> Bytes(size_t size)
    {
        return std::make_shared<ByteStream>(std::make_shared<const std::vector<uint8_t>>(Pattern(size)));
    }
    bool CodesAre(const Codes& codes)
    {
        return Eventually([&] { return owner->Codes().size() >= codes.size(); }) && owner->Codes() == codes;
    }
    void TearDown() override
    {
        transmitter.reset();
        EXPECT_EQ(Transmitter::LiveThreads(), 0u);
    }

    std::shared_ptr<rdtest::TransmitterOwner> owner = std::make_shared<rdtest::TransmitterOwner>();
    std::shared_ptr<TransmissionControl> control;
    std::shared_ptr<Transmitter> transmitter;
};

TEST_F(TransmitterTest, AMemoryStreamOfTwoPackagesEndsWithAnEmptyOne)
{
    Make();
    const rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    transmitter->SetTransmissionData(Bytes(2 * P));
    EXPECT_TRUE(transmitter->HasTransmissionData());
    EXPECT_FALSE(transmitter->IsRunning());
    transmitter->Transmit(3, -1, 0);
    ASSERT_TRUE(CodesAre({1, 1, 1, 2}));
    EXPECT_TRUE(Eventually([&] { return !transmitter->IsRunning(); }));

    const auto events = owner->Events();
    EXPECT_EQ(events[0].size, P);
    EXPECT_EQ(events[1].size, P);
    EXPECT_EQ(events[2].size, 0u);
    std::vector<uint8_t> received = events[0].bytes;
    received.insert(received.end(), events[1].bytes.begin(), events[1].bytes.end());
    EXPECT_EQ(received, Pattern(2 * P));
    for (const auto& event : events) {
        EXPECT_EQ(event.transmissionID, kId);
        EXPECT_EQ(event.pid, kPid);
        EXPECT_EQ(event.thread, "FileTransmitter");
        EXPECT_TRUE(event.items.empty());
    }
    EXPECT_EQ(transmitter->GetBytesSent(), 2u * P);
    EXPECT_EQ(transmitter->GetParticipantIdentifier(), rdhelper::ParticipantIdentifier(5, 6));

    // The last acknowledgement completes the transmission once; one beyond what was sent is refused.
    for (int i = 0; i < 4; ++i)
        transmitter->Ack();
    transmitter->Abort(); // finished: no event
    EXPECT_EQ(owner->Codes(), (Codes{1, 1, 1, 2}));
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "Thread: FileTransmitter"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Last package sent, data complete, transmission: 77"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Last package acknowledged, data complete, transmission: 77"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Acknowledgement without an unacknowledged package"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Aborting transfer"), 0);
}

TEST_F(TransmitterTest, NoMoreThanTheWindowIsUnacknowledged)
{
    Make();
    std::atomic<int> acknowledged{0};
    std::atomic<int> largestOutstanding{0};
    owner->SetHook([&](const TransmitterEvent& event) {
        if (event.code != TransmitterEvent::PackageRead)
            return;
        const int outstanding = int(owner->Count(1)) - acknowledged;
        largestOutstanding = std::max<int>(largestOutstanding, outstanding);
    });
    transmitter->SetTransmissionData(Bytes(40 * P + 10));
    transmitter->Transmit(0, 0, 0);

    ASSERT_TRUE(Eventually([&] { return owner->Count(1) == 16; }));
    for (int ack = 1; ack <= 24; ++ack) {
        ++acknowledged;
        transmitter->Ack();
        ASSERT_TRUE(Eventually([&] { return owner->Count(1) == size_t(16 + ack); })) << ack;
    }
    // The 41st package is the short last one.
    ++acknowledged;
    transmitter->Ack();
    ASSERT_TRUE(Eventually([&] { return owner->Count(2) == 1; }));
    EXPECT_EQ(owner->Count(1), 41u);
    EXPECT_EQ(largestOutstanding, 16);
    EXPECT_EQ(owner->Events()[40].size, 10u);
}

TEST_F(TransmitterTest, ALostAcknowledgementAbortsAfterTheControlsWait)
{
    rdplatform::ScopedManualClock clock;
    Make();
    std::atomic<uint64_t> abortedAt{0};
    owner->SetHook([&](const TransmitterEvent& event) {
        if (event.code == TransmitterEvent::Aborted)
            abortedAt = clock.Now();
    });
    transmitter->SetTransmissionData(Bytes(40 * P));
    transmitter->Transmit(0, 0, 0);
    ASSERT_TRUE(Eventually([&] { return owner->Count(1) == 16; }));
    const uint64_t lastPackageAt = clock.Now();
    EXPECT_TRUE(transmitter->IsRunning());

    ASSERT_TRUE(Eventually([&] {
        clock.Advance(1000);
        return owner->Count(TransmitterEvent::Aborted) == 1;
    }));
    EXPECT_GE(abortedAt - lastPackageAt, TransmissionControl::GetWaitTimeout());
    EXPECT_FALSE(transmitter->IsRunning());
    transmitter->Abort();
    EXPECT_EQ(owner->Count(TransmitterEvent::Aborted), 1u);
    EXPECT_EQ(owner->Count(1), 16u);
}

TEST_F(TransmitterTest, EmptyAndExactItemsEndWithAnEmptyPackage)
{
    for (const size_t size : {size_t(0), size_t(P), size_t(100)}) {
        owner = std::make_shared<rdtest::TransmitterOwner>();
        Make();
        transmitter->SetTransmissionData(Bytes(size));
        transmitter->Transmit(0, -1, 0);
        const Codes expected = size == P ? Codes{1, 1, 2} : Codes{1, 2};
        ASSERT_TRUE(CodesAre(expected)) << size;
        EXPECT_EQ(owner->Events()[expected.size() - 2].size, size == P ? 0u : size);
    }
}

TEST_F(TransmitterTest, SmallFollowingItemsRideOnTheLastPackage)
{
    const std::vector<std::vector<uint8_t>> items = {Pattern(100, 1), Pattern(10, 2), Pattern(0, 3),
                                                     Pattern(20, 4),  Pattern(P, 5),  Pattern(5, 6)};
    for (const int32_t version : {2, 1}) {
        owner = std::make_shared<rdtest::TransmitterOwner>();
        Make(TransmissionControl::kModePrivateStream, version);
        transmitter->SetTransmissionData(std::make_shared<MemoryItems>(items, true));
        transmitter->Transmit(0x01020304, -1, 0);
        ASSERT_TRUE(CodesAre({1, 2}));
        const auto event = owner->Events()[0];
        EXPECT_EQ(event.bytes, items[0]);
        if (version == 1) {
            EXPECT_TRUE(event.items.empty());
            continue;
        }
        // Items 1 to 3 fit; item 4 is a whole package and ends the run.
        ASSERT_EQ(event.items.size(), 3u);
        const std::vector<uint8_t> header1 = {4, 3, 2, 1, 1, 0, 0, 0, 10, 0, 0, 0};
        EXPECT_EQ(std::vector<uint8_t>(event.items[0].begin(), event.items[0].begin() + 12), header1);
        EXPECT_EQ(std::vector<uint8_t>(event.items[0].begin() + 12, event.items[0].end()), items[1]);
        EXPECT_EQ(event.items[1], (std::vector<uint8_t>{4, 3, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(event.items[2].size(), 32u);
        EXPECT_EQ(event.items[2][4], 3);
    }

    // An item that fills the package but for its ExtendedData header is not taken.
    owner = std::make_shared<rdtest::TransmitterOwner>();
    Make(TransmissionControl::kModePrivateStream, 2);
    transmitter->SetTransmissionData(std::make_shared<MemoryItems>(
        std::vector<std::vector<uint8_t>>{Pattern(100), Pattern(P - 100 - 12)}, true));
    transmitter->Transmit(0, 0, 0);
    ASSERT_TRUE(CodesAre({1, 2}));
    EXPECT_TRUE(owner->Events()[0].items.empty());
}

TEST_F(TransmitterTest, AFileThatCannotBeReadEndsWithAReadError)
{
    Make();
    transmitter->SetTransmissionData(
        std::make_shared<rddatatransceiver::FileTableStream>(std::vector<std::wstring>{L"/nonexistent/rd-transmitter"}));
    transmitter->Transmit(0, 0, 0);
    ASSERT_TRUE(CodesAre({TransmitterEvent::ReadError}));
    // The owner ends it; acknowledgements in between read nothing more.
    EXPECT_TRUE(transmitter->IsRunning());
    transmitter->Abort();
    EXPECT_EQ(owner->Codes(), (Codes{TransmitterEvent::ReadError, TransmitterEvent::Aborted}));
    EXPECT_FALSE(transmitter->IsRunning());
}

TEST_F(TransmitterTest, ATransmitterCanBeStoppedAndDroppedFromItsOwnCallback)
{
    // Stop on the first package: no further package, no complete event.
    Make();
    owner->SetHook([&](const TransmitterEvent& event) {
        if (event.code == TransmitterEvent::PackageRead)
            transmitter->Stop();
    });
    transmitter->SetTransmissionData(Bytes(3 * P));
    transmitter->Transmit(0, 0, 0);
    ASSERT_TRUE(Eventually([&] { return Transmitter::LiveThreads() == 0; }));
    EXPECT_EQ(owner->Codes(), (Codes{1}));

    // Abort on the first package, then drop the last reference on the transmitter's own thread.
    owner = std::make_shared<rdtest::TransmitterOwner>();
    Make();
    std::shared_ptr<Transmitter> held = transmitter;
    transmitter.reset();
    owner->SetHook([&](const TransmitterEvent& event) {
        if (event.code == TransmitterEvent::PackageRead) {
            held->Abort();
            held.reset();
        }
    });
    held->SetTransmissionData(Bytes(3 * P));
    held->Transmit(0, 0, 0);
    ASSERT_TRUE(Eventually([&] { return Transmitter::LiveThreads() == 0; }));
    EXPECT_EQ(owner->Codes(), (Codes{1, TransmitterEvent::Aborted}));

    // The next transmission started from the complete event runs on the same thread.
    owner = std::make_shared<rdtest::TransmitterOwner>();
    Make();
    std::atomic<int> runs{0};
    owner->SetHook([&](const TransmitterEvent& event) {
        if (event.code == TransmitterEvent::Complete && ++runs < 3)
            transmitter->Transmit(0, 0, 0);
    });
    transmitter->SetTransmissionData(Bytes(10));
    transmitter->Transmit(0, 0, 0);
    ASSERT_TRUE(CodesAre({1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(Transmitter::LiveThreads(), 1u);
}

TEST_F(TransmitterTest, ANewTransmissionReplacesARunningOne)
{
    Make();
    auto data = std::make_shared<MemoryItems>(std::vector<std::vector<uint8_t>>{Pattern(40 * P, 1), Pattern(10, 2)});
    transmitter->SetTransmissionData(data);
    transmitter->Transmit(0, 0, 0);
    ASSERT_TRUE(Eventually([&] { return owner->Count(1) == 16; }));
    transmitter->Transmit(0, 1, 0);
    Codes expected(17, 1);
    expected.push_back(2);
    ASSERT_TRUE(CodesAre(expected));
    EXPECT_EQ(owner->Events()[16].bytes, Pattern(10, 2));
    EXPECT_EQ(owner->Count(TransmitterEvent::Aborted), 0u);
    // The old thread ended the source's use, the new one began it again.
    EXPECT_EQ(data->begins, 2);
    EXPECT_TRUE(Eventually([&] { return data->ends == 1; }));
}

TEST_F(TransmitterTest, WithoutDataTheThreadEndsAtOnce)
{
    Make();
    transmitter->Transmit(0, 0, 0);
    EXPECT_TRUE(Eventually([&] { return Transmitter::LiveThreads() == 0; }));
    // A later transmission still runs.
    transmitter->SetTransmissionData(Bytes(5));
    transmitter->Transmit(0, 0, 0);
    EXPECT_TRUE(CodesAre({1, 2}));

    transmitter->SignalNoData();
    EXPECT_EQ(owner->Codes().back(), uint32_t(TransmitterEvent::NoData));
    // On the calling thread.
    EXPECT_NE(owner->Events().back().thread, "FileTransmitter");
}

TEST_F(TransmitterTest, NewDataSetsDynamicSizesAndAGoneOwnerGetsNothing)
{
    Make(TransmissionControl::kModePrivateStream, 2);
    transmitter->SetTransmissionData(std::make_shared<MemoryItems>(std::vector<std::vector<uint8_t>>{Pattern(20)}, false,
                                                                   1000000000));
    EXPECT_EQ(control->GetPackageSize(), TransmissionControl::kLargestPackageSize);
    EXPECT_EQ(control->GetSendAhead(), TransmissionControl::kLargestSendAhead);
    // A package size given to Transmit wins.
    std::weak_ptr<rdtest::TransmitterOwner> gone = owner;
    owner.reset();
    transmitter->Transmit(0, 0, 64510);
    EXPECT_EQ(control->GetPackageSize(), 64510u);
    EXPECT_TRUE(Eventually([&] { return !transmitter->IsRunning(); }));
    EXPECT_TRUE(gone.expired());
    owner = std::make_shared<rdtest::TransmitterOwner>();
}

} // namespace
} // namespace transmittertest
