#include "crypto/SignatureRSA.h"

#include "core/CException.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <string>

namespace rdencrypt {

namespace {

// PSS without message recovery, MGF1 and a salt as long as the digest; no hash identifier.
using Scheme = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>;

const uint8_t* BytesOf(const rdhelper::ByteBuffer& buffer)
{
    static const uint8_t none = 0;
    return buffer.GetData() ? buffer.GetData().get() : &none;
}

// Whether the big-endian number of n.ByteCount() bytes is below n, compared byte by byte from the
// top: it is decided at the first byte that differs, without decoding the number.
bool BelowModulus(const uint8_t* bytes, const CryptoPP::Integer& n)
{
    const size_t length = n.ByteCount();
    for (size_t i = 0; i < length; ++i) {
        const uint8_t top = n.GetByte(length - 1 - i);
        if (bytes[i] != top)
            return bytes[i] < top;
    }
    return false;
}

CryptoException SigningError(const std::string& what)
{
    return CryptoException("SignatureRSA_SHA2_512: Signing error: \"" + what + "\"", SignatureRSA::kErrorSigning);
}

} // namespace

SignatureRSA::SignatureRSA(std::shared_ptr<CryptoKey> key)
{
    if (key && key->GetKeyType() == KeyTypeRSA)
        m_key = std::dynamic_pointer_cast<CryptoKeyRSA>(std::move(key));
    if (!m_key)
        throw CryptoException("SignatureRSA::SignatureRSA: Non RSA Key in RSA Crypto", CryptoKey::kErrorInvalidKey);
}

SignatureRSA::~SignatureRSA() = default;

SignatureRSA_SHA2_512::SignatureRSA_SHA2_512(std::shared_ptr<CryptoKey> key) : SignatureRSA(std::move(key)) {}

rdhelper::ByteBuffer SignatureRSA_SHA2_512::Sign(const rdhelper::ByteBuffer& message)
{
    const auto& privateKey = m_key->GetPrivateKey();
    if (!m_key->IsDecryptionKey() || !privateKey)
        throw SigningError("no private key");
    try {
        rdhelper::RDAutoSeededRandomPool pool;
        const Scheme::Signer signer(*privateKey);
        rdhelper::ByteBuffer buffer(static_cast<uint32_t>(signer.MaxSignatureLength()));
        const size_t length =
            signer.SignMessage(pool, BytesOf(message), message.GetLength(), buffer.GetData().get());
        return rdhelper::ByteBuffer(buffer.GetData(), static_cast<uint32_t>(length), true);
    } catch (const CryptoPP::Exception& error) {
        throw SigningError(error.GetWhat());
    }
}

bool SignatureRSA_SHA2_512::Verify(const rdhelper::ByteBuffer& message, const rdhelper::ByteBuffer& signature)
{
    try {
        // The library reduces the signature modulo n, so s + n or s with a leading zero byte would
        // verify too: only the one k-byte form below n is a signature.
        const CryptoPP::Integer& n = m_key->GetPublicKey()->GetModulus();
        if (signature.GetLength() != n.ByteCount() || !BelowModulus(BytesOf(signature), n))
            return false;
        const Scheme::Verifier verifier(*m_key->GetPublicKey());
        return verifier.VerifyMessage(BytesOf(message), message.GetLength(), BytesOf(signature),
                                      signature.GetLength());
    } catch (const CryptoPP::Exception& error) {
        throw CryptoException("SignatureRSA_SHA2_512: Verify error: \"" + error.GetWhat() + "\"", kErrorVerifying);
    }
}

} // namespace rdencrypt
