#include "crypto/CipherSymetricAuthenticatedBase.h"

#include "core/CException.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/RandomBytes.h"

#include <cryptopp/aes.h>
#include <cryptopp/ccm.h>
#include <cryptopp/eax.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>

#include <limits>

namespace rdencrypt {

namespace {

using AuthenticatedMode = std::shared_ptr<CryptoPP::AuthenticatedSymmetricCipher>;

void WriteLE32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

[[noreturn]] void Fail(const std::string& name, const char* what, const std::string& detail, int32_t code)
{
    throw CryptoException(name + ": " + what + ", error: \"" + detail + "\"", code);
}

} // namespace

CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase(std::shared_ptr<CryptoKey> key)
{
    if (key && key->GetKeyType() == KeyTypeAES)
        m_key = std::dynamic_pointer_cast<CryptoKeyAES>(std::move(key));
    if (!m_key)
        throw CryptoException("CipherSymetricAuthenticatedBase: Non AES key in AES crypto", kErrorCipher);
}

CipherSymetricAuthenticatedBase::~CipherSymetricAuthenticatedBase() = default;

rdhelper::ByteBuffer CipherSymetricAuthenticatedBase::Encrypt(const rdhelper::ByteBuffer& plaintext)
{
    return EncryptWithKey(plaintext, m_key->GetKeyBytes(), m_key->GetKeyLength());
}

rdhelper::ByteBuffer CipherSymetricAuthenticatedBase::Decrypt(const rdhelper::ByteBuffer& ciphertext)
{
    return DecryptWithKey(ciphertext, m_key->GetKeyBytes(), m_key->GetKeyLength());
}

void CipherSymetricAuthenticatedBase::DrawIV(uint8_t* iv, uint32_t length) const { FillRandomBytes(iv, length); }

rdhelper::ByteBuffer CipherSymetricAuthenticatedBase::EncryptWithKey(const rdhelper::ByteBuffer& plaintext,
                                                                     const uint8_t* key, uint32_t keyLength)
{
    const uint32_t length = plaintext.GetLength();
    if (length == 0)
        return {};
    const uint32_t ivLength = GetIVLength();
    const uint32_t headerLength = kLengthWordSize + ivLength;
    // The whole message must still fit a buffer's 32-bit length.
    if (length > std::numeric_limits<uint32_t>::max() - headerLength - kTagLength)
        Fail(GetName(), "Error Encrypting plaintext", "plaintext too long", kErrorCipher);

    // Written in place, at its final size: the mode is driven directly rather than through
    // Crypto++'s filters, which add a buffered pass over the data. The IV is drawn outside the guard
    // below: a failing random source is not a cipher error.
    rdhelper::ByteBuffer output(headerLength + length + kTagLength);
    uint8_t* out = output.GetData().get();
    WriteLE32(out, ivLength);
    DrawIV(out + kLengthWordSize, ivLength);
    try {
        const AuthenticatedMode mode = CreateEncryption();
        mode->SetKeyWithIV(key, keyLength, out + kLengthWordSize, ivLength);
        if (mode->NeedsPrespecifiedDataLengths())
            mode->SpecifyDataLengths(0, length, 0);
        mode->ProcessString(out + headerLength, plaintext.GetData().get(), length);
        mode->TruncatedFinal(out + headerLength + length, kTagLength);
    } catch (const CryptoPP::Exception& e) {
        Fail(GetName(), "Error Encrypting plaintext", e.what(), kErrorCipher);
    }
    return output;
}

rdhelper::ByteBuffer CipherSymetricAuthenticatedBase::DecryptWithKey(const rdhelper::ByteBuffer& ciphertext,
                                                                     const uint8_t* key, uint32_t keyLength)
{
    const uint32_t length = ciphertext.GetLength();
    if (length == 0)
        return {};
    const uint8_t* in = ciphertext.GetData().get();
    if (length < kLengthWordSize)
        Fail(GetName(), "Invalid Ciphertext", "Ciphertext too short", kErrorBadInput);
    // The IV length is taken from the data, not from the cipher: the mode refuses what it cannot use.
    const uint32_t ivLength = ReadLE32(in);
    if (ivLength > length - kLengthWordSize)
        Fail(GetName(), "Invalid Ciphertext", "Ciphertext too short", kErrorBadInput);
    const uint32_t bodyLength = length - kLengthWordSize - ivLength;
    try {
        const AuthenticatedMode mode = CreateDecryption();
        mode->SetKeyWithIV(key, keyLength, in + kLengthWordSize, ivLength);
        // Without room for a whole tag there is nothing that could verify.
        if (bodyLength < kTagLength)
            throw CryptoPP::HashVerificationFilter::HashVerificationFailed();
        if (mode->NeedsPrespecifiedDataLengths())
            mode->SpecifyDataLengths(0, bodyLength - GetTagLength(), 0);
        const uint32_t plainLength = bodyLength - kTagLength;
        rdhelper::ByteBuffer plaintext(plainLength);
        const uint8_t* body = in + kLengthWordSize + ivLength;
        mode->ProcessString(plaintext.GetData().get(), body, plainLength);
        if (!mode->TruncatedVerify(body + plainLength, kTagLength))
            throw CryptoPP::HashVerificationFilter::HashVerificationFailed();
        return plaintext;
    } catch (const CryptoPP::Exception& e) {
        if (e.GetErrorType() == CryptoPP::Exception::DATA_INTEGRITY_CHECK_FAILED)
            Fail(GetName(), "Verification Failed!", e.what(), kErrorVerification);
        Fail(GetName(), "Error Decrypting ciphertext", e.what(), kErrorCipher);
    }
}

AuthenticatedMode CipherAESCCM::CreateEncryption() const
{
    return std::make_shared<CryptoPP::CCM<CryptoPP::AES, kTagLength>::Encryption>();
}

AuthenticatedMode CipherAESCCM::CreateDecryption() const
{
    return std::make_shared<CryptoPP::CCM<CryptoPP::AES, kTagLength>::Decryption>();
}

AuthenticatedMode CipherAESEAX::CreateEncryption() const
{
    return std::make_shared<CryptoPP::EAX<CryptoPP::AES>::Encryption>();
}

AuthenticatedMode CipherAESEAX::CreateDecryption() const
{
    return std::make_shared<CryptoPP::EAX<CryptoPP::AES>::Decryption>();
}

AuthenticatedMode CipherAESGCM::CreateEncryption() const
{
    return std::make_shared<CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Encryption>();
}

AuthenticatedMode CipherAESGCM::CreateDecryption() const
{
    return std::make_shared<CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Decryption>();
}

} // namespace rdencrypt
