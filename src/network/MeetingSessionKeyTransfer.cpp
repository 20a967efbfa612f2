// The meeting's session key handed from the organizer to each admitted participant, and taken
// there. The blob formats are the session-key classes'; this file picks the keys, logs each
// outcome and never the key itself.
#include "network/GatewaySessionKeys.h"
#include "network/MeetingAuthentication.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "crypto/CAESEncryption.h"
#include "crypto/SecureNetwork.h"
#include "network/CMasterConnectorAsio.h"
#include "network/CSignedAndCryptedSessionKey.h"
#include "network/RDSessionInformation.h"
#include "network/SecureNetwork.h"
#include "network/SecureNetworkFactory.h"
#include "network/SessionControl.h"

#include <boost/format.hpp>

#include <utility>

namespace rdnetwork {

namespace CGatewaySession {
namespace {

// Hands the keys on once. A front that drops the request unanswered destroys the last holder,
// which then reports two null keys, so the caller never waits for nothing.
class KeyPairOnce {
public:
    explicit KeyPairOnce(KeyPairCallback done) : m_Done(std::move(done)) {}
    KeyPairOnce(const KeyPairOnce&) = delete;
    KeyPairOnce& operator=(const KeyPairOnce&) = delete;
    ~KeyPairOnce() { Fire(nullptr, nullptr); }

    void Fire(const std::shared_ptr<rdencrypt::CryptoKey>& ownKey, const std::shared_ptr<rdencrypt::CryptoKey>& partnerKey)
    {
        KeyPairCallback done = std::exchange(m_Done, nullptr);
        if (done)
            done(ownKey, partnerKey);
    }

private:
    KeyPairCallback m_Done;
};

void GetSecureNetworkKeys_SignaturekeyCallback(const std::shared_ptr<rdencrypt::CryptoKey>& ownKey,
                                               const std::shared_ptr<rdencrypt::CryptoKey>& partnerKey,
                                               const std::shared_ptr<KeyPairOnce>& done)
{
    done->Fire(ownKey, partnerKey);
}

void GetSecureNetworkKeys_PublickeyCallback(const std::shared_ptr<rdencrypt::CryptoKey>& partnerKey,
                                            const std::shared_ptr<KeyPairOnce>& done,
                                            const std::shared_ptr<rdencrypt::SecureNetwork>& secureNetwork)
{
    if (!partnerKey) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"CGatewaySession::GetSecureNetworkKeys_PublickeyCallback(): could not get public key");
        done->Fire(nullptr, nullptr);
        return;
    }
    secureNetwork->GetOwnPrivateKey([partnerKey, done, secureNetwork](const std::shared_ptr<rdencrypt::CryptoKey>& ownKey) {
        GetSecureNetworkKeys_SignaturekeyCallback(ownKey, partnerKey, done);
    });
}

} // namespace

void GetSecureNetworkKeys(uint32_t partnerID, KeyPairCallback done)
{
    GetSecureNetworkKeys(SecureNetworkFactory::Create(), partnerID, std::move(done));
}

void GetSecureNetworkKeys(const std::shared_ptr<rdencrypt::SecureNetwork>& secureNetwork, uint32_t partnerID,
                          KeyPairCallback done)
{
    if (!secureNetwork) {
        if (done)
            done(nullptr, nullptr);
        return;
    }
    auto once = std::make_shared<KeyPairOnce>(std::move(done));
    secureNetwork->GetPublicKeyForMachine(
        partnerID, [once, secureNetwork](const std::shared_ptr<rdencrypt::CryptoKey>& partnerKey) {
            GetSecureNetworkKeys_PublickeyCallback(partnerKey, once, secureNetwork);
        });
}

} // namespace CGatewaySession

void MeetingAuthentication::SendSignedAndCryptedSessionKeyV3(const std::shared_ptr<RDSessionInformation>&,
                                                             const std::shared_ptr<rdencrypt::CryptoKey>& ownKey,
                                                             const std::shared_ptr<rdencrypt::CryptoKey>& partnerKey,
                                                             uint32_t partnerID, const KeyReadyCallback& done)
{
    rdhelper::ByteArrayTuple blob;
    const std::shared_ptr<rdhelper::CAESEncryption> cipher = m_Session.SessionKey;
    if (!ownKey || !partnerKey) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV3(): key error") %
                   m_Session.RemoteSessionID);
    } else if (!cipher) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV3(): SymmetricEncryption not set") %
                   m_Session.RemoteSessionID);
    } else {
        const auto key =
            CSignedAndCryptedSessionKeyV3::Create(cipher->Clone(), m_Session.OwnID, partnerID, partnerKey, ownKey);
        if (key->GetState() == CSignedAndCryptedSessionKey::StateReady) {
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV3(): Send meeting sessionkey V3 to %2%") %
                       m_Session.RemoteSessionID % partnerID);
            blob = key->GetBinaryData();
        } else {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV3(): Create failed, GetState()=%2%") %
                       m_Session.RemoteSessionID % key->GetState());
        }
    }
    if (done)
        done(blob);
}

void MeetingAuthentication::SendSignedAndCryptedSessionKeyV1(const std::shared_ptr<RDSessionInformation>&,
                                                             const GetPublicKeyResponse& response, uint32_t partnerID,
                                                             const KeyReadyCallback& done)
{
    rdhelper::ByteArrayTuple blob;
    const std::shared_ptr<rdhelper::CAESEncryption> cipher = m_Session.SessionKey;
    if (response.result != KeyResponse::kOK) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV1(): GetPublicKeyResponse=%2%") %
                   m_Session.RemoteSessionID % response.result);
    } else if (!cipher) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV1(): SymmetricEncryption not set") %
                   m_Session.RemoteSessionID);
    } else {
        const std::shared_ptr<rdhelper::CSymmetricEncryption> clone = cipher->Clone();
        if (!response.keyData.data ||
            !clone->ReadPartnerPublicKey(response.keyData.data.get(), response.keyData.length)) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV1(): SetPartnerPublicKey failed!") %
                       m_Session.RemoteSessionID);
        } else {
            const auto key = CSignedAndCryptedSessionKeyV1::Create(clone, m_Session.OwnID, partnerID);
            if (key->GetState() == CSignedAndCryptedSessionKey::StateReady) {
                blob = key->GetBinaryData();
                RD_LOG(rdhelper::LogLevel::Info,
                       boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV1(): Send meeting sessionkey V1 to %2%") %
                           m_Session.RemoteSessionID % partnerID);
            } else {
                RD_LOG(rdhelper::LogLevel::Error,
                       boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV1(): Create failed, GetState()=%2%") %
                           m_Session.RemoteSessionID % key->GetState());
            }
        }
    }
    if (done)
        done(blob);
}

rdhelper::ByteArrayTuple MeetingAuthentication::CreateSessionKeyBlobV2(const uint8_t* transportKey, uint32_t length,
                                                                       uint32_t participantID)
{
    const std::shared_ptr<rdhelper::CAESEncryption> cipher = m_Session.SessionKey;
    if (!cipher) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MeetingAuthentication[%1%]::FilterMeetingLoginResponse(): SymmetricEncryption not set") %
                   m_Session.RemoteSessionID);
        return {};
    }
    auto transport = std::make_shared<rdhelper::CAESEncryption>();
    if (!transportKey || length != rdhelper::CAESEncryption::KeyMaterialSize || !transport->SetKey(transportKey, length)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MeetingAuthentication[%1%]::FilterMeetingLoginResponse(): transport key error") %
                   m_Session.RemoteSessionID);
        return {};
    }
    const auto key = CSignedAndCryptedSessionKeyV2::Create(cipher, m_Session.OwnID, participantID, transport);
    if (key->GetState() != CSignedAndCryptedSessionKey::StateReady) {
        // Logged as the failure it is: a "sent" line here would hide why the participant got 6.
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MeetingAuthentication[%1%]::FilterMeetingLoginResponse(): Create failed, GetState()=%2%") %
                   m_Session.RemoteSessionID % key->GetState());
        return {};
    }
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"MeetingAuthentication[%1%]::FilterMeetingLoginResponse(): Send meeting sessionkey V2 to %2%") %
               m_Session.RemoteSessionID % participantID);
    return key->GetBinaryData();
}

void MeetingAuthentication::DecryptSessionKeyV1(const std::shared_ptr<RDSessionInformation>&,
                                                const GetSignatureKeyResponse& response, uint32_t partnerID,
                                                uint32_t ownID, const std::shared_ptr<CSignedAndCryptedSessionKey>& key,
                                                const rdhelper::BCommand& result)
{
    if (response.result == KeyResponse::kOK && key && key->GetVersion() == 1 && response.keyData.data) {
        rdhelper::CAESEncryption signer;
        if (signer.ReadPartnerSignatureKey(response.keyData.data.get(), response.keyData.length)) {
            std::static_pointer_cast<CSignedAndCryptedSessionKeyV1>(key)->DecryptAndCheck(signer, partnerID, ownID);
            if (key->GetState() == CSignedAndCryptedSessionKey::StateReady) {
                InstallSessionKey(key, result);
                return;
            }
        }
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"MeetingAuthentication[%1%]::DecryptSessionKeyV1(): check failed, GetSignatureKeyResponse=%2%, GetState()=%3%") %
               m_Session.RemoteSessionID % response.result % (key ? key->GetState() : 0));
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->EndSession(kReasonAuthenticationFailed);
}

void MeetingAuthentication::DecryptSessionKeyV3(const std::shared_ptr<RDSessionInformation>&,
                                                const std::shared_ptr<rdencrypt::CryptoKey>& ownKey,
                                                const std::shared_ptr<rdencrypt::CryptoKey>& partnerKey,
                                                uint32_t partnerID, uint32_t ownID,
                                                const std::shared_ptr<CSignedAndCryptedSessionKey>& key,
                                                const rdhelper::BCommand& result)
{
    if (ownKey && partnerKey && key && key->GetVersion() == 3) {
        std::static_pointer_cast<CSignedAndCryptedSessionKeyV3>(key)->DecryptAndCheck(partnerKey, ownKey, partnerID, ownID);
        if (key->GetState() == CSignedAndCryptedSessionKey::StateReady) {
            InstallSessionKey(key, result);
            return;
        }
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"MeetingAuthentication[%1%]::DecryptSessionKeyV3(): check failed, keys %2%, GetState()=%3%") %
               m_Session.RemoteSessionID % (ownKey && partnerKey ? L"present" : L"missing") %
               (key ? key->GetState() : 0));
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->EndSession(kReasonAuthenticationFailed);
}

void MeetingAuthentication::InstallSessionKey(const std::shared_ptr<CSignedAndCryptedSessionKey>& key,
                                              const rdhelper::BCommand& result)
{
    // The key is checked while the session goes on; a session that has ended since (a refusal, the
    // router's or the partner's end) is neither keyed nor handed over.
    if (const SessionControl* const control = m_Session.SessionControlMember.get();
        control && (control->IsEndedLocally() || control->IsEndReported())) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"MeetingAuthentication[%1%]: the session ended before its key was checked") %
                   m_Session.RemoteSessionID);
        return;
    }
    // Swapping the pointer leaves an older cipher alive for whoever still holds it.
    m_Session.SessionKey = key->GetEncryption();
    LogSessionKeyCheck();
    FinishAuthentication(true, result);
}

} // namespace rdnetwork
