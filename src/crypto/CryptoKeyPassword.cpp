#include "crypto/CryptoKeyPassword.h"

#include "core/CException.h"
#include "core/TextConversion.h"

#include <cryptopp/misc.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <boost/system/error_code.hpp>

#include <algorithm>

namespace rdencrypt {

namespace {

constexpr int32_t kPasswordBadInput = 2;

} // namespace

CryptoKeyPassword::CryptoKeyPassword(const std::wstring& password) : CryptoKey(KeyTypePassword, true)
{
    const std::wstring text(password.c_str());
    boost::system::error_code ec;
    std::string utf8 = rdhelper::WStringToUtf8WithError(text, ec);
    if (ec) {
        CryptoPP::SecureWipeBuffer(reinterpret_cast<uint8_t*>(utf8.data()), utf8.size());
        throw CryptoException("StoredDataKeyPassword: password cannot be converted to UTF-8", kPasswordBadInput);
    }
    CryptoPP::SHA512().CalculateDigest(m_digest, reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
    CryptoPP::SecureWipeBuffer(reinterpret_cast<uint8_t*>(utf8.data()), utf8.size());
}

CryptoKeyPassword::~CryptoKeyPassword()
{
    CryptoPP::SecureWipeBuffer(m_digest, sizeof m_digest);
}

rdhelper::ByteBuffer CryptoKeyPassword::DeriveKey(const rdhelper::ByteBuffer& salt, uint32_t keyLength,
                                                  uint32_t iterations) const
{
    if (keyLength == 0)
        throw CryptoException("StoredDataKeyPassword:: invalid requested keylength", kPasswordBadInput);
    rdhelper::ByteBuffer key(keyLength);
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA512> kdf;
    kdf.DeriveKey(key.GetData().get(), keyLength, 0, m_digest, sizeof m_digest, salt.GetData().get(),
                  salt.GetLength(), std::max<uint32_t>(iterations, 1), 0);
    return key;
}

} // namespace rdencrypt
