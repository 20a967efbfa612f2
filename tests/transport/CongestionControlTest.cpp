// A carrier's backlog against its two thresholds, and the notices it sends its partner over the
// session's active carrier at each change.
#include "transport/CongestionControl.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "platform/MonotonicClock.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "transport/CarrierContainer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace congestioncontroltest {
namespace {

using rdasiolib::CongestionControl;
using NoticeBytes = std::vector<uint8_t>;

// The session's Router carrier, which is also its active one; it keeps what it is asked to send.
class ActiveCarrier : public rdtest::StubStreamCarrier<rdasiolib::TcpCarrierBase> {
public:
    using StubStreamCarrier::StubStreamCarrier;
    CarrierType GetType() const override { return Type_Tcp; }
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }

    std::vector<std::pair<uint16_t, NoticeBytes>> Queued() const
    {
        std::lock_guard held(m_Lock);
        return m_Queued;
    }

protected:
    bool QueueCommand(const rdhelper::CCommand& command, Handler, Handler, bool) override
    {
        std::lock_guard held(m_Lock);
        m_Queued.emplace_back(command.GetType(), NoticeBytes(command.GetData(), command.GetData() + command.GetLength()));
        return true;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::pair<uint16_t, NoticeBytes>> m_Queued;
};

// The notice as it goes on the wire: BCommand type 1, four parameters in ascending order, each an
// id byte, a u32 length and the value.
NoticeBytes Notice(uint32_t state, uint32_t outstanding, uint32_t clientId)
{
    NoticeBytes bytes = {0x01, 0x04};
    for (const auto& [id, value] : {std::pair<uint8_t, uint32_t>{100, state}, {101, outstanding}, {102, clientId}}) {
        bytes.insert(bytes.end(), {id, 4, 0, 0, 0});
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(uint8_t(value >> shift));
    }
    bytes.insert(bytes.end(), {0xFE, 1, 0, 0, 0, 9});
    return bytes;
}

class CongestionControlTest : public ::testing::Test {
protected:
    CongestionControlTest()
    {
        session->setClientID(77);
        session->GetCarrierContainer().AddCarrier(carrier);
    }

    // As the carrier counts: on the session's strand; then whatever that posted has run.
    void ToSend(uint64_t count)
    {
        rdtest::RunOnStrand(session->GetStrand(), [&] { Control().BytesToSend(count); });
        rdtest::SettleStrand(session->GetStrand());
    }
    void WereSent(uint64_t count)
    {
        rdtest::RunOnStrand(session->GetStrand(), [&] { Control().BytesWereSent(count); });
        rdtest::SettleStrand(session->GetStrand());
    }
    CongestionControl& Control() { return carrier->GetCongestionControl(); }

    // The notices sent so far, each checked to be a congestion-control command.
    std::vector<NoticeBytes> Notices() const
    {
        std::vector<NoticeBytes> notices;
        for (const auto& [type, bytes] : carrier->Queued()) {
            EXPECT_EQ(type, rdhelper::CMD_CONGESTION_CONTROL);
            notices.push_back(bytes);
        }
        return notices;
    }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    std::shared_ptr<rdtest::FakeRemoteSession> session = std::make_shared<rdtest::FakeRemoteSession>(
        rdasiolib::RemoteSession::Dir_Outgoing, rdasiolib::RemoteSession::SessionType_RoutingSession);
    std::shared_ptr<ActiveCarrier> carrier = std::make_shared<ActiveCarrier>(session, session->GetStrand());
};

// Above 60000 is congested, below 20000 free again; each crossing sends one notice with the
// backlog at that moment, and the counts between the marks send nothing.
TEST_F(CongestionControlTest, EachCrossingOfAThresholdSendsOneNotice)
{
    const struct {
        bool toSend;
        uint64_t count;
        bool congested;
        std::vector<NoticeBytes> notices;
    } steps[] = {
        {true, 60000, false, {}},
        {true, 1, true, {Notice(1, 60001, 77)}},
        {true, 500000, true, {Notice(1, 60001, 77)}},
        {false, 540001, true, {Notice(1, 60001, 77)}}, // 20000 is not below the lower mark
        {false, 1, false, {Notice(1, 60001, 77), Notice(2, 19999, 77)}},
        {true, 40001, false, {Notice(1, 60001, 77), Notice(2, 19999, 77)}},
        {true, 2, true, {Notice(1, 60001, 77), Notice(2, 19999, 77), Notice(1, 60002, 77)}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.toSend ? "to send " : "were sent ") + std::to_string(step.count));
        step.toSend ? ToSend(step.count) : WereSent(step.count);
        EXPECT_EQ(Control().IsCongested(), step.congested);
        EXPECT_EQ(Notices(), step.notices);
    }
}

// More reported written than announced is logged and empties the backlog, which may end a congestion.
TEST_F(CongestionControlTest, MoreBytesWrittenThanAnnouncedEmptyTheBacklog)
{
    const std::string line = "CongestionControl::BytesWereSent(): ClientID=77 NumBytes=100 OutstandingBytesToSend=40";
    ToSend(40);
    WereSent(100);
    EXPECT_EQ(Control().GetOutstandingBytes(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 1);
    EXPECT_TRUE(Notices().empty());

    ToSend(70000);
    WereSent(70100);
    EXPECT_EQ(Control().GetOutstandingBytes(), 0u);
    EXPECT_FALSE(Control().IsCongested());
    EXPECT_EQ(Notices(), (std::vector<NoticeBytes>{Notice(1, 70000, 77), Notice(2, 0, 77)}));
}

// Without its session the carrier still changes state, and nothing is sent; a backlog beyond
// 32 bits is told as the largest u32.
TEST_F(CongestionControlTest, WithoutASessionTheStateChangesUntold)
{
    CongestionControl orphan(60000, 20000, *carrier);
    orphan.BytesToSend(60001);
    EXPECT_TRUE(orphan.IsCongested());
    orphan.BytesWereSent(60001);
    EXPECT_FALSE(orphan.IsCongested());
    rdtest::SettleStrand(session->GetStrand());
    EXPECT_TRUE(Notices().empty());

    const rdhelper::CCommand huge = CongestionControl::MakeNotice(1, uint64_t(1) << 40, 5);
    EXPECT_EQ(NoticeBytes(huge.GetData(), huge.GetData() + huge.GetLength()), Notice(1, 0xFFFFFFFF, 5));
}

TEST_F(CongestionControlTest, AHugeBacklogIsLoggedAtMostAboutOncePerSecond)
{
    const std::string line = "CongestionControl::BytesToSend(): ClientID=77 OutstandingBytesToSend=";
    ToSend(20 * 60000);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 0);
    ToSend(1);
    ToSend(1);
    clock.Advance(1000);
    ToSend(1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 1);
    clock.Advance(1);
    ToSend(1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line + "1200004"), 1);
}

// A carrier at full speed writes buffers larger than the upper mark and changes state twice a
// write: the partner hears every change, the log only the first few of a minute.
TEST_F(CongestionControlTest, ChangesAtEveryWriteAreAllToldButLoggedWithinTheRepeatLimit)
{
    const std::string line = "CongestionControl::SendCongestionState(): ClientID=77 State=";
    for (int write = 0; write < 50; ++write) {
        ToSend(131726);
        WereSent(131726);
    }
    EXPECT_EQ(Notices().size(), 100u);
    const int logged = rdtest::CountContaining(log.Lines(), line);
    EXPECT_GE(logged, 1);
    EXPECT_LE(logged, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

} // namespace
} // namespace congestioncontroltest
