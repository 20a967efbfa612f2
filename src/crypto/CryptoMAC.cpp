#include "crypto/CryptoMAC.h"

#include "core/CException.h"
#include "crypto/CryptoKeyMAC.h"

#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/sha.h>

#include <cstring>

namespace rdencrypt {

CryptoMAC::CryptoMAC(std::unique_ptr<CryptoPP::MessageAuthenticationCode> mac, const std::shared_ptr<CryptoKey>& key)
    : m_mac(std::move(mac))
{
    const auto* macKey = key && key->GetKeyType() == KeyTypeMAC ? dynamic_cast<const CryptoKeyMAC*>(key.get()) : nullptr;
    if (!macKey)
        throw CryptoException("CryptoMAC::CryptoMAC: Key is of the wrong type", CryptoKey::kErrorInvalidKey);
    const rdhelper::ByteBuffer& bytes = macKey->GetKeyBytes();
    if (!m_mac->IsValidKeyLength(bytes.GetLength()))
        throw CryptoException("CryptoMAC::CryptoMAC: invalid key length", CryptoKey::kErrorInvalidKey);
    m_mac->SetKey(bytes.GetData().get(), bytes.GetLength());
}

CryptoMAC::~CryptoMAC() = default;

void CryptoMAC::Feed(const uint8_t* data, size_t length)
{
    if (m_tag.IsEmpty() && length != 0)
        m_mac->Update(data, length);
}

void CryptoMAC::Update(const rdhelper::ByteBuffer& bytes) { Feed(bytes.GetData().get(), bytes.GetLength()); }

void CryptoMAC::Update(const rdhelper::ByteArrayTuple& bytes) { Feed(bytes.data.get(), bytes.length); }

const rdhelper::ByteBuffer& CryptoMAC::GetDigest()
{
    if (m_tag.IsEmpty()) {
        rdhelper::ByteBuffer tag(m_mac->DigestSize());
        m_mac->Final(tag.GetData().get());
        m_tag = std::move(tag);
    }
    return m_tag;
}

bool CryptoMAC::Verify(const rdhelper::ByteBuffer& expected)
{
    const rdhelper::ByteBuffer& tag = GetDigest();
    return expected.GetLength() == tag.GetLength() &&
           CryptoPP::VerifyBufsEqual(tag.GetData().get(), expected.GetData().get(), tag.GetLength());
}

CryptoMAC_HMAC_SHA2_512::CryptoMAC_HMAC_SHA2_512(const std::shared_ptr<CryptoKey>& key)
    : CryptoMAC(std::make_unique<CryptoPP::HMAC<CryptoPP::SHA512>>(), key)
{
}

void HmacSha512(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, uint8_t* tag)
{
    constexpr size_t kBlock = CryptoPP::SHA512::BLOCKSIZE;
    static_assert(CryptoPP::SHA512::DIGESTSIZE == CryptoMAC_HMAC_SHA2_512::kTagLength && kBlock % 8 == 0);
    CryptoPP::SHA512 hash;
    // The key padded to a block; a longer key is hashed first.
    uint64_t pad[kBlock / 8] = {};
    if (keyLength > kBlock)
        hash.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(pad), key, keyLength);
    else if (keyLength != 0)
        std::memcpy(pad, key, keyLength);
    constexpr uint64_t kInner = 0x3636363636363636ull, kOuter = 0x5c5c5c5c5c5c5c5cull;
    for (uint64_t& word : pad)
        word ^= kInner;
    uint8_t inner[CryptoPP::SHA512::DIGESTSIZE];
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(pad), kBlock);
    hash.Update(data, length);
    hash.Final(inner);
    for (uint64_t& word : pad)
        word ^= kInner ^ kOuter;
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(pad), kBlock);
    hash.Update(inner, sizeof inner);
    hash.Final(tag);
    CryptoPP::SecureWipeArray(pad, kBlock / 8);
    CryptoPP::SecureWipeArray(inner, sizeof inner);
}

} // namespace rdencrypt
