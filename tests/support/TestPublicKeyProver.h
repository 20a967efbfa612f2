// The proving side of the public-key login, as a management console speaks it: it names its
// management identity, a client nonce and the target, reads the secret that the verifying side
// encrypted for it with its private key, and answers with the MAC under the derived key. Fields
// can be changed to provoke faults.
#pragma once

#include "core/BCommand.h"
#include "crypto/CipherStoredData.h"
#include "crypto/CryptoHash.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/CryptoMAC.h"
#include "ipc/AuthenticationPublicKey.h"
#include "login/IAuthenticationMethod.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace rdtest {

class TestPublicKeyProver : public rdauthentication::IAuthenticationMethod {
public:
    static constexpr uint8_t PayloadType = 90;

    TestPublicKeyProver(std::shared_ptr<rdencrypt::CryptoKeyRSA> privateKey, const boost::uuids::uuid& managementId,
                        uint32_t targetId, uint32_t sourceId)
        : key(std::move(privateKey)), management(managementId), target(targetId), source(sourceId)
    {
    }

    std::shared_ptr<rdencrypt::CryptoKeyRSA> key;
    boost::uuids::uuid management;
    uint32_t target;
    // The ID the verifying side knows the prover by; it goes into the MAC.
    uint32_t source;
    std::vector<uint8_t> nonce = std::vector<uint8_t>(24, 0x5a);
    // Bytes cut off the end of the response.
    uint32_t responseShortBy = 0;
    // The challenge payload as received.
    rdhelper::BCommand challenge;

    int Step(const std::shared_ptr<rdhelper::BCommand>& in, std::shared_ptr<rdhelper::BCommand>& out) override
    {
        using rdauthentication::AuthenticationPublicKey;
        if (m_step++ == 0) {
            rdhelper::BCommand first(PayloadType, rdhelper::BCommand::ClassSession);
            first.SetParamGuid(1, management);
            first.SetParam(2, nonce.data(), static_cast<int32_t>(nonce.size()));
            first.SetParamU32(5, target);
            out = AuthenticationPublicKey::MakePayloadCommand(first);
            return rdauthentication::StepContinue;
        }
        challenge = AuthenticationPublicKey::GetPayload(in);
        const rdhelper::ByteBuffer serverNonce = challenge.GetParamByteBuffer(2);
        // A prover whose key the verifying side does not trust cannot read the secret; it answers
        // all the same, with a secret of zeros.
        rdhelper::ByteBuffer secret(std::vector<uint8_t>(16, 0).data(), 16);
        try {
            secret = rdencrypt::CipherRSA(key).Decrypt(challenge.GetParamByteBuffer(3));
        } catch (const std::exception&) {
        }
        const rdhelper::ByteBuffer clientNonce(nonce.data(), static_cast<uint32_t>(nonce.size()));

        rdencrypt::CryptoHashSHA2_512 inner;
        inner.Update(clientNonce);
        inner.Update(serverNonce);
        inner.Update(secret);
        rdencrypt::CryptoHashSHA2_512 outer;
        outer.Update(inner.GetDigest());
        outer.Update(AuthenticationPublicKey::GetMethodLabel());
        rdencrypt::CryptoMAC_HMAC_SHA2_512 mac(std::make_shared<rdencrypt::CryptoKeyMAC>(outer.GetDigest()));
        mac.Update(clientNonce);
        mac.Update(serverNonce);
        mac.Update(LittleEndian(target));
        mac.Update(LittleEndian(source));
        mac.Update(rdhelper::ByteBuffer(management.data, 16));
        const rdhelper::ByteBuffer& tag = mac.GetDigest();

        rdhelper::BCommand response(PayloadType, rdhelper::BCommand::ClassSession);
        response.SetParam(4, tag.GetData().get(), static_cast<int32_t>(tag.GetLength() - responseShortBy));
        out = AuthenticationPublicKey::MakePayloadCommand(response);
        return rdauthentication::StepAuthenticated;
    }

private:
    static rdhelper::ByteBuffer LittleEndian(uint32_t value)
    {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return rdhelper::ByteBuffer(bytes, 4);
    }

    int m_step = 0;
};

} // namespace rdtest
