// Hostile cases for the carrier switch run against a real stream carrier: switches that name the
// carrier already active.
#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/StreamCarrierLoopback.h"
#include "transport/CarrierContainer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using rdasiolib::CarrierContainer;
using rdtest::Frame;
using rdtest::HandlerCounts;
using rdtest::StreamCarrierLoopback;

class SwitchHostileTest : public ::testing::Test {
protected:
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
};

// An executed switch to the carrier that is already active (the default carrier forced while it
// is active, or a request for the active type that the partner leaves unanswered) must not hand
// that carrier's own work to itself: that would number its queued commands a second time, leaving
// a gap the partner reads as lost commands, and fail its unacknowledged ones while it goes on.
TEST_F(SwitchHostileTest, AnExecutedSwitchToTheActiveCarrierLeavesItsWorkInPlace)
{
    struct Row {
        const char* name;
        std::function<void(StreamCarrierLoopback&, rdplatform::ScopedManualClock&)> execute;
    };
    const std::vector<Row> rows = {
        {"forced default carrier", [](StreamCarrierLoopback& link, auto&) { link.session->ForceDefaultCarrier(); }},
        {"unanswered request",
         [](StreamCarrierLoopback& link, rdplatform::ScopedManualClock& manual) {
             link.session->RequestCarrierSwitch({});
             link.Settle();
             manual.Advance(uint64_t(std::chrono::milliseconds(CarrierContainer::kSwitchTimeout).count()));
             rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StreamCarrierLoopback link;
        link.session->GetCarrierContainer().AddCarrier(link.carrier);
        HandlerCounts done, acked;
        link.carrier->SendCmd(rdtest::Command(91), done.Make(), acked.Make());
        ASSERT_EQ(link.ReadFrames(1).size(), 1u);
        // Held in the send queue, as during a reconnect.
        link.carrier->m_Reconnecting = true;
        link.carrier->SendCmd(rdtest::Command(92), done.Make(), acked.Make());
        link.carrier->SendCmd(rdtest::Command(93), done.Make(), acked.Make());
        link.Settle();

        row.execute(link, clock);
        link.Settle();
        EXPECT_EQ(link.session->GetActiveCarrierType(), 1);
        link.carrier->m_Reconnecting = false;
        link.OnStrand([&] { link.carrier->Flush(); });

        std::vector<Frame> frames = link.ReadFrames(3);
        ASSERT_EQ(frames.size(), 3u);
        std::vector<uint16_t> types;
        uint32_t expected = 2;
        for (const Frame& frame : frames) {
            types.push_back(frame.type);
            if (frame.flags & rdhelper::CCommand::FlagNumbered) {
                EXPECT_EQ(frame.number, expected++) << frame.type;
            }
        }
        EXPECT_EQ(types, (std::vector<uint16_t>{92, 93, rdhelper::CMD_CARRIER_SWITCH}));
        link.peer.Send(rdtest::AckFrame(expected - 1));
        link.Settle();
        EXPECT_TRUE(rdtest::Eventually([&] { return acked.AllCalledOnce(); }));
        EXPECT_TRUE(done.AllCalledOnce());
        for (std::size_t i = 0; i < acked.Size(); ++i)
            EXPECT_EQ(acked[i].code, 0) << i;
        EXPECT_TRUE(link.session->RemovedCarriers().empty());
        // The container would keep the carrier, and the carrier its session, for good.
        link.OnStrand([&] { link.session->GetCarrierContainer().RemoveCarrier(rdhelper::CarrierType::Router, nullptr, [](const auto&) {}); });
    }
}

} // namespace
