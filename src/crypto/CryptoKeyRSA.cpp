#include "crypto/CryptoKeyRSA.h"

#include "core/CException.h"
#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/nbtheory.h>
#include <cryptopp/rsa.h>

#include <string>

namespace rdencrypt {

namespace {

using CryptoPP::Integer;

constexpr int kValidationLevel = 3;
// Bases tried when recovering the primes from d. For a real key each base finds them with a
// chance of at least one half; numbers that are no key must not keep the search going forever.
constexpr unsigned kFactoringBases = 128;

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void PutU16(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

CryptoException InvalidKey(const std::string& text) { return CryptoException(text, CryptoKey::kErrorInvalidKey); }

// Finds p and q with n = p * q from d * e - 1, a multiple of the group order (Miller's method).
std::pair<Integer, Integer> RecoverPrimes(const Integer& n, const Integer& e, const Integer& d)
{
    const Integer one = Integer::One();
    if (n <= 3 || n.IsEven() || e <= one || d <= one)
        throw CryptoPP::InvalidArgument("InvertibleRSAFunction: input is not a valid RSA private key");
    Integer r = d * e - one;
    unsigned s = 0;
    while (r.IsEven()) {
        r >>= 1;
        ++s;
    }
    if (s == 0)
        throw CryptoPP::InvalidArgument("InvertibleRSAFunction: input is not a valid RSA private key");
    const CryptoPP::ModularArithmetic modn(n);
    const Integer minusOne = n - one;
    for (unsigned base = 2; base < 2 + kFactoringBases; ++base) {
        Integer a = modn.Exponentiate(Integer(static_cast<long>(base)), r);
        for (unsigned j = 0; j < s && a != one && a != minusOne; ++j) {
            const Integer b = modn.Square(a);
            if (b == one) {
                const Integer p = CryptoPP::GCD(a - one, n);
                return {p, n / p};
            }
            a = b;
        }
    }
    throw CryptoPP::InvalidArgument("InvertibleRSAFunction: input is not a valid RSA private key");
}

void LoadPrivateKey(CryptoPP::InvertibleRSAFunction& key, const Integer& n, const Integer& e, const Integer& d)
{
    const auto [p, q] = RecoverPrimes(n, e, d);
    const Integer one = Integer::One();
    key.Initialize(n, e, d, p, q, d % (p - one), d % (q - one), q.InverseMod(p));
}

} // namespace

CryptoKeyRSA::CryptoKeyRSA(bool isWrappingKey) : CryptoKey(KeyTypeRSA, isWrappingKey)
{
    rdhelper::RDAutoSeededRandomPool pool;
    auto privateKey = std::make_shared<CryptoPP::InvertibleRSAFunction>();
    do {
        privateKey->GenerateRandomWithKeySize(pool, kModulusBits);
    } while (!privateKey->Validate(pool, kValidationLevel));
    m_privateKey = std::move(privateKey);
    m_publicKey = std::make_shared<CryptoPP::RSAFunction>();
    m_publicKey->Initialize(m_privateKey->GetModulus(), m_privateKey->GetPublicExponent());
}

CryptoKeyRSA::CryptoKeyRSA(uint32_t keyType, bool isWrappingKey)
    : CryptoKey(keyType, isWrappingKey),
      m_privateKey(std::make_shared<CryptoPP::InvertibleRSAFunction>()),
      m_publicKey(std::make_shared<CryptoPP::RSAFunction>())
{
}

CryptoKeyRSA::CryptoKeyRSA(const rdhelper::ByteBuffer& packed) : CryptoKey(KeyTypeRSA, false)
{
    if (packed.IsEmpty())
        throw InvalidKey("StoredDataKeyRSA: empty key import");
    const uint32_t offset = ReadHeader(packed);
    m_publicKey = std::make_shared<CryptoPP::RSAFunction>();
    if (IsDecryptionKey())
        m_privateKey = std::make_shared<CryptoPP::InvertibleRSAFunction>();
    UnpackKey(packed.GetData().get() + offset, packed.GetLength() - offset);

    rdhelper::RDAutoSeededRandomPool pool;
    if (IsDecryptionKey()) {
        if (!m_privateKey->Validate(pool, kValidationLevel))
            throw InvalidKey("StoredDataKeyRSA: invalid private key");
    } else if (!m_publicKey->Validate(pool, kValidationLevel)) {
        throw InvalidKey("StoredDataKeyRSA: invalid public key");
    }
}

CryptoKeyRSA::~CryptoKeyRSA() = default;

void CryptoKeyRSA::UnpackKey(const uint8_t* payload, uint32_t length)
{
    if (length < kInnerHeaderSize)
        throw InvalidKey("UnpackKey: not enought data");
    const uint32_t h = GetU16(payload);
    const uint32_t a = GetU16(payload + 2);
    const uint32_t b = GetU16(payload + 4);
    const uint32_t c = GetU16(payload + 6);
    if (h + a + b + c != length)
        throw InvalidKey("UnpackKey: wrong length");
    if ((c == 0) == IsDecryptionKey())
        throw InvalidKey("UnpackKey: invalid header");

    const Integer n(payload + h, a);
    const Integer e(payload + h + a, b);
    // Keys come from other parties; one far beyond what this product makes would cost hours of
    // CPU per operation.
    if (n.BitCount() > kMaxModulusBits)
        throw InvalidKey("UnpackKey: modulus too large");
    if (e.BitCount() > kMaxPublicExponentBits)
        throw InvalidKey("UnpackKey: public exponent too large");
    if (IsDecryptionKey()) {
        const Integer d(payload + h + a + b, c);
        try {
            LoadPrivateKey(*m_privateKey, n, e, d);
        } catch (const CryptoPP::Exception& error) {
            throw InvalidKey("Could not load PrivateKey, error: \"" + error.GetWhat() + "\"");
        }
    }
    try {
        m_publicKey->Initialize(n, e);
    } catch (const CryptoPP::Exception& error) {
        throw InvalidKey("Could not load PublicKey, error: \"" + error.GetWhat() + "\"");
    }
}

rdhelper::ByteBuffer CryptoKeyRSA::PackKey(bool includePrivate) const
{
    const bool withPrivate = includePrivate && m_privateKey && IsDecryptionKey();
    const Integer& n = m_publicKey->GetModulus();
    const Integer& e = m_publicKey->GetPublicExponent();
    const uint32_t a = static_cast<uint32_t>(n.MinEncodedSize());
    const uint32_t b = static_cast<uint32_t>(e.MinEncodedSize());
    const uint32_t c = withPrivate ? static_cast<uint32_t>(m_privateKey->GetPrivateExponent().MinEncodedSize()) : 0;
    if (a >= 0x10000 || b >= 0x10000 || c >= 0x10000)
        throw InvalidKey("Key too large to pack (>65kb)");

    const uint32_t payloadLength = kInnerHeaderSize + a + b + c;
    rdhelper::ByteBuffer packed(kHeaderSize + payloadLength);
    uint8_t* inner = packed.GetData().get() + kHeaderSize;
    PutU16(inner, kInnerHeaderSize);
    PutU16(inner + 2, a);
    PutU16(inner + 4, b);
    PutU16(inner + 6, c);
    uint8_t* numbers = inner + kInnerHeaderSize;
    n.Encode(numbers, a);
    e.Encode(numbers + a, b);
    if (withPrivate)
        m_privateKey->GetPrivateExponent().Encode(numbers + a + b, c);
    WriteHeader(packed, payloadLength, !withPrivate);
    return packed;
}

} // namespace rdencrypt
