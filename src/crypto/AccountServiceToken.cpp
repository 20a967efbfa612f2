#include "crypto/AccountServiceToken.h"

#include "core/BCommand.h"
#include "crypto/CryptoMAC.h"
#include "crypto/RandomBytes.h"

#include <memory>

namespace rdencrypt {

AccountServiceToken::AccountServiceToken(uint32_t accountId, uint32_t clientId, uint32_t sessionId,
                                         std::string_view serviceName, const rdhelper::ByteArrayTuple& key)
{
    rdhelper::BCommand command(kType, kClass);
    // The class, the fields and the nonce: one allocation for the entries.
    command.ReserveParams(9);
    command.SetParamU8(kParamZero8, 0);
    command.SetParamU8(kParamZero6, 0);
    command.SetParamU32(kParamClientId, clientId);
    if (accountId != 0) {
        command.SetParamU32(kParamAccountId, accountId);
        command.SetParamU32(kParamAccountMarker, 1);
    }
    command.SetParamU32(kParamSessionId, sessionId);
    // The command is serialised before either goes: it may borrow their bytes.
    command.SetParam(kParamServiceName, serviceName.data(), static_cast<int32_t>(serviceName.size()), false);
    uint8_t nonce[kNonceLength];
    FillRandomBytes(nonce, sizeof nonce);
    command.SetParam(kParamNonce, nonce, sizeof nonce, false);
    const uint32_t size = command.GetWritableSize();
    constexpr uint32_t kSignatureLength = CryptoMAC_HMAC_SHA2_512::kTagLength;
    if (key.empty()) {
        m_data = command.Serialize();
        return;
    }
    // The data and its signature share one array.
    const auto bytes = std::make_shared_for_overwrite<uint8_t[]>(size_t(size) + kSignatureLength);
    command.SerializeInto(bytes.get());
    m_data = {size, bytes};
    m_signature = {kSignatureLength, std::shared_ptr<uint8_t[]>(bytes, bytes.get() + size)};
    HmacSha512(key.begin(), key.length, m_data.begin(), m_data.length, m_signature.data.get());
    // The fields a service checks, as they went into the command: its type and class are fixed.
    m_valid = !serviceName.empty() && clientId != 0 && accountId != 0 && sessionId != 0;
}

bool AccountServiceToken::IsValid() const { return m_valid; }

} // namespace rdencrypt
