#include "crypto/AccountServiceToken.h"

#include "core/BCommand.h"
#include "crypto/RandomBytes.h"

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

namespace rdencrypt {

namespace {

// The checks a service makes of the token's fields; the command is the one serialised, so
// asking it spares parsing the bytes again.
bool HasServiceFields(const rdhelper::BCommand& command)
{
    const auto nonZero = [&](uint8_t id) { return command.GetParamU32(id).value != 0; };
    const auto commandClass = command.GetParamU8(rdhelper::BCommand::ParamCommandClass);
    return !command.GetParamByteString(AccountServiceToken::kParamServiceName).value.empty() &&
           nonZero(AccountServiceToken::kParamClientId) && nonZero(AccountServiceToken::kParamAccountId) &&
           nonZero(AccountServiceToken::kParamSessionId) && command.GetType() == AccountServiceToken::kType &&
           commandClass.length == 1 && commandClass.value == AccountServiceToken::kClass;
}

} // namespace

AccountServiceToken::AccountServiceToken(uint32_t accountId, uint32_t clientId, uint32_t sessionId,
                                         const std::string& serviceName, const rdhelper::ByteArrayTuple& key)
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
    command.SetParamByteString(kParamServiceName, serviceName);
    uint8_t nonce[kNonceLength];
    FillRandomBytes(nonce, sizeof nonce);
    command.SetParam(kParamNonce, nonce, sizeof nonce);
    m_data = command.Serialize();
    if (key.empty())
        return;
    CryptoPP::HMAC<CryptoPP::SHA512> mac(key.begin(), key.length);
    m_signature = rdhelper::ByteArrayTuple::Allocate(CryptoPP::SHA512::DIGESTSIZE);
    mac.CalculateDigest(m_signature.data.get(), m_data.begin(), m_data.length);
    m_valid = HasServiceFields(command);
}

bool AccountServiceToken::IsValid() const { return m_valid; }

} // namespace rdencrypt
