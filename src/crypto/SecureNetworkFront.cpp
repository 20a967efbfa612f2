#include "crypto/SecureNetworkFront.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "crypto/CertificateMachine.h"
#include "crypto/CertificateValidityResult.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkImplementation.h"
#include "crypto/SecureNetworkRequest.h"
#include "crypto/SecureNetworkRetryLogic.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <utility>

namespace rdencrypt {

namespace pt = boost::posix_time;

namespace {

// A fresh record for a certificate that was just renewed needs a second check; a provider whose
// records never pass does not get a third.
constexpr int kMaxRevocationChecksPerCall = 2;

} // namespace

const pt::time_duration SecureNetworkFront::kCertificateTimeMargin = pt::seconds(300);

SecureNetworkFront::SecureNetworkFront(std::shared_ptr<State> state) : m_state(std::move(state)) { }

SecureNetworkFront::~SecureNetworkFront() = default;

std::shared_ptr<SecureNetworkFront> SecureNetworkFront::Self()
{
    return std::static_pointer_cast<SecureNetworkFront>(shared_from_this());
}

void SecureNetworkFront::SendBCommand(uint32_t id, const rdhelper::BCommand& command, SendCallback callback)
{
    Implementation()->SendBCommand(Self(), id, command, std::move(callback));
}

void SecureNetworkFront::SendData(uint32_t id, uint32_t payloadType, const rdhelper::ByteArrayTuple& data,
                                  SendCallback callback)
{
    Implementation()->SendData(Self(), id, payloadType, data, std::move(callback));
}

boost::signals2::connection SecureNetworkFront::RegisterBCommandCallback(uint8_t commandClass, DataCallback callback)
{
    return Implementation()->RegisterBCommandCallback(commandClass, std::move(callback));
}

boost::signals2::connection SecureNetworkFront::RegisterDestinationCallback(uint32_t destinationID,
                                                                            DataCallback callback)
{
    return Implementation()->RegisterDestinationCallback(destinationID, std::move(callback));
}

void SecureNetworkFront::Shutdown()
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

rdhelper::ByteArrayTuple SecureNetworkFront::GetCARevocationCheckResult()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->revocationCheckResult;
}

void SecureNetworkFront::SetCARevocationCheckResult(const rdhelper::ByteArrayTuple& result)
{
    std::lock_guard lock(m_state->mutex);
    m_state->revocationCheckResult = result;
}

Certificate SecureNetworkFront::GetCACertificate()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->caCertificate;
}

void SecureNetworkFront::SetCACertificate(const Certificate& certificate)
{
    std::lock_guard lock(m_state->mutex);
    m_state->caCertificate = certificate;
}

void SecureNetworkFront::DispatchSecureNetworkData(const SecureNetworkData& data)
{
    Implementation()->DispatchSecureNetworkData(data);
}

void SecureNetworkFront::ReceiveCommand(const rdhelper::BCommand& command, uint32_t destinationID, uint32_t senderID,
                                        const std::shared_ptr<rdhelper::CRCmdAck>& ack)
{
    Implementation()->ReceiveCommand(command, Self(), destinationID, senderID, ack);
}

void SecureNetworkFront::ResetConnections()
{
    Implementation()->ResetConnections();
}

void SecureNetworkFront::RequestNewCertificate(std::function<void(bool)> callback)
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

void SecureNetworkFront::CallbackWithCertificateData(CertificateDataCallback callback)
{
    CallbackWithCertificateData(std::move(callback), true);
}

void SecureNetworkFront::CallbackWithCertificateData(CertificateDataCallback callback, bool allowRequests)
{
    if (!allowRequests) {
        CallbackWithCertificateDataInternal(pt::ptime(pt::not_a_date_time), std::move(callback), false);
        return;
    }
    RequestCurrentTime([self = Self(), callback = std::move(callback)](const pt::ptime& time) {
        self->CallbackWithCertificateDataInternal(time, callback, true);
    });
}

void SecureNetworkFront::CallbackWithCertificateDataInternal(const pt::ptime& time, CertificateDataCallback callback,
                                                             bool allowRequests)
{
    CertificateDataRound(time, std::move(callback), allowRequests, 0);
}

void SecureNetworkFront::CertificateDataRound(const pt::ptime& time, CertificateDataCallback callback,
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

void SecureNetworkFront::GetPublicKeyForMachine(uint32_t id, KeyCallback callback)
{
    Implementation()->GetCertificateForMachine(id, Self(), [callback = std::move(callback)](const Certificate& found) {
        if (callback)
            callback(found.IsValid() ? std::shared_ptr<CryptoKey>(found.GetPublicKey().value) : nullptr);
    });
}

void SecureNetworkFront::GetOwnPrivateKey(KeyCallback callback)
{
    CallbackWithCertificateData(
        [callback = std::move(callback)](const CertificateData& data, const rdhelper::ByteArrayTuple&,
                                         const Certificate&) {
            if (callback)
                callback(data.privateKey);
        });
}

} // namespace rdencrypt
