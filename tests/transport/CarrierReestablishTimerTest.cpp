#include "transport/CarrierReestablishTimer.h"

#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "transport/AsioSettings.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rdasiolib::CarrierReestablishTimer;
using rdasiolib::RemoteSession;
using rdhelper::CarrierType;

constexpr uint64_t kSecond = 1000;

// A session with its Router carrier and without producers, so every request for a carrier fails
// and is logged: the log counts the requests.
class CarrierReestablishTimerTest : public ::testing::Test {
protected:
    CarrierReestablishTimerTest()
    {
        rdasiolib::SetTransportSettings(settings);
        Reestablish(true);
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) { return std::make_unique<rdtest::FakeCommandHandler>(made); };
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        router = std::make_shared<rdtest::FakeSwitchCarrier>(session, CarrierType::Router);
        session->AddCarrier(router);
        lost->SetReestablishMarker(1);
        lost->SetDeactivationFlag(1);
    }
    ~CarrierReestablishTimerTest() override
    {
        timer.reset();
        Settle();
        session->GetCarrierContainer().CancelTimers();
        rdasiolib::SetTransportSettings(nullptr);
    }

    void Reestablish(bool on)
    {
        settings->SetProperty(rdasiolib::AsioSettings::kReestablishCarrier, on, true, rdhelper::ChangedByUser);
    }
    std::unique_ptr<CarrierReestablishTimer> Create(uint32_t firstAttempt)
    {
        return CarrierReestablishTimer::Create(firstAttempt, lost, CarrierType::UdpToPartner, *session);
    }
    void Settle() { rdtest::SettleStrand(session->GetStrand()); }
    void Pass(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        Settle();
    }
    int Requests() const
    {
        return rdtest::CountContaining(log.Lines(), "]::AddRequestedCarrier(): request carrier UdpToPartner failed!");
    }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<rdtest::FakeSwitchCarrier> router;
    std::shared_ptr<rdasiolib::CarrierDeactivationState> lost =
        std::make_shared<rdasiolib::CarrierDeactivationState>(CarrierType::UdpToPartner);
    std::unique_ptr<CarrierReestablishTimer> timer;
};

TEST_F(CarrierReestablishTimerTest, IsMadeOnlyWithTheSettingForAUdpCarrierThatLostItsHeartbeat)
{
    EXPECT_NE(Create(0), nullptr);
    EXPECT_NE(Create(3), nullptr);
    EXPECT_EQ(Create(4), nullptr) << "no attempt left";
    EXPECT_EQ(CarrierReestablishTimer::Create(0, nullptr, CarrierType::UdpToPartner, *session), nullptr);
    lost->SetDeactivationFlag(0);
    EXPECT_EQ(Create(0), nullptr) << "flag not set";
    lost->SetDeactivationFlag(1);
    lost->SetReestablishMarker(0);
    EXPECT_EQ(Create(0), nullptr) << "not marked by a UDP carrier";
    lost->SetReestablishMarker(1);
    Reestablish(false);
    EXPECT_EQ(Create(0), nullptr) << "setting off";
    rdasiolib::SetTransportSettings(nullptr);
    EXPECT_EQ(Create(0), nullptr) << "no settings";
}

TEST_F(CarrierReestablishTimerTest, AsksAfter30_150_270And390SecondsFromTheFirstAttemptOn)
{
    struct Row {
        uint32_t firstAttempt;
        std::vector<uint64_t> waits;
    };
    const std::vector<Row> rows = {
        {0, {30, 150, 270, 390}},
        {1, {150, 270, 390}},
        {3, {390}},
    };
    for (const Row& row : rows) {
        timer = Create(row.firstAttempt);
        ASSERT_NE(timer, nullptr);
        int asked = Requests();
        for (uint64_t wait : row.waits) {
            Pass(wait * kSecond - 1);
            EXPECT_EQ(Requests(), asked) << "first attempt " << row.firstAttempt << ", wait " << wait;
            Pass(1);
            EXPECT_EQ(Requests(), ++asked) << "first attempt " << row.firstAttempt << ", wait " << wait;
        }
        // No attempt beyond the fourth.
        Pass(3600 * kSecond);
        EXPECT_EQ(Requests(), asked) << "first attempt " << row.firstAttempt;
        timer.reset();
    }
}

TEST_F(CarrierReestablishTimerTest, StopsAskingOnceTheSlotHasACarrierAgainOrTheSessionIsEnding)
{
    // The slot filled during the wait: the expiry finds the carrier and the timer is not armed again.
    timer = Create(0);
    auto udp = std::make_shared<rdtest::FakeSwitchCarrier>(session, CarrierType::UdpToPartner);
    session->AddCarrier(udp);
    Pass(30 * kSecond);
    Pass(150 * kSecond);
    EXPECT_EQ(Requests(), 0);

    // A session whose only carrier has gone asks for nothing either.
    timer = Create(0);
    rdtest::RunOnStrand(session->GetStrand(), [&] {
        session->GetCarrierContainer().RemoveCarrier(CarrierType::UdpToPartner, nullptr, [](const auto&) {});
        session->GetCarrierContainer().RemoveCarrier(CarrierType::Router, nullptr, [](const auto&) {});
    });
    Pass(30 * kSecond);
    Pass(150 * kSecond);
    EXPECT_EQ(Requests(), 0);
}

TEST_F(CarrierReestablishTimerTest, CancelAndDestructionEndTheWait)
{
    timer = Create(0);
    timer->Cancel();
    Pass(30 * kSecond);
    timer = Create(0);
    timer.reset();
    Pass(30 * kSecond);
    EXPECT_EQ(Requests(), 0);
}

} // namespace
