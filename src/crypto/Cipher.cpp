#include "crypto/Cipher.h"

#include "core/CException.h"
#include "crypto/CipherStoredData.h"
#include "crypto/CipherSymetricAuthenticatedBase.h"
#include "crypto/CryptoKey.h"

namespace rdencrypt {

namespace {

constexpr int32_t kErrorInvalidArgument = 3;
// No key class carries this type; it is routed to the AES ciphers, which refuse any key but an AES
// key object.
constexpr uint32_t kKeyTypeAESAlias = 6;

std::shared_ptr<Cipher> CreateAESCipher(const std::shared_ptr<CryptoKey>& key, uint32_t mode)
{
    switch (mode) {
    case BlockCipherModeCBC:
        return std::make_shared<CipherAESCBC>(key);
    case BlockCipherModeCCM:
        return std::make_shared<CipherAESCCM>(key);
    case BlockCipherModeEAX:
        return std::make_shared<CipherAESEAX>(key);
    case BlockCipherModeGCM:
        return std::make_shared<CipherAESGCM>(key);
    default:
        throw CryptoException("CreateCipher: Unknown BlockCipherMode", kErrorInvalidArgument);
    }
}

} // namespace

std::shared_ptr<Cipher> CreateCipher(const std::shared_ptr<CryptoKey>& key, uint32_t mode)
{
    switch (key ? key->GetKeyType() : 0) {
    case KeyTypeAES:
    case kKeyTypeAESAlias:
        return CreateAESCipher(key, mode);
    case KeyTypePassword:
        return std::make_shared<CipherPassword>(key);
    case KeyTypeStoredDataLegacy:
        return std::make_shared<StoredDataCipherLegacy>(key);
    case KeyTypeRSA:
    case KeyTypeStoredDataMaster:
        return std::make_shared<CipherRSA>(key);
    default:
        throw CryptoException("CreateCipher: Unknown KeyType", kErrorInvalidArgument);
    }
}

} // namespace rdencrypt
