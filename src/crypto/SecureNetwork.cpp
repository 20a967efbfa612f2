#include "crypto/SecureNetwork.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "crypto/CertificateMachine.h"
#include "crypto/CertificateValidityResult.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkImplementation.h"
#include "crypto/SecureNetworkRequest.h"
#include "crypto/SecureNetworkRetryLogic.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace rdencrypt {

namespace pt = boost::posix_time;

namespace {

// A fresh record for a certificate that was just renewed needs a second check; a provider whose
// records never pass does not get a third.
constexpr int kMaxRevocationChecksPerCall = 2;

} // namespace

const pt::time_duration SecureNetwork::kCertificateTimeMargin = pt::seconds(300);

std::shared_ptr<SecureNetwork::State> SecureNetwork::CreateState()
{
    auto state = std::make_shared<State>();
    state->implementation = SecureNetworkImplementation::Create();
    state->retryLogic = std::make_shared<SecureNetworkRetryLogic>();
    return state;
}

SecureNetwork::SecureNetwork(std::shared_ptr<State> state) : m_state(std::move(state))
{
    if (!m_state || !m_state->implementation)
        throw std::invalid_argument("rdencrypt::SecureNetwork: a state with its implementation is required");
}

SecureNetwork::~SecureNetwork() = default;

void SecureNetwork::SendBCommand(uint32_t id, const rdhelper::BCommand& command, SendCallback callback)
{
    Implementation()->SendBCommand(Self(), id, command, std::move(callback));
}

void SecureNetwork::SendData(uint32_t id, uint32_t payloadType, const rdhelper::ByteArrayTuple& data,
                                  SendCallback callback)
{
    Implementation()->SendData(Self(), id, payloadType, data, std::move(callback));
}

boost::signals2::connection SecureNetwork::RegisterBCommandCallback(uint8_t commandClass, DataCallback callback)
{
    return Implementation()->RegisterBCommandCallback(commandClass, std::move(callback));
}

boost::signals2::connection SecureNetwork::RegisterDestinationCallback(uint32_t destinationID,
                                                                            DataCallback callback)
{
    return Implementation()->RegisterDestinationCallback(destinationID, std::move(callback));
}

void SecureNetwork::Shutdown()
{
    Implementation()->Shutdown();
    std::shared_ptr<SecureNetworkRequest> pending;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->shutDown = true;
        pending.swap(m_state->pendingCertificateRequest);
    }
    ShutdownDelayedCalls();
    if (m_state->retryLogic)
        m_state->retryLogic->Stop();
    // Released here: unless a send still holds it, the request fails its waiting callers.
    pending.reset();
}

rdhelper::ByteArrayTuple SecureNetwork::GetCARevocationCheckResult()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->revocationCheckResult;
}

void SecureNetwork::SetCARevocationCheckResult(const rdhelper::ByteArrayTuple& result)
{
    std::lock_guard lock(m_state->mutex);
    m_state->revocationCheckResult = result;
}

Certificate SecureNetwork::GetCACertificate()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->caCertificate;
}

void SecureNetwork::SetCACertificate(const Certificate& certificate)
{
    std::lock_guard lock(m_state->mutex);
    m_state->caCertificate = certificate;
}

void SecureNetwork::DispatchSecureNetworkData(const SecureNetworkData& data)
{
    Implementation()->DispatchSecureNetworkData(data);
}

void SecureNetwork::ReceiveCommand(const rdhelper::BCommand& command, uint32_t destinationID, uint32_t senderID,
                                        const std::shared_ptr<rdhelper::CRCmdAck>& ack)
{
    Implementation()->ReceiveCommand(command, Self(), destinationID, senderID, ack);
}

void SecureNetwork::ResetConnections()
{
    Implementation()->ResetConnections();
}

void SecureNetwork::RequestNewCertificate(std::function<void(bool)> callback)
{
    if (!callback) {
        RD_LOG(rdhelper::LogLevel::Critical, L"SecureNetwork::RequestNewCertificate: no callback");
        return;
    }
    // Read before the lock: the concrete front takes it to read its certificate.
    const CertificateData data = GetCertificateData();
    std::shared_ptr<SecureNetworkRequest> request;
    bool start = false;
    bool shutDown = false;
    {
        std::lock_guard lock(m_state->mutex);
        shutDown = m_state->shutDown;
        // A certificate without its key is of no use to a handshake.
        if (!shutDown && !(data.certificate.IsValid() && data.privateKey)) {
            if (!m_state->pendingCertificateRequest) {
                m_state->pendingCertificateRequest = std::make_shared<SecureNetworkRequest>();
                start = true;
            }
            request = m_state->pendingCertificateRequest;
        }
    }
    if (!request) {
        callback(!shutDown);
        return;
    }
    if (start)
        Implementation()->RequestNewCertificate(Self(), GetOwnID(), GetAdditionalIDs(), data.privateKey, request);
    std::weak_ptr<SecureNetworkRequest> weak = request;
    request->Connect([state = m_state, weak, callback = std::move(callback)](bool result) {
        {
            std::lock_guard lock(state->mutex);
            if (state->pendingCertificateRequest == weak.lock())
                state->pendingCertificateRequest.reset();
        }
        callback(result);
    });
}

void SecureNetwork::CallbackWithCertificateData(CertificateDataCallback callback)
{
    CallbackWithCertificateData(std::move(callback), true);
}

void SecureNetwork::CallbackWithCertificateData(CertificateDataCallback callback, bool allowRequests)
{
    if (!allowRequests) {
        CallbackWithCertificateDataInternal(pt::ptime(pt::not_a_date_time), std::move(callback), false);
        return;
    }
    RequestCurrentTime([self = Self(), callback = std::move(callback)](const pt::ptime& time) {
        self->CallbackWithCertificateDataInternal(time, callback, true);
    });
}

void SecureNetwork::CallbackWithCertificateDataInternal(const pt::ptime& time, CertificateDataCallback callback,
                                                             bool allowRequests)
{
    CertificateDataRound(time, std::move(callback), allowRequests, 0);
}

void SecureNetwork::CertificateDataRound(const pt::ptime& time, CertificateDataCallback callback,
                                              bool allowRequests, int revocationChecks)
{
    if (!callback)
        return;
    if (!allowRequests || time.is_special()) {
        callback(CertificateData(), rdhelper::ByteArrayTuple(), Certificate());
        return;
    }
    CertificateData data = GetCertificateData();
    if (!data.privateKey || !data.certificate.IsValid()) {
        RequestNewCertificate([self = Self(), callback, revocationChecks](bool result) {
            if (!result) {
                self->CallbackWithCertificateData(callback, false);
                return;
            }
            self->RequestCurrentTime([self, callback, revocationChecks](const pt::ptime& now) {
                self->CertificateDataRound(now, callback, true, revocationChecks);
            });
        });
        return;
    }

    const CertificateMachine machine(data.certificate);
    std::vector<uint32_t> held;
    if (machine.IsValid()) {
        held = machine.GetProviderIDs().value;
        held.push_back(machine.GetHalvornID().value);
    }
    std::vector<uint32_t> wanted = GetAdditionalIDs();
    wanted.push_back(GetOwnID());
    std::sort(held.begin(), held.end());
    std::sort(wanted.begin(), wanted.end());
    // Extra IDs in the certificate do no harm; a missing one would make peers refuse us.
    if (!std::includes(held.begin(), held.end(), wanted.begin(), wanted.end())) {
        RD_LOG(rdhelper::LogLevel::Info,
               L"SecureNetwork::CallbackWithCertificateDataInternal: requesting new certificate, halvornids changed");
        data.certificate = Certificate();
        SetCertificateData(data);
        RequestNewCertificate([self = Self(), callback](bool) { self->CallbackWithCertificateData(callback); });
        return;
    }

    const rdhelper::ByteArrayTuple result = GetCARevocationCheckResult();
    const Certificate ca = GetCACertificate();
    if (result.length != 0 &&
        CertificateValidityResult(rdhelper::ByteBuffer(result.data, result.length, true))
            .Check(data.certificate, ca, time + kCertificateTimeMargin)) {
        callback(data, result, ca);
        return;
    }
    if (revocationChecks >= kMaxRevocationChecksPerCall) {
        callback(CertificateData(), rdhelper::ByteArrayTuple(), Certificate());
        return;
    }
    Implementation()->RequestRevocationCheck(
        Self(), data.certificate, [self = Self(), callback, revocationChecks](bool checked) {
            self->RequestCurrentTime([self, callback, checked, revocationChecks](const pt::ptime& now) {
                self->CertificateDataRound(now, callback, checked, revocationChecks + 1);
            });
        });
}

void SecureNetwork::GetPublicKeyForMachine(uint32_t id, KeyCallback callback)
{
    Implementation()->GetCertificateForMachine(id, Self(), [callback = std::move(callback)](const Certificate& found) {
        if (callback)
            callback(found.IsValid() ? std::shared_ptr<CryptoKey>(found.GetPublicKey().value) : nullptr);
    });
}

void SecureNetwork::GetOwnPrivateKey(KeyCallback callback)
{
    CallbackWithCertificateData(
        [callback = std::move(callback)](const CertificateData& data, const rdhelper::ByteArrayTuple&,
                                         const Certificate&) {
            if (callback)
                callback(data.privateKey);
        });
}

// ---- delayed calls ----

class SecureNetwork::ScopedDeadlineTimer {
public:
    ScopedDeadlineTimer(boost::asio::io_context& service, uint32_t seconds) : m_timer(service)
    {
        m_timer.ExpiresAfter(std::chrono::seconds(seconds));
    }

    void AsyncWait(rdhelper::CDeadlineTimer::WaitHandler handler) { m_timer.AsyncWait(std::move(handler)); }

private:
    rdhelper::CDeadlineTimer m_timer;
};

namespace {

using Timer = SecureNetwork::ScopedDeadlineTimer;

struct DelayedCalls {
    std::mutex mutex;
    // Written under the mutex, read without it.
    std::atomic<bool> shutDown{false};
    // The only strong references to the pending timers.
    std::set<std::shared_ptr<Timer>, std::owner_less<>> timers;
};

// Never destroyed: a timer released at exit would touch an I/O service that is already gone.
DelayedCalls& Calls()
{
    static auto* state = new DelayedCalls;
    return *state;
}

} // namespace

void SecureNetwork::CallDelayed(uint32_t seconds, std::function<void()> function)
{
    ScheduleDelayedCall(seconds, std::move(function));
}

void SecureNetwork::ScheduleDelayedCall(uint32_t seconds, std::function<void()> function)
{
    if (!function)
        return;
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service) {
        RD_LOG(rdhelper::LogLevel::Error, L"SecureNetwork::CallDelayed: the I/O service has ended; call dropped");
        return;
    }
    auto timer = std::make_shared<Timer>(*service, seconds);
    DelayedCalls& state = Calls();
    {
        std::lock_guard lock(state.mutex);
        if (!state.shutDown)
            state.timers.insert(timer);
    }
    // Expiry and cancellation alike end in the function: a timer found in the set expired and is
    // taken out; one that is gone was dropped at shut-down (or never kept after it).
    timer->AsyncWait([weak = std::weak_ptr<Timer>(timer), function = std::move(function)](const auto&) {
        std::shared_ptr<Timer> expired = weak.lock();
        if (expired) {
            DelayedCalls& calls = Calls();
            std::lock_guard lock(calls.mutex);
            calls.timers.erase(expired);
        }
        expired.reset();
        function();
    });
    // After the shut-down this was the last reference: the wait is cancelled here.
}

void SecureNetwork::ShutdownDelayedCalls()
{
    std::set<std::shared_ptr<Timer>, std::owner_less<>> dropped;
    DelayedCalls& state = Calls();
    {
        std::lock_guard lock(state.mutex);
        state.shutDown = true;
        dropped.swap(state.timers);
    }
    // Released outside the lock: each cancelled wait runs its function on the I/O service thread.
}

bool SecureNetwork::IsShutDown()
{
    return Calls().shutDown.load();
}

void SecureNetwork::ResetShutdownForTesting()
{
    DelayedCalls& state = Calls();
    std::lock_guard lock(state.mutex);
    state.shutDown = false;
}

} // namespace rdencrypt
