#include "login/AuthenticationPublicKey_Passive.h"

#include "core/BCommand.h"
#include "core/CEvent.h"
#include "core/Guid.h"
#include "core/Logging.h"
#include "crypto/CipherStoredData.h"
#include "crypto/CryptoHash.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/CryptoMAC.h"
#include "crypto/RandomBytes.h"
#include "ipc/AuthenticationPublicKey.h"
#include "ipc/ControlCenterIPC.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

#include <chrono>
#include <mutex>
#include <optional>

namespace rdshared {

using rdauthentication::AuthenticationPublicKey;
using rdhelper::BCommand;
using rdhelper::ByteBuffer;
using namespace rdauthentication;

namespace {

constexpr uint64_t kPollMilliseconds = 20;

void LogRefusal(const std::wstring& text) { RD_LOG(rdhelper::LogLevel::Error, text); }

bool IsPayload(const BCommand& payload)
{
    return payload.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession &&
           payload.GetType() == AuthenticationPublicKey_Passive::PayloadType;
}

ByteBuffer LittleEndian(uint32_t value)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return ByteBuffer(bytes, 4);
}

ByteBuffer ToBuffer(const rdhelper::ByteArrayTuple& bytes) { return ByteBuffer(bytes.data, bytes.length, true); }

} // namespace

// Filled by the managed-device answers, which may come after the method has gone.
struct AuthenticationPublicKey_Passive::Answers {
    std::mutex lock;
    std::optional<uint32_t> rights;
    bool keyArrived = false;
    std::shared_ptr<rdencrypt::CryptoKeyRSA> key;
    const std::shared_ptr<rdhelper::CEvent> arrived = std::make_shared<rdhelper::CEvent>(true);
};

AuthenticationPublicKey_Passive::ManagedDevice AuthenticationPublicKey_Passive::ManagedDevice::Process()
{
    ManagedDevice device;
    device.getRights = [](const boost::uuids::uuid& id, RightsAnswer answer) {
        Rondelmark_ManagedDevice::ControlCenterIPC().GetRights(id, std::move(answer));
    };
    device.getKey = [](const boost::uuids::uuid& id, KeyAnswer answer) {
        Rondelmark_ManagedDevice::ControlCenterIPC().GetKey(id, std::move(answer));
    };
    return device;
}

AuthenticationPublicKey_Passive::AuthenticationPublicKey_Passive(uint32_t sessionId, uint32_t serverId,
                                                                 uint32_t tsUserId, uint32_t sourceId,
                                                                 ManagedDevice device, StopCheck stopped)
    : m_sourceId(sourceId),
      m_sessionId(sessionId),
      m_serverId(serverId),
      m_tsUserId(tsUserId),
      m_device(std::move(device)),
      m_stopped(std::move(stopped))
{
}

AuthenticationPublicKey_Passive::~AuthenticationPublicKey_Passive() = default;

int AuthenticationPublicKey_Passive::Step(const std::shared_ptr<BCommand>& in, std::shared_ptr<BCommand>& out)
{
    switch (m_step) {
    case 0:
        // The proving side speaks first.
        m_step = 1;
        out.reset();
        return StepContinue;
    case 1: {
        const int result = SendChallenge(AuthenticationPublicKey::GetPayload(in), out);
        if (result != StepContinue) {
            // Tells the proving side that the exchange is over.
            out = AuthenticationPublicKey::MakeAuthenticationFlagCommand();
            m_step = 3;
        }
        return result;
    }
    case 2:
        m_step = 3;
        out.reset();
        return Verify(AuthenticationPublicKey::GetPayload(in));
    default:
        return StepFailed;
    }
}

bool AuthenticationPublicKey_Passive::WaitFor(Answers& answers, const std::function<bool()>& have) const
{
    const uint64_t deadline = rdplatform::MonotonicClock::NowMilliseconds() + kAnswerLimitMilliseconds;
    for (;;) {
        {
            std::lock_guard held(answers.lock);
            if (have())
                return true;
        }
        if (m_stopped && m_stopped())
            return false;
        if (rdplatform::MonotonicClock::NowMilliseconds() >= deadline) {
            LogRefusal(L"AuthenticationPublicKey_Passive::SendChallenge: no answer from the managed-device interface");
            return false;
        }
        answers.arrived->Wait(std::chrono::milliseconds(kPollMilliseconds));
    }
}

int AuthenticationPublicKey_Passive::SendChallenge(const BCommand& payload, std::shared_ptr<BCommand>& out)
{
    out.reset();
    if (!IsPayload(payload))
        return StepFailed;
    const ByteBuffer clientNonce = ToBuffer(payload.GetParam(ParamNonce));
    if (clientNonce.GetLength() < AuthenticationPublicKey::GetPeerDataMinimumSize())
        return StepRefused;

    const uint32_t target = payload.GetParamU32(ParamTargetId).value;
    if (target == 0) {
        LogRefusal(L"AuthenticationPublicKey_Passive::SendChallenge: Invalid or No TargetID");
        return StepRefused;
    }
    if (target != m_sessionId && target != m_serverId && target != m_tsUserId) {
        LogRefusal((boost::wformat(L"AuthenticationPublicKey_Passive::SendChallenge: Invalid TARGET: %1%, Possible "
                                   L"IDs SESSION: %2% SERVER: %3% TSUSER: %4%") %
                    target % m_sessionId % m_serverId % m_tsUserId)
                       .str());
        return StepRefused;
    }
    const auto managementId = payload.GetParamGuid(ParamManagementId);
    if (managementId.length == 0 || managementId.value.is_nil()) {
        LogRefusal(L"AuthenticationPublicKey_Passive::SendChallenge: Invalid or No ManagementID");
        return StepRefused;
    }
    if (m_sourceId == 0) {
        LogRefusal(L"AuthenticationPublicKey_Passive::SendChallenge: Invalid or No SourceID");
        return StepRefused;
    }

    // Both questions go out together; the login thread waits for the answers.
    const auto answers = std::make_shared<Answers>();
    if (m_device.getRights)
        m_device.getRights(managementId.value, [answers](uint32_t rights) {
            {
                std::lock_guard held(answers->lock);
                answers->rights = rights;
            }
            answers->arrived->Set(rdhelper::CEvent::Signalled, true);
        });
    if (m_device.getKey)
        m_device.getKey(managementId.value, [answers](const std::shared_ptr<rdencrypt::CryptoKeyRSA>& key) {
            {
                std::lock_guard held(answers->lock);
                answers->keyArrived = true;
                answers->key = key;
            }
            answers->arrived->Set(rdhelper::CEvent::Signalled, true);
        });
    if (!WaitFor(*answers, [&] { return answers->rights.has_value(); }))
        return StepFailed;
    uint32_t rights = 0;
    {
        std::lock_guard held(answers->lock);
        rights = *answers->rights;
    }
    if ((rights & RightConnect) == 0) {
        // The key's answer, when it comes, finds nobody waiting.
        LogRefusal(L"AuthenticationPublicKey_Passive::SendChallenge: no right");
        return StepRefused;
    }
    if (!WaitFor(*answers, [&] { return answers->keyArrived; }))
        return StepFailed;
    std::shared_ptr<rdencrypt::CryptoKeyRSA> key;
    {
        std::lock_guard held(answers->lock);
        key = answers->key;
    }
    if (!key) {
        LogRefusal(L"AuthenticationPublicKey_Passive::SendChallenge: no public key");
        return StepRefused;
    }

    ByteBuffer serverNonce;
    ByteBuffer secret;
    ByteBuffer derived;
    try {
        serverNonce = ToBuffer(rdencrypt::CreateRandomBytes(AuthenticationPublicKey::GetFirstRandomSize()));
        secret = ToBuffer(rdencrypt::CreateRandomBytes(AuthenticationPublicKey::GetSecondRandomSize()));
        derived = DeriveKey(clientNonce, serverNonce, secret);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"AuthenticationPublicKey_Passive::SendChallenge: creating the key failed with exception",
                               e);
        return StepFailed;
    }
    ByteBuffer encryptedSecret;
    try {
        encryptedSecret = rdencrypt::CipherRSA(key).Encrypt(secret);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"AuthenticationPublicKey_Passive::SendChallenge: could not encrypt challenge", e);
        return StepFailed;
    }
    try {
        m_mac = std::make_shared<rdencrypt::CryptoMAC_HMAC_SHA2_512>(std::make_shared<rdencrypt::CryptoKeyMAC>(derived));
        m_mac->Update(clientNonce);
        m_mac->Update(serverNonce);
        m_mac->Update(LittleEndian(target));
        m_mac->Update(LittleEndian(m_sourceId));
        m_mac->Update(ByteBuffer(managementId.value.data, static_cast<uint32_t>(managementId.value.size())));
    } catch (const std::exception& e) {
        m_mac.reset();
        rdhelper::LogException(L"AuthenticationPublicKey_Passive::SendChallenge: preparing the MAC failed with exception",
                               e);
        return StepFailed;
    }

    BCommand challenge(PayloadType, BCommand::ClassSession);
    challenge.SetParamByteBuffer(ParamNonce, serverNonce, false);
    challenge.SetParamByteBuffer(ParamEncryptedSecret, encryptedSecret, false);
    out = AuthenticationPublicKey::MakePayloadCommand(challenge);
    m_step = 2;
    return StepContinue;
}

int AuthenticationPublicKey_Passive::Verify(const BCommand& payload)
{
    if (!IsPayload(payload))
        return StepFailed;
    const ByteBuffer response = ToBuffer(payload.GetParam(ParamResponse));
    if (response.IsEmpty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"AuthenticationPublicKey_Passive::Verify: ChallengeResponse Missing");
        return StepRefused;
    }
    bool verified = false;
    try {
        verified = m_mac && m_mac->Verify(response);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"AuthenticationPublicKey_Passive::Verify: Verification failed with exception", e);
        verified = false;
    }
    if (!verified) {
        RD_LOG(rdhelper::LogLevel::Error, L"AuthenticationPublicKey_Passive::Verify: Permission Denied");
        return StepRefused;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"AuthenticationPublicKey_Passive::Verify: Success");
    return StepAuthenticated;
}

ByteBuffer AuthenticationPublicKey_Passive::DeriveKey(const ByteBuffer& clientNonce, const ByteBuffer& serverNonce,
                                                      const ByteBuffer& secret)
{
    rdencrypt::CryptoHashSHA2_512 inner;
    inner.Update(clientNonce);
    inner.Update(serverNonce);
    inner.Update(secret);
    rdencrypt::CryptoHashSHA2_512 outer;
    outer.Update(inner.GetDigest());
    outer.Update(AuthenticationPublicKey::GetMethodLabel());
    return outer.GetDigest();
}

} // namespace rdshared
