#include "transport/CongestionControl.h"

#include "platform/MonotonicClock.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using rdasiolib::CongestionControl;

class CongestionControlTest : public ::testing::Test {
protected:
    CongestionControlTest()
    {
        control.SetNoticeHandler([this](bool congested) { notices.push_back(congested); });
    }

    // The carrier is only the owner whose client ID the log lines name.
    class OwnerCarrier : public rdtest::StubStreamCarrier<rdasiolib::TcpCarrierBase> {
    public:
        using StubStreamCarrier::StubStreamCarrier;
        CarrierType GetType() const override { return Type_Tcp; }
        bool CanReconnect() override { return false; }
        rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }

    protected:
        bool QueueCommand(const rdhelper::CCommand&, Handler, Handler, bool) override { return false; }
    };

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    std::shared_ptr<rdtest::FakeRemoteSession> session = [] {
        auto made = std::make_shared<rdtest::FakeRemoteSession>(rdasiolib::RemoteSession::Dir_Outgoing,
                                                                rdasiolib::RemoteSession::SessionType_RoutingSession);
        made->setClientID(77);
        return made;
    }();
    std::shared_ptr<OwnerCarrier> owner = std::make_shared<OwnerCarrier>(session, session->GetStrand());
    CongestionControl control{60000, 20000, *owner};
    std::vector<bool> notices;
};

TEST_F(CongestionControlTest, CongestedAboveTheUpperThresholdFreeBelowTheLowerOne)
{
    control.BytesToSend(60000);
    EXPECT_FALSE(control.IsCongested());
    control.BytesToSend(1);
    EXPECT_TRUE(control.IsCongested());
    control.BytesWereSent(40001);
    control.BytesToSend(0);
    EXPECT_TRUE(control.IsCongested()); // 20000 is not below the lower threshold
    control.BytesWereSent(1);
    control.BytesToSend(0);
    EXPECT_FALSE(control.IsCongested());
    EXPECT_EQ(notices, (std::vector<bool>{true, false}));
    control.BytesWereSent(1000000);
    EXPECT_EQ(control.GetOutstandingBytes(), 0u);
}

TEST_F(CongestionControlTest, AHugeBacklogIsLoggedAtMostOncePerSecond)
{
    const std::string line = "CongestionControl::BytesToSend(): ClientID=77 OutstandingBytesToSend=";
    control.BytesToSend(20 * 60000);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 0);
    control.BytesToSend(1);
    control.BytesToSend(1);
    clock.Advance(999);
    control.BytesToSend(1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 1);
    clock.Advance(1);
    control.BytesToSend(1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line + "1200004"), 1);
}

} // namespace
