// The verifying side of the public-key login: a management identity proves that it holds its
// private key. The managed-device interface says whether the identity may connect and gives its
// public key; the partner must answer a challenge whose secret only that key's owner can read.
#pragma once

#include "core/ByteBuffer.h"
#include "login/IAuthenticationMethod.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdencrypt {
class CryptoKeyRSA;
class CryptoMAC_HMAC_SHA2_512;
} // namespace rdencrypt

namespace rdshared {

class AuthenticationPublicKey_Passive : public rdauthentication::IAuthenticationMethod {
public:
    // Payload command (class 4) and its parameters.
    static constexpr uint8_t PayloadType = 90;
    static constexpr uint8_t ParamManagementId = 1;
    static constexpr uint8_t ParamNonce = 2;
    static constexpr uint8_t ParamEncryptedSecret = 3;
    static constexpr uint8_t ParamResponse = 4;
    static constexpr uint8_t ParamTargetId = 5;
    // The right that lets a management identity connect.
    static constexpr uint32_t RightConnect = 2;
    // How long the login waits for the managed-device answers, on the monotonic clock.
    static constexpr uint64_t kAnswerLimitMilliseconds = 30000;

    // The managed-device questions; each answer may come on any thread, or never.
    struct ManagedDevice {
        using RightsAnswer = std::function<void(uint32_t rights)>;
        using KeyAnswer = std::function<void(const std::shared_ptr<rdencrypt::CryptoKeyRSA>&)>;
        std::function<void(const boost::uuids::uuid&, RightsAnswer)> getRights;
        std::function<void(const boost::uuids::uuid&, KeyAnswer)> getKey;

        // Through the process's managed-device interface.
        static ManagedDevice Process();
    };
    // True once the login is being stopped; polled while the answers are awaited.
    using StopCheck = std::function<bool()>;

    AuthenticationPublicKey_Passive(uint32_t sessionId, uint32_t serverId, uint32_t tsUserId, uint32_t sourceId,
                                    ManagedDevice device = ManagedDevice::Process(), StopCheck stopped = {});
    ~AuthenticationPublicKey_Passive() override;

    int Step(const std::shared_ptr<rdhelper::BCommand>& in, std::shared_ptr<rdhelper::BCommand>& out) override;

    // 6 with the challenge in `out`, 1 refused, 0 not a payload or an error.
    int SendChallenge(const rdhelper::BCommand& payload, std::shared_ptr<rdhelper::BCommand>& out);
    // 2 when the response is right, 1 when not, 0 not a payload.
    int Verify(const rdhelper::BCommand& payload);

    // The key that both sides derive from the client nonce, the server nonce and the secret.
    static rdhelper::ByteBuffer DeriveKey(const rdhelper::ByteBuffer& clientNonce, const rdhelper::ByteBuffer& serverNonce,
                                          const rdhelper::ByteBuffer& secret);

private:
    struct Answers;

    // True once `have` holds (asked under the answers' lock); false when the login stopped or the answer limit passed first.
    bool WaitFor(Answers& answers, const std::function<bool()>& have) const;

    int m_step = 0;
    std::shared_ptr<rdencrypt::CryptoMAC_HMAC_SHA2_512> m_mac;
    const uint32_t m_sourceId;
    const uint32_t m_sessionId;
    const uint32_t m_serverId;
    const uint32_t m_tsUserId;
    const ManagedDevice m_device;
    const StopCheck m_stopped;
};

} // namespace rdshared
