#include "crypto/StoredDataKeys.h"

#include "core/CException.h"
#include "crypto/StoredDataMasterKeys.h"

#include <cryptopp/misc.h>
#include <cryptopp/rsa.h>

namespace rdencrypt {

namespace {

constexpr int32_t kErrorNotOffered = 7;
constexpr int32_t kErrorNoSuchBuiltInKey = 9;

} // namespace

StoredDataKeyLegacy::StoredDataKeyLegacy(uint32_t value)
    : CryptoKey(KeyTypeStoredDataLegacy, false), m_key(rdhelper::StoredBytesKey::Current().KeyForValue(value))
{
}

StoredDataKeyLegacy::~StoredDataKeyLegacy()
{
    CryptoPP::SecureWipeBuffer(m_key.data(), m_key.size());
}

rdhelper::ByteBuffer StoredDataKeyLegacy::ExportFullKey() const
{
    throw CryptoException("StoredDataKeyLegacy::ExportFullKey: The method or operation is not implemented.",
                          kErrorNotOffered);
}

rdhelper::ByteBuffer StoredDataKeyLegacy::ExportEncryptionKey() const
{
    throw CryptoException("StoredDataKeyLegacy::ExportEncryptionKey: The method or operation is not implemented.",
                          kErrorNotOffered);
}

StoredDataMasterKey::StoredDataMasterKey(uint32_t index) : CryptoKeyRSA(KeyTypeStoredDataMaster, true)
{
    const std::string modulus = StoredDataMasterKeys::Current(index);
    if (modulus.empty())
        throw CryptoException("StoredDataMasterKey: unknown key", kErrorNoSuchBuiltInKey);
    SetDecryptionKey(false);
    m_publicKey->Initialize(CryptoPP::Integer(modulus.c_str()),
                            CryptoPP::Integer(StoredDataMasterKeys::kPublicExponent));
}

} // namespace rdencrypt
