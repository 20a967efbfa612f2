#include "crypto/AccountServiceToken.h"

#include "core/BCommand.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoMAC.h"
#include "crypto/RandomBytes.h"

#include <memory>

namespace rdencrypt {

AccountServiceToken::AccountServiceToken(uint32_t accountId, uint32_t clientId, uint32_t sessionId,
                                         const std::string& serviceName, const rdhelper::ByteArrayTuple& key)
{
    rdhelper::BCommand command(kType, kClass);
    command.SetParamU8(kParamZero8, 0);
    command.SetParamU8(kParamZero6, 0);
    command.SetParamU32(kParamClientId, clientId);
    if (accountId != 0) {
        command.SetParamU32(kParamAccountId, accountId);
        command.SetParamU32(kParamAccountMarker, 1);
    }
    command.SetParamU32(kParamSessionId, sessionId);
    command.SetParamByteString(kParamServiceName, serviceName);
    command.SetParamBuffer(kParamNonce, CreateRandomBytes(kNonceLength));
    m_data = command.Serialize();
    if (key.empty())
        return;
    CryptoMAC_HMAC_SHA2_512 mac(std::make_shared<CryptoKeyMAC>(rdhelper::ByteBuffer(key.begin(), key.length)));
    mac.Update(m_data);
    const rdhelper::ByteBuffer& tag = mac.GetDigest();
    m_signature = rdhelper::ByteArrayTuple::Allocate(tag.GetLength());
    std::copy(tag.GetData().get(), tag.GetData().get() + tag.GetLength(), m_signature.data.get());
}

bool AccountServiceToken::IsValid() const
{
    if (m_data.empty() || m_signature.empty())
        return false;
    rdhelper::BCommand command;
    if (command.TryDeserialize(m_data.begin(), static_cast<int32_t>(m_data.length)) <= 0)
        return false;
    const auto nonZero = [&](uint8_t id) { return command.GetParamU32(id).value != 0; };
    const auto commandClass = command.GetParamU8(rdhelper::BCommand::ParamCommandClass);
    return !command.GetParamByteString(kParamServiceName).value.empty() && nonZero(kParamClientId) &&
           nonZero(kParamAccountId) && nonZero(kParamSessionId) && command.GetType() == kType &&
           commandClass.length == 1 && commandClass.value == kClass;
}

} // namespace rdencrypt
