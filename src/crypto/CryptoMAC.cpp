#include "crypto/CryptoMAC.h"

#include "core/CException.h"
#include "crypto/CryptoKeyMAC.h"

#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/sha.h>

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

} // namespace rdencrypt
