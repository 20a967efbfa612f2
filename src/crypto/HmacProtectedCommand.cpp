#include "crypto/HmacProtectedCommand.h"

#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoMAC.h"
#include "crypto/RandomBytes.h"

#include <memory>

namespace rdencrypt {

namespace {

rdhelper::ByteBuffer ComputeMac(const rdhelper::ByteBuffer& data, const rdhelper::ByteBuffer& key)
{
    CryptoMAC_HMAC_SHA2_512 mac(std::make_shared<CryptoKeyMAC>(key));
    mac.Update(data);
    return mac.GetDigest();
}

} // namespace

HmacProtectedCommand::HmacProtectedCommand(uint32_t accountId, uint32_t clientId, uint32_t thirdValue,
                                           const std::string& serviceName, const rdhelper::ByteBuffer& key)
    : m_command(kCommandType, kCommandClass)
{
    m_command.SetParamU8(ParamReserved8, 0);
    m_command.SetParamU8(ParamReserved6, 0);
    m_command.SetParamU32(ParamClientId, clientId);
    if (accountId != 0) {
        m_command.SetParamU32(ParamAccountId, accountId);
        m_command.SetParamU32(ParamHasAccount, 1);
    }
    m_command.SetParamU32(ParamThirdValue, thirdValue);
    m_command.SetParam(ParamServiceName, serviceName.data(), static_cast<int32_t>(serviceName.size()));

    uint8_t nonce[kNonceLength];
    FillRandomBytes(nonce, sizeof nonce);
    m_command.SetParam(ParamNonce, nonce, sizeof nonce);

    const rdhelper::ByteArrayTuple serialized = m_command.Serialize();
    m_data = rdhelper::ByteBuffer(serialized.data, serialized.length, true);
    m_mac = ComputeMac(m_data, key);
    m_verified = true;
}

HmacProtectedCommand::HmacProtectedCommand(const rdhelper::ByteBuffer& data, const rdhelper::ByteBuffer& mac)
    : m_data(data, false), m_mac(mac, false), m_command(rdhelper::BCommand::FromBuffer(m_data.GetTuple()))
{
}

uint32_t HmacProtectedCommand::GetAccountId() const
{
    return m_command.GetParamU32(ParamAccountId).value;
}

std::string HmacProtectedCommand::GetServiceName() const
{
    const rdhelper::ByteArrayTuple name = m_command.GetParam(ParamServiceName);
    return name.empty() ? std::string() : std::string(name.begin(), name.end());
}

uint32_t HmacProtectedCommand::GetParameter10() const
{
    return m_command.GetParamU32(ParamParameter10).value;
}

bool HmacProtectedCommand::IsValid() const
{
    if (m_mac.IsEmpty() || m_data.IsEmpty())
        return false;
    if (GetServiceName().empty())
        return false;
    for (const uint8_t id : {ParamThirdValue, ParamAccountId, ParamClientId}) {
        if (m_command.GetParamU32(id).value == 0)
            return false;
    }
    const auto commandClass = m_command.GetParamU8(rdhelper::BCommand::ParamCommandClass);
    return commandClass.length == 1 && commandClass.value == kCommandClass && m_command.GetType() == kCommandType;
}

bool HmacProtectedCommand::VerifyMac(const rdhelper::ByteBuffer& key)
{
    if (m_mac.GetLength() != CryptoMAC_HMAC_SHA2_512::kTagLength)
        return false;
    CryptoMAC_HMAC_SHA2_512 mac(std::make_shared<CryptoKeyMAC>(key));
    mac.Update(m_data);
    if (!mac.Verify(m_mac))
        return false;
    m_verified = true;
    return true;
}

} // namespace rdencrypt
