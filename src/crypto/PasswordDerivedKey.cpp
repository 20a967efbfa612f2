#include "crypto/PasswordDerivedKey.h"

#include "core/TextConversion.h"

#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

namespace rdencrypt {

namespace {

constexpr uint32_t kIterations = 1000;
constexpr uint32_t kDefaultLength = 32;

void Derive(const uint8_t* password, size_t passwordLength, uint32_t saltNumber, rdhelper::ByteArrayTuple& output,
            uint32_t& length)
{
    if (length == 0)
        length = kDefaultLength;
    const uint8_t saltBytes[4] = {uint8_t(saltNumber), uint8_t(saltNumber >> 8), uint8_t(saltNumber >> 16),
                                  uint8_t(saltNumber >> 24)};
    uint8_t salt[CryptoPP::SHA1::DIGESTSIZE];
    CryptoPP::SHA1().CalculateDigest(salt, saltBytes, sizeof saltBytes);
    output = Pbkdf2HmacSha1(password, passwordLength, salt, sizeof salt, kIterations, length);
}

} // namespace

rdhelper::ByteArrayTuple Pbkdf2HmacSha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                                        size_t saltLength, uint32_t iterations, uint32_t outputLength)
{
    rdhelper::ByteArrayTuple output = rdhelper::ByteArrayTuple::Allocate(outputLength);
    if (outputLength == 0)
        return output;
    // Crypto++ reads no byte through a null pointer of length 0, but it does not accept one.
    static const uint8_t kNothing = 0;
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1>().DeriveKey(
        output.data.get(), outputLength, 0, password ? password : &kNothing, passwordLength, salt ? salt : &kNothing,
        saltLength, iterations, 0.0);
    return output;
}

void DeriveKeyFromText(const std::wstring& password, uint32_t salt, rdhelper::ByteArrayTuple& output,
                       uint32_t& length)
{
    const rdhelper::ByteArrayTuple bytes = rdhelper::WStringToUtf16Buffer(password, false);
    Derive(bytes.data.get(), bytes.length, salt, output, length);
}

void DeriveKeyFromBytes(const rdhelper::ByteArrayTuple& password, uint32_t salt, rdhelper::ByteArrayTuple& output,
                        uint32_t& length)
{
    Derive(password.data.get(), password.length, salt, output, length);
}

} // namespace rdencrypt
