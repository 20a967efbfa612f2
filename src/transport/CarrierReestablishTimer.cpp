#include "transport/CarrierReestablishTimer.h"

#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/AsioSettings.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <boost/asio/error.hpp>

namespace rdasiolib {

struct CarrierReestablishTimer::Core {
    Core(uint32_t count, rdhelper::CarrierType type, RemoteSession& session)
        : timer(*rdhelper::CIOService::GetIOService()), attempt(count), type(type), session(session.weak_from_this())
    {
    }

    rdhelper::CDeadlineTimer timer;
    uint32_t attempt;
    const rdhelper::CarrierType type;
    const std::weak_ptr<RemoteSession> session;
};

std::unique_ptr<CarrierReestablishTimer> CarrierReestablishTimer::Create(
    uint32_t count, const std::shared_ptr<CarrierDeactivationState>& state, rdhelper::CarrierType type,
    RemoteSession& session)
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    if (!settings || !settings->GetBool(AsioSettings::kReestablishCarrier))
        return nullptr;
    if (count > kLastAttempt || !state || state->GetReestablishMarker() != 1 || state->GetDeactivationFlag() == 0)
        return nullptr;
    auto timer = std::make_unique<CarrierReestablishTimer>(count, type, session);
    timer->Start();
    return timer;
}

CarrierReestablishTimer::CarrierReestablishTimer(uint32_t count, rdhelper::CarrierType type, RemoteSession& session)
    : m_Core(std::make_shared<Core>(count, type, session))
{
}

CarrierReestablishTimer::~CarrierReestablishTimer() { Cancel(); }

void CarrierReestablishTimer::Start() { Arm(m_Core); }

void CarrierReestablishTimer::Cancel() { m_Core->timer.Cancel(); }

void CarrierReestablishTimer::Arm(const std::shared_ptr<Core>& core)
{
    if (core->attempt > kLastAttempt)
        return;
    const std::shared_ptr<RemoteSession> session = core->session.lock();
    if (!session)
        return;
    core->timer.ExpiresAfter(core->attempt * kAttemptStep + kFirstWait);
    ++core->attempt;
    // The wait holds the session, not the timer: a timer destroyed meanwhile is simply not there.
    core->timer.AsyncWait([weak = std::weak_ptr<Core>(core), session](const boost::system::error_code& error) {
        session->GetStrand().Dispatch([weak, session, error] {
            if (const std::shared_ptr<Core> alive = weak.lock())
                Expired(alive, error);
        });
    });
}

void CarrierReestablishTimer::Expired(const std::shared_ptr<Core>& core, const boost::system::error_code& error)
{
    const std::shared_ptr<RemoteSession> session = core->session.lock();
    if (error || !session || session->AreAllCarriersEnding())
        return;
    if (session->GetCarrierByIndex(uint32_t(core->type)))
        return;
    session->GetStrand().Post([session, type = core->type] { session->RequestCarrier(type, true); });
    Arm(core);
}

} // namespace rdasiolib
