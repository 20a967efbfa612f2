// The public-key login's payloads as the verifying side reads them from the partner: the first
// byte says whether the rest is the first message or, after a valid first message, the response;
// the rest is the serialised payload that the authentication command carries.
#include "core/BCommand.h"
#include "core/Guid.h"
#include "crypto/CryptoKeyRSA.h"
#include "ipc/AuthenticationPublicKey.h"
#include "login/AuthenticationPublicKey_Passive.h"
#include "../support/FixedRsaKeys.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using rdauthentication::AuthenticationPublicKey;
using rdhelper::BCommand;
using rdshared::AuthenticationPublicKey_Passive;

constexpr uint32_t kTarget = 222;

std::shared_ptr<rdencrypt::CryptoKeyRSA> g_PublicKey;

AuthenticationPublicKey_Passive::ManagedDevice Device()
{
    AuthenticationPublicKey_Passive::ManagedDevice device;
    device.getRights = [](const boost::uuids::uuid&, AuthenticationPublicKey_Passive::ManagedDevice::RightsAnswer a) {
        a(AuthenticationPublicKey_Passive::RightConnect);
    };
    device.getKey = [](const boost::uuids::uuid&, AuthenticationPublicKey_Passive::ManagedDevice::KeyAnswer a) {
        a(g_PublicKey);
    };
    return device;
}

std::shared_ptr<BCommand> Carrying(const uint8_t* data, size_t size)
{
    auto command = std::make_shared<BCommand>(5, BCommand::ClassSession);
    command->SetParam(AuthenticationPublicKey::ParamPayload, data, static_cast<int32_t>(size));
    return command;
}

bool IsEnd(const std::shared_ptr<BCommand>& out)
{
    return out && out->GetParamU8(AuthenticationPublicKey::ParamAuthenticationFlag).value == 1 &&
           !out->HasParam(AuthenticationPublicKey::ParamPayload);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    g_PublicKey = std::make_shared<rdencrypt::CryptoKeyRSA>(rdtest::FixedRsaKey(1)->ExportEncryptionKey());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    AuthenticationPublicKey_Passive method(111, kTarget, 333, 4242, Device());
    std::shared_ptr<BCommand> out;
    method.Step(nullptr, out);
    const auto input = Carrying(data + 1, size - 1);

    if ((data[0] & 1) == 0) {
        const int result = method.Step(input, out);
        if (result == rdauthentication::StepContinue) {
            const BCommand challenge = AuthenticationPublicKey::GetPayload(out);
            if (challenge.GetType() != AuthenticationPublicKey_Passive::PayloadType ||
                challenge.GetParam(AuthenticationPublicKey_Passive::ParamNonce).length != 16)
                std::abort();
        } else if ((result != rdauthentication::StepRefused && result != rdauthentication::StepFailed) || !IsEnd(out)) {
            std::abort();
        }
        return 0;
    }

    BCommand first(AuthenticationPublicKey_Passive::PayloadType, BCommand::ClassSession);
    first.SetParamGuid(AuthenticationPublicKey_Passive::ParamManagementId,
                       rdhelper::StringToGuid(L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    const uint8_t nonce[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    first.SetParam(AuthenticationPublicKey_Passive::ParamNonce, nonce, sizeof nonce);
    first.SetParamU32(AuthenticationPublicKey_Passive::ParamTargetId, kTarget);
    if (method.Step(AuthenticationPublicKey::MakePayloadCommand(first), out) != rdauthentication::StepContinue)
        std::abort();
    // The secret is fresh for every input, so no input can hold the right answer.
    const int result = method.Step(input, out);
    if (result != rdauthentication::StepRefused && result != rdauthentication::StepFailed)
        std::abort();
    return 0;
}
